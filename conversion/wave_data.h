// A wave as the analysis reads it: the format of its "fmt " chunk and the
// bytes of its "data" chunk, both held in blocks of the memory service.
#pragma once

#include <cstdint>

#include "platform/memory_block.h"

namespace sorvanel {

// The first 16 bytes of a "fmt " chunk.
struct WaveFormat {
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSec = 0;
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
};

struct WaveData {
    WaveFormat format;
    MemoryBlock samples;         // the whole "data" chunk
    std::uint32_t dataSize = 0;  // bytes, = samples for 8-bit mono

    const std::uint8_t* Samples() const { return samples.As<std::uint8_t>(); }
};

// The loaded wave: the record and its samples, each in its own block.
using WaveHandle = BlockRecord<WaveData>;

}  // namespace sorvanel
