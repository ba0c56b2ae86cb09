// The 104-byte setup file: channel rows 0 to 7 (from notes, to notes,
// programs: eight little-endian signed 32-bit values each) and the low 16
// bits of filter, sustain, timeBase and tempo. No header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "settings/analysis_settings.h"

namespace sorvanel {

inline constexpr std::size_t kSetupFileBytes = 104;
inline constexpr std::size_t kSetupBlockBytes = 32;
inline constexpr int kSetupFileChannels = 8;

// The bytes a save writes for these settings.
std::array<std::uint8_t, kSetupFileBytes> SetupFileBytes(const AnalysisSettings& settings);

// Applies what a load read. With fewer than 96 bytes (a block came short)
// nothing changes. Otherwise rows 0 to 7 come from the
// blocks, each scalar's low 16 bits take the bytes that arrived of its two
// (the rest stays as it was), rows 8 to 15 are untouched, the record is
// normalised, and the result is true; false when nothing changed.
[[nodiscard]] bool ApplySetupFileBytes(AnalysisSettings& settings,
                                       std::span<const std::uint8_t> bytes);

}  // namespace sorvanel
