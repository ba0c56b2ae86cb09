// The wave device needs a Qt application object and its event loop.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include "platform/process_exit.h"

int main(int argc, char** argv)
{
    int result = 0;
    {
        QCoreApplication app(argc, argv);
        testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    sorvanel::ExitSkippingLibraryTeardown(result);
}
