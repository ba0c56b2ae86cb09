// The engine's services on a terminal: lines on stderr, a progress bar, Ctrl-C.
#include "platform/console_services.h"

#include <algorithm>
#include <string>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>

#include "platform/utf8_path.h"
#define SORVANEL_ISATTY _isatty
#define SORVANEL_FILENO _fileno
#else
#include <unistd.h>
#define SORVANEL_ISATTY isatty
#define SORVANEL_FILENO fileno
#endif

namespace sorvanel {

namespace {

// Each '#' stands for 25 permille, and both character buffers in ShowBar are sized from this
// width.
constexpr int kBarWidth = 40;

}  // namespace

void WriteText(std::FILE* stream, std::string_view text)
{
#if defined(_WIN32)
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a real console, so output redirected to a file or pipe falls
    // through to the plain byte write below.
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        // What the stream holds comes first.
        std::fflush(stream);
        const std::wstring wide = WideFromUtf8(text);
        DWORD written = 0;
        WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
#endif
    std::fwrite(text.data(), 1, text.size(), stream);
}

std::string OneLine(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        // Where plain char is signed, UTF-8 bytes from 0x80 up would be negative and count as
        // control characters; the cast lets them through unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}

// With total at 0, a first count of 200 sets total to 200 and gives 0 done; a later 50 gives 150,
// and a negative count gives the full 200.
std::int64_t ProgressDone(std::int64_t count, std::int64_t& total)
{
    if (count > total) total = count;
    return total - (count < 0 ? 0 : count);
}

ConsoleServices::ConsoleServices(std::FILE* err)
    : err_(err), errIsTerminal_(err != nullptr && SORVANEL_ISATTY(SORVANEL_FILENO(err)) != 0)
{
    barDrawable_ = errIsTerminal_;
#if defined(_WIN32)
    // Windows 10 and later draw the escapes once asked; an older console, or
    // a device that is no console (NUL), gets no bar.
    barDrawable_ = false;
    if (errIsTerminal_) {
        const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(err_)));
        DWORD mode = 0;
        if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
            consoleMode_ = mode;
            barDrawable_ = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
                           SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
            // Only a mode that this object changed is put back by the destructor.
            restoreConsoleMode_ = barDrawable_ && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0;
        }
    }
#endif
}

ConsoleServices::~ConsoleServices()
{
    // Must come before the mode is restored, because erasing the bar itself needs the escape
    // sequences.
    EndProgress();
#if defined(_WIN32)
    if (restoreConsoleMode_)
        SetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(err_))), consoleMode_);
#endif
}

void ConsoleServices::SetProgressBar(bool wanted)
{
    barWanted_ = wanted;
}

void ConsoleServices::EndProgress()
{
    if (!barShown_) return;
    std::fputs("\r\033[K", err_);
    std::fflush(err_);
    barShown_ = false;
    // No real permille is -1, so the next ShowBar draws even at the value shown last.
    lastPermille_ = -1;
}

void ConsoleServices::PrintLine(std::string_view text)
{
    EndProgress();
    // The newline is added after OneLine, which would otherwise turn it into '?'.
    WriteText(err_, OneLine(text) + "\n");
    std::fflush(err_);
}

void ConsoleServices::Note(std::string_view line)
{
    PrintLine(line);
}

void ConsoleServices::ShowMessageBox(std::string_view text, std::string_view, MessageIcon)
{
    PrintLine(text);
}

bool ConsoleServices::AskOkCancel(std::string_view text, std::string_view)
{
    PrintLine(text);
    return true;
}

// A bell in scripts and logs is noise; the message line that follows every
// beep says all there is.
void ConsoleServices::Beep() {}

void ConsoleServices::ShowProgress(std::int64_t count)
{
    if (!barWanted_ || !barDrawable_) return;
    const std::int64_t done = ProgressDone(count, total_);
    // Until a positive count has arrived there is no total to divide by.
    if (total_ <= 0) return;
    // Whole per cents, rounded down: the bar reads 100 % only at the end.
    ShowBar(static_cast<double>(done * 100 / total_) / 100.0);
}

void ConsoleServices::ShowBar(double fraction, std::string_view text)
{
    if (!barWanted_ || !barDrawable_) return;
    const double f = std::clamp(fraction, 0.0, 1.0);
    const int permille = static_cast<int>(f * 1000.0);
    // Calls that would not move the bar are dropped, but one with text is drawn again since the
    // text may differ.
    if (permille == lastPermille_ && text.empty()) return;
    lastPermille_ = permille;
    char bar[kBarWidth + 1];
    // 500 permille fills 20 cells and 999 fills 39, so the last cell waits for the full 1000.
    const int filled = permille * kBarWidth / 1000;
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';
    const std::string line = OneLine(text);
    char head[kBarWidth + 16];
    std::snprintf(head, sizeof head, "\r[%s] %3d%%", bar, permille / 10);
    // The head's carriage return draws over the old bar, and the closing escape erases what a
    // longer earlier text left behind it.
    WriteText(err_, std::string(head) + (line.empty() ? "" : " ") + line + "\033[K");
    std::fflush(err_);
    barShown_ = true;
}

StopInput ConsoleServices::TakeStopButtonInput()
{
    const int seen = interrupts_.load(std::memory_order_relaxed);
    if (seen == interruptsTaken_) return StopInput::None;
    // Storing the value read above, not a fresh load, keeps an interrupt that lands in between for
    // the next call. Several interrupts since the last call give a single Key.
    interruptsTaken_ = seen;
    return StopInput::Key;
}

void ConsoleServices::PassOnStopButtonInput() {}

void ConsoleServices::SetCursorShape(CursorShape) {}

}  // namespace sorvanel
