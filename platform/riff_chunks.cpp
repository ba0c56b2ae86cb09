// The walk over a RIFF file's chunks, shared by its readers.
#include "platform/riff_chunks.h"

#include <algorithm>
#include <cstring>

namespace sorvanel {

// Finds a chunk by hopping from header to header through a ByteSource, reading just the header
// and, when asked for, the form type; MemorySource serves such reads from a span, cut short at its
// end.
std::size_t MemorySource::ReadAt(std::uint64_t offset, void* destination, std::size_t count)
{
    if (offset >= bytes_.size()) return 0;
    std::size_t n = std::min<std::uint64_t>(count, bytes_.size() - offset);
    std::memcpy(destination, bytes_.data() + offset, n);
    return n;
}

std::uint16_t RiffLe16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t RiffLe32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::optional<RiffChunk> FindRiffChunk(ByteSource& source, std::uint64_t from, std::uint64_t end,
                                       const char* id, const char* formType)
{
    std::uint64_t at = from;
    while (at + 8 <= end) {
        std::uint8_t header[12];
        std::size_t want = formType ? 12 : 8;
        // With a form type, a chunk with fewer than 12 bytes left ends the search.
        if (source.ReadAt(at, header, want) != want) return std::nullopt;
        std::uint32_t size = RiffLe32(header + 4);
        if (std::memcmp(header, id, 4) == 0 &&
            (!formType || std::memcmp(header + 8, formType, 4) == 0))
            return RiffChunk{at + 8, size};
        // Size 5 at offset 12 puts the next header at 12 + 8 + 5 + 1 = 26; the 64-bit sum keeps a
        // huge size from wrapping backwards.
        at += 8 + static_cast<std::uint64_t>(size) + (size & 1u);
    }
    return std::nullopt;
}

}  // namespace sorvanel
