// Times whole conversions (load, tables, both passes, file) of synthesized
// 8-bit mono waves with the reference and the fast spectrum, side by side.
//
//   sorvanel-bench                 the full table
//   sorvanel-bench --quick         the 30 s and 10 min waves only
//   sorvanel-bench --kernels       the kernels alone, per instruction set
//   sorvanel-bench --threads N     "all cores" means N threads
//   sorvanel-bench --child ...     one measurement (used by the table)
//
// Each configuration runs in a child process, so that its peak resident
// memory (VmHWM) is its own. Figures are wall-clock seconds of one run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
// Set where fork, execv and getrusage exist. Elsewhere every conversion runs in this process and
// MeasureInChild is not compiled.
#define SORVANEL_BENCH_CHILDREN 1
#endif

#include "conversion/conversion_state.h"
#include "platform/services.h"
#include "platform/thread_count.h"
#include "settings/analysis_settings.h"
#include "spectrum/fast_spectrum.h"
#include "spectrum/note_spectrum.h"
#include "spectrum/spectrum_run.h"

namespace {

using namespace sorvanel;

// Services of an unattended run: no boxes, no stop.
class QuietServices : public HeapMemoryServices {
public:
    void ShowMessageBox(std::string_view, std::string_view, MessageIcon) override {}
    bool AskOkCancel(std::string_view, std::string_view) override { return false; }
    void Beep() override {}
    void ShowProgress(std::int64_t) override {}
    // No stop on any poll, so a conversion is not cut short and its time covers the whole work.
    StopInput TakeStopButtonInput() override { return StopInput::None; }
    void PassOnStopButtonInput() override {}
    void SetCursorShape(CursorShape) override {}
};

// Writes the low byte first, as RIFF files need: 11025 in four bytes becomes 11 2B 00 00 in
// hexadecimal.
void PutLe(std::ofstream& out, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A melody of two or three voices over the default note range, a new chord
// every half second, with a little noise: enough events to exercise the
// tracker as well as the spectrum.
bool WriteWave(const std::filesystem::path& path, std::uint32_t rate, std::uint32_t seconds)
{
    // One byte a sample, so this is also the size of the data. It is multiplied in 64 bits, but
    // the header fields hold 32, which bounds the rate and length a caller may ask for.
    const std::uint64_t count = static_cast<std::uint64_t>(rate) * seconds;
    std::ofstream out(path, std::ios::binary);
    if (!out) return false;
    out.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 36 bytes of remaining header plus the data,
    // 330,786 for 30 s at 11025 Hz. The waves in main have even sizes, so no pad byte is needed
    // after the data.
    PutLe(out, static_cast<std::uint32_t>(36 + count), 4);
    out.write("WAVEfmt ", 8);
    PutLe(out, 16, 4);
    PutLe(out, 1, 2);
    PutLe(out, 1, 2);
    PutLe(out, rate, 4);
    // Bytes a second equal the sample rate, since a frame is one channel of one byte.
    PutLe(out, rate, 4);
    PutLe(out, 1, 2);
    PutLe(out, 8, 2);
    out.write("data", 4);
    PutLe(out, static_cast<std::uint32_t>(count), 4);

    // A fixed seed gives the same wave for the same rate and length on each run, so runs can be
    // compared.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    // Half a second, rounded down: 5512 samples at 11025 Hz. The first chord is drawn at sample 0,
    // before any step is used.
    const std::uint64_t chordLength = rate / 2;
    double step[3] = {};
    double phase[3] = {};
    int voices = 2;
    std::vector<char> buffer;
    buffer.reserve(1 << 16);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (i % chordLength == 0) {
            voices = 2 + static_cast<int>(next() % 2);
            // All three voices get a new pitch even when only two sound. Phases are kept across
            // chords, so a sounding voice changes pitch without a jump in its wave.
            for (int v = 0; v < 3; ++v) {
                // Notes 36 to 80, the narrower of the two ranges main measures. Note 57 is 440 Hz,
                // so they run from about 131 Hz to 1661 Hz; step is the phase advance in radians
                // per sample.
                const int note = 36 + static_cast<int>(next() % 45);
                step[v] =
                    2.0 * 3.141592653589793 * 440.0 * std::pow(2.0, (note - 57) / 12.0) / rate;
            }
        }
        double s = 0.0;
        for (int v = 0; v < voices; ++v) {
            s += 35.0 * std::sin(phase[v]);
            phase[v] += step[v];
        }
        s += static_cast<double>(next() % 17) - 8.0;
        // Three voices of 35 and noise of up to 8 add to at most 113, so values stay between 14
        // and 240 and fit the unsigned byte of an 8-bit wave without clipping.
        buffer.push_back(static_cast<char>(static_cast<std::uint8_t>(std::lround(127.0 + s))));
        // Written out when full, so push_back does not reallocate; the rest follows after the
        // loop.
        if (buffer.size() == buffer.capacity()) {
            out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            buffer.clear();
        }
    }
    out.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // A stream keeps its failed state, so this also reports a write that failed earlier.
    return static_cast<bool>(out);
}

// The peak of the whole process so far, not of one conversion: it does not fall when memory is
// freed. Gives -1 if neither source answers.
long PeakResidentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The value starts after the six characters of the label; atol skips the blanks and stops at
    // the unit.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
#if defined(SORVANEL_BENCH_CHILDREN)
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0) return usage.ru_maxrss;
#endif
    return -1;
}

