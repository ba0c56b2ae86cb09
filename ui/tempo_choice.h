// The desktop program's choice of tempo: the setup's, or the tempo and
// beats found in the wave (the file's tempo map then follows them), kept in
// the profile beside the sequencer path: section "Sorvanel", key "Tempo",
// value "set" or "wave". The setup files do not hold it.
#pragma once

#include <filesystem>
#include <string_view>

#include "tempo/beat_tracker.h"

namespace sorvanel {

enum class TempoChoice { AsSet, FoundInWave };

inline constexpr std::string_view kTempoKey = "Tempo";

// The remembered choice; AsSet when the entry is missing or holds anything
// but "set" or "wave" (letter case aside).
TempoChoice LoadTempoChoice(const std::filesystem::path& profile);
// Remembers the choice. False when the profile could not be written; the
// caller does not report it (the choice then holds for this run only).
[[nodiscard]] bool SaveTempoChoice(const std::filesystem::path& profile, TempoChoice choice);

// The beats of a wave file (any RIFF wave the program reads), from its
// spectral flux; none when it cannot be read or memory runs short.
tempo::BeatTrack BeatsOfWaveFile(const std::filesystem::path& wavePath);

}  // namespace sorvanel
