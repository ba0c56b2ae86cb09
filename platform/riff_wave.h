// RIFF WAVE reading and writing for the wave device: any uncompressed PCM
// or float wave is read into a WaveMemory; a WaveMemory is written as a
// plain RIFF WAVE file, atomically.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/wave_memory.h"

namespace sorvanel {

// Parses a whole wave file held in memory. Returns kWaveOk and fills wave,
// or one of kWaveErrorNotWave, kWaveErrorCompressed, kWaveErrorSampleFormat,
// kWaveErrorNoData, kWaveErrorOutOfMemory (wave then unchanged).
// Lenient where players are: chunks may come in any order, a RIFF or
// "data" size beyond the end of the file is cut to the bytes present, and a
// trailing partial frame is dropped.
[[nodiscard]] WaveDeviceError ParseRiffWave(std::span<const std::uint8_t> bytes, WaveMemory& wave);

// Reads and parses a file; kWaveErrorFileOpen when it cannot be read.
[[nodiscard]] WaveDeviceError ReadRiffWaveFile(const std::filesystem::path& path, WaveMemory& wave);

// The file image of a wave: "RIFF", "WAVE", the "fmt " chunk (the one read,
// or a 16-byte PCM one), the "data" chunk with its pad byte. Returns
// kWaveErrorTooLarge when the sizes do not fit in 32 bits.
[[nodiscard]] WaveDeviceError EncodeRiffWave(const WaveMemory& wave,
                                             std::vector<std::uint8_t>& out);

// Writes the file so that the path holds either its old contents or the
// whole new wave. kWaveOk, kWaveErrorTooLarge, kWaveErrorOutOfMemory or
// kWaveErrorSaveFailed.
[[nodiscard]] WaveDeviceError WriteRiffWaveFile(const std::filesystem::path& path,
                                                const WaveMemory& wave);

}  // namespace sorvanel
