// The memory on the C heap that every real set of services uses, and the
// message boxes that several parts of the program show alike.
#include "platform/services.h"

#include <cstdlib>

namespace sorvanel {

const char* MemoryKindName(MemoryKind kind)
{
    switch (kind) {
        case MemoryKind::WaveRecord:
            return "WaveRecord";
        case MemoryKind::WaveSamples:
            return "WaveSamples";
        case MemoryKind::CosineTable:
            return "CosineTable";
        case MemoryKind::SineTable:
            return "SineTable";
        case MemoryKind::TrackBuffer:
            return "TrackBuffer";
        case MemoryKind::TrackGrow:
            return "TrackGrow";
        case MemoryKind::Other:
            return "Other";
    }
    return "?";
}

void* HeapMemoryServices::AllocateBlock(MemoryKind, std::size_t bytes)
{
    // A block of 0 bytes exists but cannot be locked, as with movable memory.
    return std::calloc(bytes == 0 ? 1 : bytes, 1);
}

void* HeapMemoryServices::GrowBlock(MemoryKind, void* block, std::size_t newBytes)
{
    return std::realloc(block, newBytes == 0 ? 1 : newBytes);
}

bool HeapMemoryServices::LockBlock(MemoryKind, void* block, std::size_t bytes)
{
    return block != nullptr && bytes != 0;
}

void HeapMemoryServices::FreeBlock(void* block)
{
    std::free(block);
}

void ReportMessage(EngineServices& services, std::string_view text)
{
    services.ShowMessageBox(text, "", MessageIcon::Information);
}

void ShowFileError(EngineServices& services, std::string_view text)
{
    services.Beep();
    services.ShowMessageBox(text, "FILE ERROR", MessageIcon::Stop);
}

}  // namespace sorvanel
