// The engine's services on a terminal: lines on stderr, a progress bar, Ctrl-C.
#include "platform/console_services.h"

#include <cstring>

#if defined(_WIN32)
#include <io.h>
#define SORVANEL_ISATTY _isatty
#define SORVANEL_FILENO _fileno
#define SORVANEL_UNLINK _unlink
#else
#include <unistd.h>
#define SORVANEL_ISATTY isatty
#define SORVANEL_FILENO fileno
#define SORVANEL_UNLINK unlink
#endif

namespace sorvanel {

namespace {

constexpr int kBarWidth = 40;

}  // namespace

std::string OneLine(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}

ConsoleServices::ConsoleServices(std::FILE* err)
    : err_(err), errIsTerminal_(err != nullptr && SORVANEL_ISATTY(SORVANEL_FILENO(err)) != 0)
{
}

ConsoleServices::~ConsoleServices()
{
    EndProgress();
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
    lastPercent_ = -1;
}

void ConsoleServices::PrintLine(std::string_view text)
{
    EndProgress();
    const std::string line = OneLine(text);
    std::fwrite(line.data(), 1, line.size(), err_);
    std::fputc('\n', err_);
    std::fflush(err_);
}

void ConsoleServices::Note(std::string_view line)
{
    PrintLine(line);
}

void ConsoleServices::RegisterScratchFile(const std::filesystem::path& path)
{
    const std::string native = path.string();
    if (native.size() >= sizeof scratchPath_) return;
    std::memcpy(scratchPath_, native.c_str(), native.size() + 1);
    scratchRegistered_.store(true);
}

void ConsoleServices::ForgetScratchFile()
{
    scratchRegistered_.store(false);
}

void ConsoleServices::RemoveScratchFileNow() noexcept
{
    if (scratchRegistered_.exchange(false)) SORVANEL_UNLINK(scratchPath_);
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
    if (!barWanted_ || !errIsTerminal_) return;
    // The first count of a run is the largest: both passes still to walk.
    if (count > total_) total_ = count;
    if (total_ <= 0) return;
    const std::int64_t done = total_ - (count < 0 ? 0 : count);
    const int percent = static_cast<int>(done * 100 / total_);
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    char bar[kBarWidth + 1];
    const int filled = percent * kBarWidth / 100;
    for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';
    std::fprintf(err_, "\r[%s] %3d%%", bar, percent);
    std::fflush(err_);
    barShown_ = true;
}

StopInput ConsoleServices::TakeStopButtonInput()
{
    const int seen = interrupts_.load(std::memory_order_relaxed);
    if (seen == interruptsTaken_) return StopInput::None;
    interruptsTaken_ = seen;
    return StopInput::Key;
}

void ConsoleServices::PassOnStopButtonInput() {}

void ConsoleServices::SetCursorShape(CursorShape) {}

}  // namespace sorvanel
