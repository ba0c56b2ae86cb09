// Times the desktop program's live analysis of a recording
// (ui/live_recording.h) as the wave device feeds it: each wave (8-bit mono
// at 11,025 Hz; its first 30 s, all a recording holds) is pushed in 20 ms
// blocks at real-time pace, `-j` waves at once.
//
// Per note: the latency from its start in the recording to the moment the
// picture so far holds it (looked at every 5 ms; the window draws it at
// its next tick, up to 0.1 s later). Per wave: how long Finish takes at
// Stop (the last samples analysed and tmp.mid written), whether that file is
// the Analyse command's on the same samples, byte for byte, and what one
// picture so far costs to build at the recording's end (the window builds
// one every tick, 0.1 s).
//
//   sorvanel-live-recording-bench [-j N] [--model DIR] WAVE...
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/riff_wave.h"
#include "ui/live_recording.h"
#include "ui/neural_analysis.h"

namespace {

using namespace sorvanel;
using Clock = std::chrono::steady_clock;

// Integer division makes this 220 samples, not 220.5, so a full 30 s recording (330,750 samples)
// goes in as 1,503 whole blocks and a last one of 90.
constexpr std::size_t kBlockSamples = kRecordSampleRate / 50;  // 20 ms
constexpr std::size_t kMaxSamples = 30 * kRecordSampleRate;

// Stands in for the desktop's user during the Analyse run: questions are answered with no, no stop
// is reported, and messages go to stderr so that the results on stdout stay readable.
class QuietServices final : public HeapMemoryServices {
public:
    void ShowMessageBox(std::string_view text, std::string_view, MessageIcon) override
    {
        // A string_view need not end in a zero byte, so the length is passed along with the
        // pointer.
        std::fprintf(stderr, "message: %.*s\n", static_cast<int>(text.size()), text.data());
    }
    bool AskOkCancel(std::string_view, std::string_view) override { return false; }
    void Beep() override {}
    void ShowProgress(std::int64_t) override {}
    StopInput TakeStopButtonInput() override { return StopInput::None; }
    void PassOnStopButtonInput() override {}
    void SetCursorShape(CursorShape) override {}
};

// A file that cannot be opened reads as empty, the same as an empty file; the caller has to know
// by other means that both files were written.
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The defaults are what a wave that could not be run reports: no notes and sameFile false, which
// makes the program's exit code 1.
struct WaveResult {
    std::string name;
    std::vector<double> latencies;
    double finishSeconds = 0.0;
    double pictureSeconds = 0.0;  // one picture so far, built at the recording's end
    bool sameFile = false;
    int notes = 0;
};

// Plays one wave through the live analysis at real-time pace, then runs the Analyse conversion on
// the same samples and compares the two MIDI files. It is called from several threads at once, so
// apart from the const model it works on objects of its own.
WaveResult RunOne(const neural::Model& model, const std::filesystem::path& wavePath,
                  const std::filesystem::path& outDir)
{
    WaveResult result;
    result.name = wavePath.filename().string();
    WaveMemory wave;
    if (ReadRiffWaveFile(wavePath, wave) != kWaveOk || wave.type != SampleType::UInt8 ||
        wave.channels != 1 || wave.sampleRate != kRecordSampleRate) {
        std::fprintf(stderr, "%s: not an 8-bit mono 11025 Hz wave\n", result.name.c_str());
        return result;
    }
    // At one byte a sample the byte count is the sample count. The cut is made in the wave itself
    // because the Analyse run below reads it too and must get the same samples.
    if (wave.data.size() > kMaxSamples) wave.data.resize(kMaxSamples);

    AnalysisSettings settings;
    InitChannelTable(settings);
    const std::filesystem::path liveMid = outDir / (result.name + ".live.mid");
    const std::filesystem::path offlineMid = outDir / (result.name + ".analyse.mid");

    LiveRecording live;
    LiveRecordingSetup setup;
    setup.model = &model;
    setup.settings = settings;
    setup.midiPath = liveMid;
    if (!live.Start(std::move(setup))) {
        std::fprintf(stderr, "%s: the live run did not start\n", result.name.c_str());
        return result;
    }
    // PictureSoFar gives the notes found so far, old ones included, so the set tells which are
    // new. A note is known by its row, channel and start in steps of 10 microseconds: 1.234567 s
    // becomes 123457.
    std::set<std::tuple<int, int, long long>> seen;
    int notesSeen = 0;
    const Clock::time_point start = Clock::now();
    const auto look = [&] {
        const int n = live.NotesSoFar();
        // The picture is built only when the count of notes has changed, which keeps most looks
        // cheap.
        if (n == notesSeen) return;
        notesSeen = n;
        // The time is taken before the picture is built, so building it does not add to the
        // latency.
        const double now = Seconds(Clock::now() - start);
        for (const picture::WrittenNote& note : live.PictureSoFar().notes) {
            const auto key =
                std::make_tuple(note.row, note.channel, std::llround(note.startSeconds * 1e5));
            // The clock started with the first sample, so both times share one zero: a note
            // starting at 2.00 s and first seen at 2.35 s has a latency of 0.35 s.
            if (seen.insert(key).second) result.latencies.push_back(now - note.startSeconds);
        }
    };
    for (std::size_t at = 0, block = 0; at < wave.data.size(); at += kBlockSamples, ++block) {
        const std::size_t n = std::min(kBlockSamples, wave.data.size() - at);
        live.Push(std::span<const std::uint8_t>(wave.data.data() + at, n));
        // The deadline counts from the start, not from the block before, so oversleeping in one
        // block does not pile up over the recording.
        const Clock::time_point next = start + std::chrono::milliseconds(20 * (block + 1));
        // Looks at least once a block, even when the loop has fallen behind its deadline.
        do {
            look();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (Clock::now() < next);
    }
    const Clock::time_point built = Clock::now();
    const picture::PictureRecord last = live.PictureSoFar();
    result.pictureSeconds = Seconds(Clock::now() - built);
    static_cast<void>(last);
    const Clock::time_point stop = Clock::now();
    const LiveOutcome outcome = live.Finish();
    result.finishSeconds = Seconds(Clock::now() - stop);
    // This is the count at the last look, before Finish; notes that come out only at Stop are not
    // in it.
    result.notes = notesSeen;

    QuietServices services;
    NoteStates notes{};
    AnalysisSettings offlineSettings = settings;
    ConversionState engine(offlineSettings, notes, services);
    WaveMemorySource source(wave);
    const bool analysed =
        RunDesktopNeuralConversion(engine, model, source, neural::NeuralRunOptions{}, offlineMid);
    // Both runs must have succeeded before the files count: two unreadable files would compare
    // equal as empty, and files of an earlier run may still lie in the directory.
    result.sameFile = outcome.completed && analysed && ReadBytes(liveMid) == ReadBytes(offlineMid);
    return result;
}

// Takes a copy because it sorts, and interpolates between neighbours: for 1, 2, 4 and p = 0.95 the
// place is 1.9, giving 2 + 2 * 0.9 = 3.8. With p = 1.0 it gives the maximum, the upper index being
// held at the last element.
double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const double at = p * static_cast<double>(v.size() - 1);
    const auto low = static_cast<std::size_t>(at);
    const std::size_t high = std::min(low + 1, v.size() - 1);
    return v[low] + (v[high] - v[low]) * (at - static_cast<double>(low));
}

}  // namespace

