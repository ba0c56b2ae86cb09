// The desktop program's choice of pitch bends for the neural analysis (see
// neural::BendMode), kept in the profile beside the sequencer path: section
// "Sorvanel", key "Bends", value "off", "single" or "multi". The setup files
// do not hold it.
#pragma once

#include <filesystem>
#include <string_view>

#include "neural/pitch_bend.h"

namespace sorvanel {

inline constexpr std::string_view kBendsKey = "Bends";

// The remembered choice; Off when the entry is missing or holds anything
// but "off", "single" or "multi" (letter case aside).
neural::BendMode LoadBendChoice(const std::filesystem::path& profile);
// Remembers the choice. False when the profile could not be written; the
// caller does not report it (the choice then holds for this run only).
[[nodiscard]] bool SaveBendChoice(const std::filesystem::path& profile, neural::BendMode choice);

}  // namespace sorvanel
