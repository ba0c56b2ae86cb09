// Where the running program's executable lies, to find what is installed
// beside it (the neural analysis' model).
#pragma once

#include <filesystem>

namespace sorvanel {

// The absolute path of the running executable; empty when the system does
// not say (then the build's own folders are used).
std::filesystem::path ExecutablePath();

}  // namespace sorvanel
