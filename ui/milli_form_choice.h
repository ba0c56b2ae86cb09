// The desktop program's choice of how millisecond timing is written, kept in
// the profile beside the sequencer path: section "Sorvanel", key "MilliForm",
// value "smpte" or "ticks". The setup files do not hold it.
#pragma once

#include <filesystem>
#include <string_view>

#include "midi/midi_file_writer.h"

namespace sorvanel {

inline constexpr std::string_view kMilliFormKey = "MilliForm";

// The remembered choice; Smpte, the standard form, when the entry is
// missing or holds anything but "smpte" or "ticks" (letter case aside).
MilliForm LoadMilliForm(const std::filesystem::path& profile);

// Remembers the choice. False when the profile could not be written; the
// caller does not report it (the choice then holds for this run only).
[[nodiscard]] bool SaveMilliForm(const std::filesystem::path& profile, MilliForm form);

}  // namespace sorvanel
