// The engine's platform services for a terminal: every message box becomes
// one line on the error stream, the progress field a bar (only on a
// terminal), and an interrupt (Ctrl-C) the stop button's input.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/services.h"

namespace sorvanel {

// Services that also take lines of the caller's own: the console prints
// them, a batch's job keeps them for its report.
class LineServices : public HeapMemoryServices {
public:
    // One line of the converter's own, as the user should read it.
    virtual void Note(std::string_view line) = 0;
};

class ConsoleServices : public LineServices {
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
    // Draws the bar at a fraction 0..1 of the work, with an optional text
    // after it (when it is wanted, and only on a terminal).
    void ShowBar(double fraction, std::string_view text = {});
    // Clears the bar's line, if it is shown.
    void EndProgress();

    void Note(std::string_view line) override;

    // Called from the interrupt handler: async-signal-safe. Each interrupt
    // not yet taken is one stop-button key press for the run.
    void NoteInterrupt() noexcept { interrupts_.fetch_add(1, std::memory_order_relaxed); }
    // How many interrupts arrived so far, for a batch that watches them.
    int Interrupts() const noexcept { return interrupts_.load(std::memory_order_relaxed); }

    // --- EngineServices --------------------------------------------------
    void ShowMessageBox(std::string_view text, std::string_view caption, MessageIcon icon) override;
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
    // The bar is drawn with escape sequences, which a Windows console takes
    // only once asked to; its earlier mode comes back at the end.
    bool barDrawable_ = false;
#ifdef _WIN32
    bool restoreConsoleMode_ = false;
    unsigned long consoleMode_ = 0;
#endif
    bool barWanted_ = false;
    bool barShown_ = false;
    std::int64_t total_ = 0;
    int lastPermille_ = -1;
    std::atomic<int> interrupts_{0};
    int interruptsTaken_ = 0;
};

// The work done of a run from the engine's progress count, which is the
// work still to do: the first count of a run is the largest (both passes
// still to walk) and is kept in `total`.
std::int64_t ProgressDone(std::int64_t count, std::int64_t& total);

// Writes UTF-8 text to a stream so that its reader sees the characters: on
// a Windows console through the console's wide API (whatever its code page),
// everywhere else as the bytes they are.
void WriteText(std::FILE* stream, std::string_view text);

// Whether the stream is a terminal (a console on Windows).
bool IsTerminal(std::FILE* stream);

// The text made safe for one terminal line: control characters (line
// breaks, escapes) become '?', so a file name cannot break the line or
// drive the terminal.
std::string OneLine(std::string_view text);

}  // namespace sorvanel
