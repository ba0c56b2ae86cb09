// The engine's platform services for a terminal: every message box becomes
// one line on the error stream, the progress field a bar (only on a
// terminal), and an interrupt (Ctrl-C) the stop button's input.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/services.h"

namespace sorvanel {

class ConsoleServices : public HeapMemoryServices {
public:
    // Messages and the progress bar go to err.
    explicit ConsoleServices(std::FILE* err);
    ~ConsoleServices() override;
    ConsoleServices(const ConsoleServices&) = delete;
    ConsoleServices& operator=(const ConsoleServices&) = delete;

    // True when err is a terminal; the bar is only ever drawn on one.
    bool ErrIsTerminal() const { return errIsTerminal_; }
    // Turns the bar on (still only on a terminal) or off.
    void SetProgressBar(bool wanted);
    // Clears the bar's line, if it is shown.
    void EndProgress();

    // One line of the converter's own on the error stream.
    void Note(std::string_view line);

    // Called from the interrupt handler: async-signal-safe. Each interrupt
    // not yet taken is one stop-button key press for the run.
    void NoteInterrupt() noexcept { interrupts_.fetch_add(1, std::memory_order_relaxed); }

    // A file to remove even when the program is ended by a second interrupt.
    void RegisterScratchFile(const std::filesystem::path& path);
    void ForgetScratchFile();
    // Async-signal-safe removal of the registered file.
    void RemoveScratchFileNow() noexcept;

    // --- EngineServices --------------------------------------------------
    void ShowMessageBox(std::string_view text, std::string_view caption,
                        MessageIcon icon) override;
    // The only question the engine asks is "Stop the analysis ?", after the
    // user pressed Ctrl-C: the line is printed and the answer is OK.
    bool AskOkCancel(std::string_view text, std::string_view caption) override;
    void Beep() override;
    void ShowProgress(std::int64_t count) override;
    StopInput TakeStopButtonInput() override;
    void PassOnStopButtonInput() override;
    void SetCursorShape(CursorShape shape) override;

private:
    void PrintLine(std::string_view text);

    std::FILE* err_;
    bool errIsTerminal_ = false;
    bool barWanted_ = false;
    bool barShown_ = false;
    std::int64_t total_ = 0;
    int lastPercent_ = -1;
    std::atomic<int> interrupts_{0};
    int interruptsTaken_ = 0;
    char scratchPath_[4096] = {};
    std::atomic<bool> scratchRegistered_{false};
};

// The text made safe for one terminal line: control characters (line
// breaks, escapes) become '?', so a file name cannot break the line or
// drive the terminal.
std::string OneLine(std::string_view text);

}  // namespace sorvanel
