// The services that the conversion engine and the MIDI output ask of the
// platform: message boxes, the beep, the progress field, the stop button's
// input, the cursor, and movable memory blocks. The desktop program, the
// command-line converter and the tests each implement them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sorvanel {

enum class MessageIcon { None, Information, Stop };
enum class CursorShape { Arrow, Wait };

// What the stop button's queue held when the run looked at it between two
// windows: nothing, a click, a key press, or any other message.
enum class StopInput { None, Click, Key, Other };

// Which memory request of the engine is being made; fault injection fails
// requests by kind or by their rank.
enum class MemoryKind {
    WaveRecord,   // the record of a loaded wave
    WaveSamples,  // the sample block of a wave
    CosineTable,
    SineTable,
    TrackBuffer,  // creation of a channel's event buffer
    TrackGrow,    // growth of a channel's event buffer
    Other,
};
const char* MemoryKindName(MemoryKind kind);

class EngineServices {
public:
    virtual ~EngineServices() = default;

    // A task-modal box with no owner window and a single OK button; returns
    // when the user has dismissed it.
    virtual void ShowMessageBox(std::string_view text, std::string_view caption,
                                MessageIcon icon) = 0;
    // A task-modal question with OK and Cancel; true for OK.
    virtual bool AskOkCancel(std::string_view text, std::string_view caption) = 0;
    // The default beep.
    virtual void Beep() = 0;

    // Writes the count as a decimal number into the progress field.
    virtual void ShowProgress(std::int64_t count) = 0;
    // Takes, without waiting, at most one pending input addressed to the stop
    // button and removes it from the queue.
    virtual StopInput TakeStopButtonInput() = 0;
    // Delivers the input last taken by TakeStopButtonInput to the button.
    virtual void PassOnStopButtonInput() = 0;

    virtual void SetCursorShape(CursorShape shape) = 0;

    // Movable memory. AllocateBlock returns a zero-filled block or nullptr.
    // GrowBlock keeps the contents and returns the new address, or nullptr,
    // in which case the old block is still valid. LockBlock makes a block
    // addressable; it fails for a block of 0 bytes. FreeBlock accepts nullptr.
    virtual void* AllocateBlock(MemoryKind kind, std::size_t bytes) = 0;
    virtual void* GrowBlock(MemoryKind kind, void* block, std::size_t newBytes) = 0;
    virtual bool LockBlock(MemoryKind kind, void* block, std::size_t bytes) = 0;
    virtual void FreeBlock(void* block) = 0;
};

// Memory on the C heap; the base of every real implementation.
class HeapMemoryServices : public EngineServices {
public:
    void* AllocateBlock(MemoryKind kind, std::size_t bytes) override;
    void* GrowBlock(MemoryKind kind, void* block, std::size_t newBytes) override;
    bool LockBlock(MemoryKind kind, void* block, std::size_t bytes) override;
    void FreeBlock(void* block) override;
};

// The program's common message box: empty caption, information icon.
void ReportMessage(EngineServices& services, std::string_view text);

// A file that cannot be opened, read or written: a beep, then the
// "FILE ERROR" box with the text (a path) and the stop icon.
void ShowFileError(EngineServices& services, std::string_view text);

}  // namespace sorvanel
