// The desktop program's choice of analysis and of key numbering, kept in the
// profile beside the sequencer path: section "Sorvanel", key "Analysis"
// (value "spectrum" or "neural") and key "Keys" ("analysed" or "standard");
// and the port of the live MIDI output, key "LiveMidi" (the port's name, or
// "off"). The setup files do not hold them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace sorvanel {

inline constexpr std::string_view kAnalysisKey = "Analysis";
inline constexpr std::string_view kKeysKey = "Keys";
inline constexpr std::string_view kLiveMidiKey = "LiveMidi";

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

// The live MIDI output's port as remembered; empty (off) when the entry is
// missing, empty or "off" (letter case aside).
std::string LoadLiveMidiPort(const std::filesystem::path& profile);
// Remembers it ("off" for an empty one); false as for the other choices.
[[nodiscard]] bool SaveLiveMidiPort(const std::filesystem::path& profile, const std::string& port);

}  // namespace sorvanel
