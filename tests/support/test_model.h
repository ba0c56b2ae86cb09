// The build's neural model for the desktop's tests, loaded once for the
// whole test program; the test target defines SORVANEL_TEST_MODEL_DIR.
#pragma once

#include "ui/neural_analysis.h"

namespace sorvanel::testing {

inline NeuralModelSlot& TestModels()
{
    static NeuralModelSlot slot(SORVANEL_TEST_MODEL_DIR);
    return slot;
}

}  // namespace sorvanel::testing

// Skips a test that needs the model when there is none.
#define SORVANEL_NEED_TEST_MODEL()                                               \
    if (!::sorvanel::testing::TestModels().Get())                                \
    GTEST_SKIP() << "no usable model (run tools/setup_machine.sh to fetch it): " \
                 << ::sorvanel::testing::TestModels().Message()
