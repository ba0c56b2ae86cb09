// The chunks of a RIFF file, for both of its readers (the analysis' wave
// loader and the wave device's): random-access bytes, a file's or a memory
// buffer's, and the walk from chunk to chunk. What a reader accepts (which
// chunks, in which order, cut short or not) stays its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace sorvanel {

// Random-access bytes for a RIFF reader: a file or a memory buffer.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Reads up to count bytes at offset; returns how many arrived.
    virtual std::size_t ReadAt(std::uint64_t offset, void* destination, std::size_t count) = 0;
    // Whether ReadAt may run on several threads at once (for disjoint
    // ranges), so that a large wave's samples are read in parallel.
    virtual bool ReadsConcurrently() const { return false; }
};

// Bytes held in memory; they must outlive the source.
class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    std::size_t ReadAt(std::uint64_t offset, void* destination, std::size_t count) override;
    bool ReadsConcurrently() const override { return true; }

private:
    std::span<const std::uint8_t> bytes_;
};

// Little-endian fields of a RIFF file.
std::uint16_t RiffLe16(const std::uint8_t* p);
std::uint32_t RiffLe32(const std::uint8_t* p);

struct RiffChunk {
    std::uint64_t dataStart;  // first byte after the 8-byte header
    std::uint32_t size;       // as declared, which may reach beyond the bytes there are
};

// Searches forward from `from` for the first chunk with the given id among
// the chunks whose header lies before `end`, skipping each chunk with its
// pad byte. With a form type, only a "RIFF" chunk of that form matches.
// Nothing when there is none, or a header cannot be read.
std::optional<RiffChunk> FindRiffChunk(ByteSource& source, std::uint64_t from, std::uint64_t end,
                                       const char* id, const char* formType = nullptr);

}  // namespace sorvanel
