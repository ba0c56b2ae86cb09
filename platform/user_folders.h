// Where the program keeps the user's own files, by the rules of each
// operating system.
#pragma once

#include <filesystem>

namespace sorvanel {

// The program's folder for the user's settings: $XDG_CONFIG_HOME/sorvanel
// (else ~/.config/sorvanel) on Linux and other Unix systems, with a relative
// XDG value ignored as the XDG rules ask; %APPDATA%\Sorvanel on Windows;
// ~/Library/Preferences/Sorvanel on macOS. Empty when no home folder is
// known. The folder need not exist.
std::filesystem::path UserSettingsFolder();

}  // namespace sorvanel
