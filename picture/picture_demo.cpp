// Makes the picture of a made-up spectrum analysis: a short melody in two
// channels, each note with its overtones and a fading strength over a noise
// floor. Usage: sorvanel_picture_demo FILE.png|FILE.svg...
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "picture/analysis_picture.h"

namespace {

using sorvanel::picture::LevelOf;
using sorvanel::picture::PictureRecord;
using sorvanel::picture::PictureRow;
using sorvanel::picture::PressurePoint;
using sorvanel::picture::WrittenNote;

constexpr int kRows = 96;
constexpr double kSecondsPerColumn = 0.05;
constexpr double kTempo = 120.0;
// Half a second per beat at a tempo of 120.
constexpr double kSecondsPerBeat = 60.0 / kTempo;
constexpr double kFilterPercent = 20.0;
constexpr double kNoiseFloor = 0.06;  // of the reference
// Used as an exponent: a note keeps exp(-1.2), about 30%, of its strength after one second.
constexpr double kDecayPerSecond = 1.2;
// Overtones above a fundamental, in semitones, and their strengths.
constexpr std::array<int, 4> kOvertones{12, 19, 24, 28};
// Paired by index with kOvertones, so both arrays must keep the same order and length: 19
// semitones up goes with 0.35.
constexpr std::array<double, 4> kOvertoneShare{0.55, 0.35, 0.22, 0.12};

struct DemoNote {
    int row;
    int channel;
    double startBeat;
    double beats;
    double strength;  // of the reference
};

// A melody on channel 0 over a bass on channel 1.
constexpr std::array<DemoNote, 18> kMelody{{
    {60, 0, 0, 1, 1.3},
    {64, 0, 1, 1, 1.1},
    {67, 0, 2, 1, 1.2},
    {72, 0, 3, 2, 1.4},
    {71, 0, 5, 1, 1.0},
    {67, 0, 6, 1, 0.9},
    {69, 0, 7, 2, 1.2},
    {65, 0, 9, 1, 1.0},
    {64, 0, 10, 1, 0.9},
    {62, 0, 11, 1, 0.8},
    {60, 0, 12, 3, 1.3},
    {36, 1, 0, 3, 1.5},
    {43, 1, 3, 3, 1.3},
    {41, 1, 6, 3, 1.4},
    {43, 1, 9, 3, 1.2},
    {36, 1, 12, 3, 1.5},
    {48, 1, 12, 3, 0.9},
    {55, 1, 13, 2, 0.7},
}};

// The remainder picks the name and the quotient the octave: 61 gives "C#(3)", as 61 / 12 - 2 is 3.
// A negative n would index before the names.
std::string NoteLabel(int n)
{
    static constexpr std::array<const char*, 12> kNames{"C",  "C#", "D",  "D#", "E",  "F",
                                                        "F#", "G",  "G#", "A",  "A#", "B"};
    return std::string(kNames[static_cast<std::size_t>(n % 12)]) + "(" +
           std::to_string(n / 12 - 2) + ")";
}

// A fixed sequence of small numbers for the noise floor.
class Noise {
public:
    double Next()
    {
        // Unsigned arithmetic wraps at 2^64, which the sequence relies on.
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top 24 bits over 2^24 give a value from 0 up to, but not including, 1.
        return static_cast<double>(state_ >> 40) / static_cast<double>(1ULL << 24);
    }

private:
    // A fixed start, so that two runs draw the same noise.
    std::uint64_t state_ = 12345;
};

// Sums noise, notes and overtones as plain magnitudes and turns the sums into levels only at the
// end, so that sounds sharing a cell add up before the conversion.
PictureRecord MakeRecord()
{
    PictureRecord record;
    record.title = "Spectrum analysis of a made-up melody (demo)";
    record.levelCaption = "magnitude, % of the reference";
    for (int n = 0; n < kRows; ++n) record.rows.push_back(PictureRow{NoteLabel(n), n % 12 == 0});
    const double seconds = 16.0 * kSecondsPerBeat;
    // 16 beats of half a second make 8 seconds, so 160 columns; the last notes end at beat 15.
    record.columnCount = static_cast<std::size_t>(seconds / kSecondsPerColumn);
    record.secondsPerColumn = kSecondsPerColumn;
    record.tempoBpm = kTempo;
    record.thresholdLevel = LevelOf(kFilterPercent, 100.0);

    // One column after another, kRows cells in each: a row's cell is at c * kRows + row.
    std::vector<double> magnitude(record.columnCount * kRows);
    Noise noise;
    for (double& m : magnitude) m = kNoiseFloor * noise.Next();
    for (const DemoNote& note : kMelody) {
        const double start = note.startBeat * kSecondsPerBeat;
        const double end = start + note.beats * kSecondsPerBeat;
        for (std::size_t c = 0; c < record.columnCount; ++c) {
            // Taken at the column's middle, so a note from 0 to 0.5 s fills columns 0 to 9 and the
            // next one begins in column 10.
            const double t = (static_cast<double>(c) + 0.5) * kSecondsPerColumn;
            if (t < start || t >= end) continue;
            const double strength = note.strength * std::exp(-kDecayPerSecond * (t - start));
            magnitude[c * kRows + static_cast<std::size_t>(note.row)] += strength;
            for (std::size_t k = 0; k < kOvertones.size(); ++k) {
                const int row = note.row + kOvertones[k];
                // The top note, row 72, has overtones at rows 96 and 100, past the last row, 95;
                // without this test they would land in the next column's cells.
                if (row < kRows)
                    magnitude[c * kRows + static_cast<std::size_t>(row)] +=
                        strength * kOvertoneShare[k];
            }
        }
        WrittenNote written{note.row, note.channel, start, end, {}};
        // Two points per beat: the first note, of strength 1.3, gives 130, held to 127, and then
        // 96 a quarter of a second later.
        for (double t = start; t < end; t += kSecondsPerBeat / 2.0) {
            const double strength = note.strength * std::exp(-kDecayPerSecond * (t - start));
            written.pressure.push_back(
                PressurePoint{t, std::clamp(static_cast<int>(strength * 100.0), 1, 127)});
        }
        record.notes.push_back(written);
    }
    record.levels.resize(magnitude.size());
    std::transform(magnitude.begin(), magnitude.end(), record.levels.begin(),
                   [](double m) { return LevelOf(m, 1.0); });
    return record;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "Usage: sorvanel_picture_demo FILE.png|FILE.svg...\n");
        return 2;
    }
    const PictureRecord record = MakeRecord();
    int status = 0;
    // A file that fails sets the exit status but does not keep the later ones from being tried.
    for (int i = 1; i < argc; ++i) {
        const sorvanel::picture::Outcome written = WritePictureFile(record, argv[i], 0);
        if (!written.Ok()) {
            std::fprintf(stderr, "%s\n", written.message.c_str());
            status = 1;
        }
    }
    return status;
}
