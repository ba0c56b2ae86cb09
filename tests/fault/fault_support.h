// Shared pieces of the fault-injection tests: a conversion of a small wave
// in a scratch folder, its transcript without cursor changes, and the files
// left in a folder.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "spectrum/spectrum_run.h"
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

// A scratch folder (in `base`, the temporary folder unless given) with
// "tmp.wav" and an earlier "TMP.MID".
struct ConversionSetup {
    fixtures::TempDir dir;
    AnalysisSettings settings;
    NoteStates notes{};
    TestServices services;
    std::string earlier = "an earlier MIDI file";

    explicit ConversionSetup(
        const Bytes& samples = BusyWave(6000), std::uint32_t rate = kBusyRate,
        std::int32_t tempo = kBusyTempo,
        const std::filesystem::path& base = std::filesystem::temp_directory_path())
        : dir(base)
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
