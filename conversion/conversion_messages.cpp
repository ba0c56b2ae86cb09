// The messages of a conversion, in one table.
#include "conversion/conversion_messages.h"

namespace sorvanel {

// Turns each failure of a conversion into one fixed text and shows it through the services, so
// that callers pass only an enumerator. The texts are string literals: the pointer stays valid for
// the whole program and nobody frees it.
const char* ConversionMessageText(ConversionMessage message)
{
    switch (message) {
        case ConversionMessage::TmpFileMissing:
            return "Can't open the tmp file";
        case ConversionMessage::UnsuitableWave:
            return "Unsuitable wave format";
        case ConversionMessage::WaveMemory:
            return "Can't allocate memory";
        case ConversionMessage::FileOpen:
            return "Error opening file";
        case ConversionMessage::FileDescend:
            return "Error descending file";
        case ConversionMessage::FileRead:
            return "Error reading file";
        case ConversionMessage::FileStructure:
            return "Error int file structure";
        case ConversionMessage::SampleMemory:
            return "Memory allocation error";
        case ConversionMessage::SampleLock:
            return "Memory locking error";
    }
    // Reached only by a value that matches no enumerator above, such as a cast integer; the empty
    // literal keeps the result non-null.
    return "";
}

void ReportConversionMessage(EngineServices& services, ConversionMessage message)
{
    ReportMessage(services, ConversionMessageText(message));
}

}  // namespace sorvanel
