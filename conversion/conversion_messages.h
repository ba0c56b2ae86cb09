// The messages that a conversion shows, in one table, for both analyses and
// their callers. The texts are the program's own, shown as they stand.
#pragma once

#include "platform/services.h"

namespace sorvanel {

enum class ConversionMessage {
    TmpFileMissing,  // "Can't open the tmp file": the wave to convert did not load
    UnsuitableWave,  // "Unsuitable wave format": the wave or the settings refused
    WaveMemory,      // "Can't allocate memory": the wave's record
    FileOpen,        // "Error opening file"
    FileDescend,     // "Error descending file": no RIFF WAVE, "fmt " or "data" chunk
    FileRead,        // "Error reading file": a chunk cut short
    FileStructure,   // "Error int file structure": a format other than PCM
    SampleMemory,    // "Memory allocation error": the samples
    SampleLock,      // "Memory locking error": the samples
};

// The text of a message; never null.
const char* ConversionMessageText(ConversionMessage message);

// Shows the message as a report (ReportMessage).
void ReportConversionMessage(EngineServices& services, ConversionMessage message);

}  // namespace sorvanel
