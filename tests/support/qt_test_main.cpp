// The Qt tests run with a QApplication on the offscreen platform unless a
// display platform is asked for.
#include <gtest/gtest.h>

#include "platform/process_exit.h"

#include <QApplication>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    sorvanel::ExitSkippingLibraryTeardown(result);
}
