// Reads a RIFF WAVE file into a wave record and checks that it can be
// analysed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "conversion/conversion_state.h"
#include "conversion/wave_data.h"
#include "platform/riff_chunks.h"

namespace sorvanel {

// Loads a wave: the record first, then its samples. Returns the wave, or an
// empty handle after showing one of the loader's messages ("Can't allocate
// memory", "Error opening file", "Error descending file", "Error reading
// file", "Error int file structure", "Memory allocation error", "Memory
// locking error"); nothing stays allocated or open on failure. With
// `threads` above 1 a large wave's samples are read by that many threads at
// once (the page faults of a fresh block are most of a load's time).
[[nodiscard]] WaveHandle LoadWaveFile(EngineServices& services, const std::filesystem::path& path,
                                      int threads = 1);
[[nodiscard]] WaveHandle LoadWaveBytes(EngineServices& services,
                                       std::span<const std::uint8_t> bytes);
[[nodiscard]] WaveHandle LoadWaveSource(EngineServices& services, ByteSource& source,
                                        int threads = 1);

// Accepts an 8-bit mono wave whose window holds at least one sample and
// sets the engine's sampleRate (and its recorder's) and windowLength;
// refuses otherwise and changes nothing. Shows nothing.
[[nodiscard]] bool CheckWaveFormat(ConversionState& engine, const WaveData& wave);

// Samples per window: one beat at `tempo`, or a tenth of a second for a
// tempo of 0; formed in 64 bits. May be 0 or negative (then refused).
std::int64_t WindowLengthFor(std::uint32_t samplesPerSec, std::int32_t tempo);

}  // namespace sorvanel