int main(int argc, char** argv)
{
    int jobs = 4;
    std::filesystem::path modelDir = SORVANEL_BENCH_MODEL_DIR;
    std::vector<std::filesystem::path> waves;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last, without its value, falls through and is taken as a wave's path. A
        // count that is zero, negative or not a number becomes 1.
        if (arg == "-j" && i + 1 < argc)
            jobs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--model" && i + 1 < argc)
            modelDir = argv[++i];
        else
            waves.emplace_back(arg);
    }
    if (waves.empty()) {
        std::fprintf(stderr, "usage: %s [-j N] [--model DIR] WAVE...\n", argv[0]);
        return 2;
    }
    const neural::ModelLoad load = neural::LoadModelFromDirectory(modelDir);
    if (!load.Ok()) {
        std::fprintf(stderr, "cannot load the model: %s\n", load.message.c_str());
        return 1;
    }
    const std::filesystem::path outDir =
        std::filesystem::temp_directory_path() / "sorvanel-live-recording-bench";
    std::filesystem::create_directories(outDir);

    // Sized before the threads start and not resized while they run, so each worker can write its
    // own element without a lock, and the report keeps the command line's order.
    std::vector<WaveResult> results(waves.size());
    std::mutex nextMutex;
    std::size_t next = 0;
    std::vector<std::thread> workers;
    for (int j = 0; j < jobs; ++j)
        workers.emplace_back([&] {
            for (;;) {
                std::size_t mine = 0;
                {
                    // The lock covers only the claiming of an index and is released before RunOne;
                    // held longer, it would make the waves run one after another.
                    const std::lock_guard lock(nextMutex);
                    if (next == waves.size()) return;
                    mine = next++;
                }
                results[mine] = RunOne(load.model, waves[mine], outDir);
            }
        });
    for (std::thread& t : workers) t.join();

    std::vector<double> latencies, finishes, pictures;
    int same = 0;
    for (const WaveResult& r : results) {
        std::printf("%-44s notes %4d  latency median %.3f s  Stop %.3f s  %s\n", r.name.c_str(),
                    r.notes, Percentile(r.latencies, 0.5), r.finishSeconds,
                    r.sameFile ? "same file as Analyse" : "FILE DIFFERS");
        // Latencies are pooled note by note, so a wave with many notes weighs more in the overall
        // median than one with few.
        latencies.insert(latencies.end(), r.latencies.begin(), r.latencies.end());
        finishes.push_back(r.finishSeconds);
        pictures.push_back(r.pictureSeconds);
        same += r.sameFile;
    }
    std::printf(
        "%zu waves, %zu notes: latency median %.3f s, 95th percentile %.3f s; Stop to tmp.mid "
        "median %.3f s, max %.3f s; a picture so far built in %.2f ms at the median, %.2f ms at "
        "most; %d of %zu files the same as Analyse's\n",
        results.size(), latencies.size(), Percentile(latencies, 0.5), Percentile(latencies, 0.95),
        Percentile(finishes, 0.5), Percentile(finishes, 1.0), 1e3 * Percentile(pictures, 0.5),
        1e3 * Percentile(pictures, 1.0), same, results.size());
    // Success requires the live file to match for every wave, so a wave that was refused also
    // gives 1.
    return same == static_cast<int>(results.size()) ? 0 : 1;
}
