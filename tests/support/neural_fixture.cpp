// The model the neural tests share.
#include "tests/support/neural_fixture.h"

namespace sorvanel::neural::testing {

const Model& TestModel(std::string& why)
{
    static const ModelLoad load = LoadModelFromDirectory(SORVANEL_TEST_MODEL_DIR);
    if (!load.Ok())
        why = "no usable model (run tools/setup_machine.sh to fetch it): " + load.message;
    return load.model;
}

}  // namespace sorvanel::neural::testing
