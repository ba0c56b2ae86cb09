// The desktop program's choice of analysis and of key numbering, kept in the
// profile beside the sequencer path: section "Sorvanel", key "Analysis"
// (value "spectrum" or "neural") and key "Keys" ("analysed" or "standard").
// The setup files do not hold them.
#pragma once

#include <filesystem>
#include <string_view>

namespace sorvanel {

inline constexpr std::string_view kAnalysisKey = "Analysis";
inline constexpr std::string_view kKeysKey = "Keys";

// Which analysis the Analyse command runs: the note spectrum (the program's
// own, the default) or the neural network.
enum class AnalysisChoice { Spectrum, Neural };

// How a note becomes a key: as analysed (440 Hz is key 57, the default) or
// as the standard numbers it (440 Hz is key 69).
enum class KeyChoice { Analysed, Standard };

// The recorder's key offset for a choice: 0 or 12.
int KeyOffsetOf(KeyChoice keys);

// The remembered choices; the defaults (Spectrum, Analysed) when the entry
// is missing or holds anything but one of the two values (letter case aside).
AnalysisChoice LoadAnalysisChoice(const std::filesystem::path& profile);
KeyChoice LoadKeyChoice(const std::filesystem::path& profile);

// Remembers a choice. False when the profile could not be written; the
// caller does not report it (the choice then holds for this run only).
[[nodiscard]] bool SaveAnalysisChoice(const std::filesystem::path& profile, AnalysisChoice choice);
[[nodiscard]] bool SaveKeyChoice(const std::filesystem::path& profile, KeyChoice choice);

}  // namespace sorvanel