// The -1 values stay when a child could not be started or printed nothing that can be read. A
// result of 1 is a conversion that succeeded.
struct Measurement {
    double seconds = -1.0;
    long peakKb = -1;
    int result = -1;
};

// One conversion in this process.
Measurement Measure(const std::string& wave, const std::string& midi, bool fast, int threads,
                    int firstNote, int lastNote)
{
    AnalysisSettings settings;
    InitChannelTable(settings);
    // Channel 0 takes the range to be measured, after the table has its initial contents and
    // before the settings are normalised.
    settings.channels[0] = {firstNote, lastNote, 0};
    NormaliseSettings(settings);
    NoteStates notes{};
    QuietServices services;
    ConversionState engine(settings, notes, services);
    engine.choices.spectrumMethod = fast ? SpectrumMethod::Fast : SpectrumMethod::Reference;
    engine.choices.threads = threads;
    // Setting up the engine is not timed. The peak is read once the clock has stopped, but covers
    // everything this process has done.
    const auto start = std::chrono::steady_clock::now();
    Measurement m;
    m.result = RunSpectrumConversion(engine, wave, midi);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peakKb = PeakResidentKb();
    return m;
}

// The kernels alone, per instruction set: the best of several rounds of
// measuring 64 windows of noise for all 96 notes on one thread.
void KernelTable(int cores)
{
    AnalysisSettings settings;
    InitChannelTable(settings);
    NoteStates notes{};
    QuietServices services;
    ConversionState engine(settings, notes, services);
    const std::uint64_t windows = 64;
    // These fields are filled by hand because no conversion runs here. A window of 2756 samples at
    // 11025 Hz is a quarter of a second.
    engine.run.sampleRate = 11025;
    engine.run.windowLength = 2756;
    std::vector<std::uint8_t> samples(windows * 2756);
    std::uint32_t seed = 99;
    for (auto& b : samples) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    engine.run.wave = WaveHandle::Create(services, MemoryKind::WaveRecord);
    // The record must exist before its sample block can be attached. The block is sized for all 64
    // windows, 176,384 bytes, and the size is set to match after the copy.
    engine.run.wave->samples =
        MemoryBlock::Allocate(services, MemoryKind::WaveSamples, samples.size());
    std::memcpy(engine.run.wave->samples.Data(), samples.data(), samples.size());
    engine.run.wave->dataSize = static_cast<std::uint32_t>(samples.size());
    // Built once and outside the timed rounds, so the figures hold the measuring alone.
    BuildSineCosineTables(engine);
    // One magnitude for each window and note, 64 x 96 = 6144 floats.
    std::vector<float> out(windows * kNoteCount);
    // Every sample counts once for each note: 176,384 x 96 is about 16.9 million note-samples a
    // round, the work behind each rate printed below.
    const double work = static_cast<double>(samples.size()) * kNoteCount;
    std::printf("kernels alone, one thread, 96 notes, windows of 2756 samples (best of 7):\n");
    for (SimdLevel level : AvailableSimdLevels()) {
        double best = 1e30;
        for (int round = 0; round < 7; ++round) {
            const auto start = std::chrono::steady_clock::now();
            static_cast<void>(
                MeasureWindowMagnitudes(engine, level, 0, windows, 0, kNoteCount - 1, out.data()));
            // Keeps the shortest round, as other work on the machine can only make a round longer.
            // The start value of 1e30 gives way to the first round.
            best = std::min(
                best,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::printf("  %-7s %10.3g note-samples/s\n", SimdLevelName(level), work / best);
    }
    {
        // The ceiling for the threaded runs: the widest kernel on every core
        // at once, each thread on its own copy of the work, nothing shared
        // but the tables. On a machine that other work shares it shows how
        // much of the cores is left.
        std::vector<std::vector<float>> outs(static_cast<std::size_t>(cores), out);
        double best = 1e30;
        for (int round = 0; round < 3; ++round) {
            const auto start = std::chrono::steady_clock::now();
            std::vector<std::thread> threads;
            for (int t = 0; t < cores; ++t)
                threads.emplace_back([&, t] {
                    // The thread number is captured by value because the loop changes it while
                    // threads start. The engine and buffers are captured by reference and outlive
                    // the threads, which are joined in the same round.
                    static_cast<void>(MeasureWindowMagnitudes(
                        engine, WidestSimdLevel(), 0, windows, 0, kNoteCount - 1,
                        outs[static_cast<std::size_t>(t)].data()));
                });
            // Joined before the clock is read, so a round lasts as long as its slowest thread,
            // with the starting of threads included.
            for (std::thread& t : threads) t.join();
            best = std::min(
                best,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        // Each thread does the full work, not a share of it, so the total is work times cores.
        std::printf("  %-7s %10.3g note-samples/s on %d independent threads at once\n",
                    SimdLevelName(WidestSimdLevel()), work * cores / best, cores);
    }
    {
        double best = 1e30;
        for (int round = 0; round < 3; ++round) {
            const auto start = std::chrono::steady_clock::now();
            float m = 0.0f;
            for (std::uint64_t w = 0; w < windows; ++w)
                for (int n = 0; n < kNoteCount; ++n)
                    static_cast<void>(NoteMagnitude(engine, n, w * 2756, m));
            best = std::min(
                best,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        std::printf("  %-7s %10.3g note-samples/s\n\n", "reference", work / best);
    }
}

#if defined(SORVANEL_BENCH_CHILDREN)
// The same in a child process of this program.
Measurement MeasureInChild(const std::string& self, const std::string& wave,
                           const std::string& midi, bool fast, int threads, int firstNote,
                           int lastNote)
{
    Measurement m;
    int fds[2];
    if (pipe(fds) != 0) return m;
    // The order must match what main reads after --child: seven arguments follow the program name,
    // and main checks that number, so a new one has to be added in both places.
    const std::vector<std::string> args = {self,
                                           "--child",
                                           wave,
                                           midi,
                                           fast ? "fast" : "reference",
                                           std::to_string(threads),
                                           std::to_string(firstNote),
                                           std::to_string(lastNote)};
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's standard output becomes the pipe, while its error output still goes where
        // the parent's does. The two original descriptors are then no longer needed.
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        // execv needs a null pointer after the last argument. The pointers lead into args, which
        // lives until the program is replaced.
        argv.push_back(nullptr);
        execv(self.c_str(), argv.data());
        // Reached only if execv fails. _exit leaves the output buffers copied from the parent
        // unwritten; exit would flush them into the pipe, where the parent would take them for the
        // measurement.
        _exit(127);
    }
    // The parent has to close its writing end, or read would not see the end of the data when the
    // child exits, and the loop below would wait forever.
    close(fds[1]);
    std::string text;
    char chunk[256];
    ssize_t got;
    while ((got = read(fds[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(got));
    close(fds[0]);
    int status = 0;
    // Waits after the pipe is drained, so a child cannot block on a full pipe while the parent
    // waits for it. With a failed fork there is no child to wait for, and the closed pipe has
    // already ended the loop.
    if (pid > 0) waitpid(pid, &status, 0);
    // Reads the line main prints for --child, so the two formats must agree. Empty text leaves the
    // fields at -1.
    std::sscanf(text.c_str(), "%lf %ld %d", &m.seconds, &m.peakKb, &m.result);
    return m;
}
#endif

// The one-minute load average, where the system tells it: other work on
// the machine takes cores from the threaded runs.
std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one;
    if (!(in >> one)) return "unknown";
    return one;
}

struct BenchWave {
    const char* name;
    std::uint32_t rate;
    std::uint32_t seconds;
};

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // Handled before the options and before anything is printed, because the parent reads this
    // process's standard output and expects the measurement alone.
    if (args.size() == 7 && args[0] == "--child") {
        const Measurement m =
            Measure(args[1], args[2], args[3] == "fast", std::atoi(args[4].c_str()),
                    std::atoi(args[5].c_str()), std::atoi(args[6].c_str()));
        std::printf("%.6f %ld %d\n", m.seconds, m.peakKb, m.result);
        return 0;
    }
    bool quick = false;
    bool kernelsOnly = false;
    int cores = ThreadCountFor(0);
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--quick") {
            quick = true;
        } else if (args[i] == "--kernels") {
            kernelsOnly = true;
        } else if (args[i] == "--threads" && i + 1 < args.size()) {
            cores = ThreadCountFor(std::atoi(args[++i].c_str()));
        } else {
            std::fprintf(stderr, "usage: sorvanel-bench [--quick] [--kernels] [--threads N]\n");
            return 2;
        }
    }
    // Runs before the folder is made, so --kernels leaves no files, and its threads have ended
    // before the first fork.
    KernelTable(cores);
    if (kernelsOnly) return 0;

    std::error_code ec;
    // The process number keeps two benches running at once out of each other's files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("sorvanel-bench-" + std::to_string(
#if defined(SORVANEL_BENCH_CHILDREN)
                                                                          getpid()
#else
                                                                          0
#endif
                                                                              ));
    // An error is not reported here; if the folder is missing, WriteWave fails to open its file
    // and main stops there.
    std::filesystem::create_directories(dir, ec);
#if defined(SORVANEL_BENCH_CHILDREN)
    // The link gives the path the child has to start. Where it cannot be read, conversions run in
    // this process and the peaks are cumulative. A successful read clears ec, so an earlier error
    // does not count.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    const bool children = !ec && !self.empty();
#else
    const bool children = false;
#endif

    std::vector<BenchWave> waves = {
        {"30 s", 11025, 30}, {"10 min", 11025, 600}, {"1 h", 11025, 3600}, {"10 min", 44100, 600}};
    if (quick) waves = {{"30 s", 11025, 30}, {"10 min", 11025, 600}};
    // The first range holds 45 notes, those the waves are made of, and the second all 96.
    const std::pair<int, int> ranges[] = {{36, 80}, {0, 95}};

    std::printf("sorvanel-bench: whole conversions, wall-clock seconds of one run each\n");
    std::printf(
        "fast kernel: %s; all cores = %d threads; peak = VmHWM of the run's own process%s\n",
        SimdLevelName(WidestSimdLevel()), cores, children ? "" : " (one process: cumulative)");
    std::printf(
        "note-samples/s = analysed notes x wave samples / seconds (one pass's measuring work,\n"
        "the same for every path; the reference measures it twice, the fast path once)\n");
    std::printf("load average at start: %s (%u hardware threads)\n\n", LoadAverage().c_str(),
                std::thread::hardware_concurrency());
    std::printf("%-7s %-6s %-6s %-13s %9s %10s %14s %9s %8s\n", "wave", "rate", "notes", "path",
                "seconds", "audio s/s", "note-samples/s", "peak MB", "x ref");

    for (const BenchWave& w : waves) {
        // Rate and length are both in the name, since two of the waves share the label 10 min.
        const std::filesystem::path wave =
            dir / ("wave-" + std::to_string(w.rate) + "-" + std::to_string(w.seconds) + ".wav");
        if (!WriteWave(wave, w.rate, w.seconds)) {
            std::fprintf(stderr, "cannot write %s\n", wave.string().c_str());
            return 1;
        }
        const double samples = static_cast<double>(w.rate) * w.seconds;
        for (auto [first, last] : ranges) {
            struct Config {
                const char* name;
                bool fast;
                int threads;
            };
            // The reference has to come first: its time is the divisor of the last column for the
            // two fast rows after it, and its own row shows 1.0.
            const Config configs[] = {{"reference", false, 1},
                                      {"fast 1 thread", true, 1},
                                      {"fast all cores", true, cores}};
            double referenceSeconds = 0.0;
            for (const Config& c : configs) {
                const std::string midi = (dir / "out.mid").string();
                Measurement m;
#if defined(SORVANEL_BENCH_CHILDREN)
                // The else belongs to the call after the #endif. Without child support the whole
                // condition drops out and that call stands alone.
                if (children)
                    m = MeasureInChild(self, wave.string(), midi, c.fast, c.threads, first, last);
                else
#endif
                    m = Measure(wave.string(), midi, c.fast, c.threads, first, last);
                if (!c.fast) referenceSeconds = m.seconds;
                const double notes = last - first + 1;
                char range[16];
                std::snprintf(range, sizeof range, "%d-%d", first, last);
                // An hour at 11025 Hz is 39,690,000 samples, so 45 notes make about 1.79 billion
                // note-samples. The peak is turned from KiB into MiB, and a result other than 1
                // marks the row as failed.
                std::printf("%-7s %-6u %-6s %-13s %9.3f %10.0f %14.3g %9.1f %8.1f%s\n", w.name,
                            w.rate, range, c.name, m.seconds, w.seconds / m.seconds,
                            notes * samples / m.seconds, static_cast<double>(m.peakKb) / 1024.0,
                            referenceSeconds / m.seconds, m.result == 1 ? "" : "  (run failed)");
                // Shows each row as soon as its run ends, also when the output goes to a file or a
                // pipe.
                std::fflush(stdout);
            }
        }
        // Deleted once its last configuration has run, so one wave at a time takes up disk space;
        // the longest is nearly 40 MB.
        std::filesystem::remove(wave, ec);
    }
    // Takes the MIDI file too, which every configuration wrote over under the same name.
    std::filesystem::remove_all(dir, ec);
    std::printf("\nload average at end: %s\n", LoadAverage().c_str());
    return 0;
}
