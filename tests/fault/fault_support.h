// Shared pieces of the fault-injection tests: a conversion of a small wave
// in a scratch folder, its transcript without cursor changes, and a file
// size limit that makes writes fail as on a full disk.
#pragma once

#include <sys/resource.h>

#include <string>
#include <vector>

#include "engine/conversion_run.h"
#include "platform/atomic_file.h"
#include "tests/support/test_services.h"
#include "tests/support/wave_builder.h"

namespace sorvanel::fault {

using fixtures::Bytes;

// Noise from a fixed generator: every window differs from the last, so the
// tracker keeps sending events and a channel's buffer has to grow.
inline Bytes BusyWave(std::size_t count)
{
    Bytes out(count);
    std::uint32_t x = 12345;
    for (auto& b : out) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

// Rate and tempo that make windows of 18 samples.
inline constexpr std::uint32_t kBusyRate = 300;
inline constexpr std::int32_t kBusyTempo = 999;

inline std::vector<std::string> Lines(const TestServices& services)
{
    std::vector<std::string> out;
    for (const auto& line : services.Transcript())
        if (line.rfind("cursor:", 0) != 0) out.push_back(line);
    return out;
}

// Files in a folder, for checking that no temporary file is left.
inline std::vector<std::string> Names(const std::filesystem::path& dir)
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Writes beyond `bytes` fail with EFBIG while it lives (the signal that
// would end the process is ignored); the earlier limit comes back after.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        IgnoreFileSizeSignal();
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lower = old_;
        lower.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &lower) == 0;
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old_); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit old_{};
    bool ok_ = false;
};

// A scratch folder with "tmp.wav" and an earlier "TMP.MID".
struct ConversionSetup {
    fixtures::TempDir dir;
    AnalysisSettings settings;
    NoteStates notes{};
    TestServices services;
    std::string earlier = "an earlier MIDI file";

    explicit ConversionSetup(const Bytes& samples = BusyWave(6000), std::uint32_t rate = kBusyRate,
                             std::int32_t tempo = kBusyTempo)
    {
        InitChannelTable(settings);
        settings.tempo = tempo;
        fixtures::WriteFile(wave(), fixtures::Wave8(samples, rate));
        fixtures::WriteFile(midi(), Bytes(earlier.begin(), earlier.end()));
    }
    std::filesystem::path wave() const { return dir / "tmp.wav"; }
    std::filesystem::path midi() const { return dir / "TMP.MID"; }
    bool MidiIsEarlier() const
    {
        const Bytes now = fixtures::ReadFile(midi());
        return std::string(now.begin(), now.end()) == earlier;
    }
};

}  // namespace sorvanel::fault
