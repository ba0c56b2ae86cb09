// Times the picture of an analysis: writing PNG and SVG files for records
// the size of a 10-minute and a one-hour wave, and rendering the viewer's
// region of a one-hour neural analysis, zoomed in, scrolled and zoomed out.
//
//   sorvanel-picture-bench [--runs N] [--keep DIR]
//
// Levels are a noise floor with notes and their overtones over it, which
// compresses worse than most real analyses. Figures are wall-clock seconds,
// the median of N runs (default 5).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "picture/analysis_picture.h"

namespace {

using namespace sorvanel::picture;

// About 86.13 frames a second, so MakeRecord turns 3600 s into 310,078 columns for the neural
// record.
constexpr double kNeuralFramesPerSecond = 22050.0 / 256.0;
constexpr int kViewWidth = 1600;
constexpr int kViewHeight = 800;
// At four notes a second a new note starts every 0.25 s, so each one overlaps the next by 0.15 s.
constexpr double kNoteSeconds = 0.4;
constexpr double kNotesPerSecond = 4.0;

// A linear congruential generator with a fixed start, so each record gets the same levels and
// notes on every run and timings stay comparable.
class Sequence {
public:
    std::uint32_t Next()
    {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        // Takes the top 31 bits: with a modulus of 2^64 the low bits repeat after short periods,
        // which would show in the small remainders taken below.
        return static_cast<std::uint32_t>(state_ >> 33);
    }

private:
    std::uint64_t state_ = 99;
};

// A record like an analysis of `seconds` of music: rows, columns of
// `secondsPerColumn`, four notes a second over a noise floor.
PictureRecord MakeRecord(const char* title, double seconds, double secondsPerColumn, int rows)
{
    PictureRecord record;
    record.title = title;
    for (int r = 0; r < rows; ++r) record.rows.push_back({"N" + std::to_string(r), r % 12 == 0});
    // Truncates to whole columns: 600 s at 0.25 s a column gives 2400.
    record.columnCount = static_cast<std::size_t>(seconds / secondsPerColumn);
    record.secondsPerColumn = secondsPerColumn;
    record.tempoBpm = 120.0;
    record.thresholdLevel = 51;
    Sequence random;
    // Levels lie column after column: row r of column c is at c * rows + r, and the overtone loop
    // below indexes them the same way.
    record.levels.resize(record.columnCount * record.rows.size());
    // The floor spans 0 to 39, below the record's threshold of 51, while the quietest overtone
    // written below is 86.
    for (std::uint8_t& level : record.levels) level = static_cast<std::uint8_t>(random.Next() % 40);
    const auto noteCount = static_cast<std::size_t>(seconds * kNotesPerSecond);
    for (std::size_t i = 0; i < noteCount; ++i) {
        const double start = static_cast<double>(i) / kNotesPerSecond;
        // Gives rows 12 to rows - 25, so the highest overtone, 24 rows up, still fits: with 96
        // rows the top note is 71 and its overtone 95. Needs more than 36 rows, or the modulus is
        // not positive.
        const int row =
            12 + static_cast<int>(random.Next() % static_cast<std::uint32_t>(rows - 36));
        WrittenNote note{row, static_cast<int>(random.Next() % 4), start, start + kNoteSeconds, {}};
        note.pressure = {{start, 100}, {start + kNoteSeconds / 2, 60}};
        record.notes.push_back(note);
        const auto first = static_cast<std::size_t>(start / secondsPerColumn);
        // The last notes run past the end of the record and are cut there: in ten minutes at 0.1 s
        // a column the final note ends at 600.15 s, column 6001, but only 6000 exist.
        const auto last =
            std::min(record.columnCount,
                     static_cast<std::size_t>((start + kNoteSeconds) / secondsPerColumn));
        // The offsets are the second, third and fourth harmonics in semitones. The levels come out
        // as 230, 158, 116 and 86, and they replace what is there, so a later note overwrites an
        // earlier one where they cross.
        for (std::size_t c = first; c < last; ++c)
            for (int overtone : {0, 12, 19, 24})
                if (row + overtone < rows)
                    record
                        .levels[c * record.rows.size() + static_cast<std::size_t>(row + overtone)] =
                        static_cast<std::uint8_t>(230 - overtone * 6);
    }
    return record;
}

// Sorts its own copy of the values. An even count gives the upper of the middle two (the third
// smallest of four), and there must be at least one value.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Times each call separately on the steady clock, which clock adjustments do not move. The first
// call counts like the others, with no warm-up before it.
double Time(int runs, const std::function<void()>& work)
{
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return Median(seconds);
}

// Every run writes over the same path. The PNG and SVG calls differ in nothing but that path, so
// its extension decides the format. A failed write is reported and its time still counts.
void TimeFile(int runs, const PictureRecord& record, const std::filesystem::path& path)
{
    const double seconds = Time(runs, [&] {
        const Outcome written = WritePictureFile(record, path, 0);
        if (!written.Ok()) std::fprintf(stderr, "%s\n", written.message.c_str());
    });
    const PictureSize size = FileSizeFor(record);
    std::error_code error;
    // The overload with an error code does not throw when the file is missing; the row then shows
    // 0.0 KiB.
    const auto bytes = std::filesystem::file_size(path, error);
    std::printf("  %-44s %6d x %-4d %9.1f KiB %8.3f s\n", path.filename().string().c_str(),
                size.width, size.height, error ? 0.0 : static_cast<double>(bytes) / 1024.0,
                seconds);
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    std::filesystem::path keep;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
            // Zero, a negative number or text that is no number becomes 1, so that Median has a
            // value to return.
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--keep") && i + 1 < argc) {
            keep = argv[++i];
        } else {
            std::fprintf(stderr, "Usage: sorvanel-picture-bench [--runs N] [--keep DIR]\n");
            return 2;
        }
    }
    const std::filesystem::path folder =
        keep.empty() ? std::filesystem::temp_directory_path() / "sorvanel-picture-bench" : keep;
    std::filesystem::create_directories(folder);

    std::printf("Files (median of %d runs)\n", runs);
    const PictureRecord tenMinutes = MakeRecord("10 min, spectrum at 240 bpm", 600.0, 0.25, 96);
    const PictureRecord tenMinutesTempo0 =
        MakeRecord("10 min, spectrum at tempo 0", 600.0, 0.1, 96);
    const PictureRecord hourSpectrum = MakeRecord("1 h, spectrum at tempo 0", 3600.0, 0.1, 96);
    const PictureRecord hourNeural =
        MakeRecord("1 h, neural", 3600.0, 1.0 / kNeuralFramesPerSecond, 88);
    TimeFile(runs, tenMinutes, folder / "spectrum-10min-240bpm.png");
    TimeFile(runs, tenMinutes, folder / "spectrum-10min-240bpm.svg");
    TimeFile(runs, tenMinutesTempo0, folder / "spectrum-10min-tempo0.png");
    TimeFile(runs, tenMinutesTempo0, folder / "spectrum-10min-tempo0.svg");
    TimeFile(runs, hourSpectrum, folder / "spectrum-1h-tempo0.png");
    TimeFile(runs, hourNeural, folder / "neural-1h.png");
    TimeFile(runs, hourNeural, folder / "neural-1h.svg");

    std::printf("Viewer regions of the one-hour neural record, %d x %d (median of %d)\n",
                kViewWidth, kViewHeight, runs);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(kViewWidth) * kViewHeight);
    // The last value is the length of a row in bytes: 1600 pixels of 4 bytes, 6400. The buffer
    // only points into pixels, which every render below reuses.
    const PixelBuffer buffer{pixels.data(), kViewWidth, kViewHeight, kViewWidth * 4};
    const View whole = WholeView(hourNeural, kViewWidth, kViewHeight);
    // The width of the plot itself, which the layout works out for this window; the views below
    // need it to set their zoom.
    const double plotWidth = LayoutFor(hourNeural, whole, kViewWidth, kViewHeight).plot.width;
    struct Region {
        const char* what;
        View view;
    };
    // The second value of a view is its zoom in pixels a second: plotWidth / 60 makes one minute
    // fill the plot. The first is the start time, 1800 s, the middle of the hour.
    const Region regions[] = {
        {"one minute visible", View{1800.0, plotWidth / 60.0, 0, -1}},
        {"ten seconds visible", View{1800.0, plotWidth / 10.0, 0, -1}},
        {"ten minutes visible", View{1800.0, plotWidth / 600.0, 0, -1}},
        {"the whole hour visible", whole},
    };
    for (const Region& region : regions) {
        const double seconds = Time(runs, [&] {
            const Outcome drawn = RenderView(hourNeural, region.view, buffer);
            if (!drawn.Ok()) std::fprintf(stderr, "%s\n", drawn.message.c_str());
        });
        std::printf("  %-44s %8.2f ms\n", region.what, seconds * 1000.0);
    }
    // Scrolling: one render per step of a twentieth of the view.
    constexpr int kSteps = 200;
    View scrolled{1800.0, plotWidth / 60.0, 0, -1};
    // Each step moves 3 s, a twentieth of the visible minute, and 200 steps go from 1800 s to 2400
    // s, well inside the record. The steps are timed together in one run, so the figure is their
    // mean and not a median.
    const double perStep = Time(1, [&] {
        for (int i = 0; i < kSteps; ++i) {
            scrolled.startSeconds += 3.0;
            (void)RenderView(hourNeural, scrolled, buffer);
        }
    });
    std::printf("  %-44s %8.2f ms\n", "a scroll step, one minute visible",
                perStep * 1000.0 / kSteps);
    // Only the temporary folder is deleted; one given with --keep stays, with its pictures.
    if (keep.empty()) std::filesystem::remove_all(folder);
    return 0;
}
