// Times whole neural transcriptions (model load, resampling, front end,
// network, note decoding) of synthesized inputs: 8-bit mono, 11,025 Hz as
// the program records (or --rate), 10 minutes and one hour long, and
// prints where the network's run spent its time.
//
//   sorvanel-neural-bench                 10 minutes on one thread and on all
//                                         cores, one hour on all cores
//   sorvanel-neural-bench --full          and one hour on one thread
//   sorvanel-neural-bench --threads N     "all cores" means N threads
//   sorvanel-neural-bench --rate HZ       the inputs' sample rate
//   sorvanel-neural-bench --model DIR     (default: the build's model)
//   sorvanel-neural-bench --child ...     one measurement (used by the table)
//
// Each measurement runs in a child process, so that its peak resident
// memory (VmHWM) is its own. Figures are wall-clock seconds of one run.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "neural/model.h"
#include "neural/transcriber.h"
#include "platform/instruction_set.h"

namespace {

using namespace sorvanel::neural;

constexpr int kLoopSeconds = 60;

// A minute of music rendered once: two to four voices of harmonic notes
// with decaying envelopes over the piano's range, quantised to 8 bits; the
// source plays it over and over for as long as asked.
std::vector<float> RenderLoop(int rate)
{
    const std::size_t n = static_cast<std::size_t>(rate) * kLoopSeconds;
    std::vector<double> mix(n, 0.0);
    std::uint32_t state = 2024;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / 16777216.0;
    };
    constexpr double kPi = 3.14159265358979323846;
    for (double t = 0.0; t < kLoopSeconds - 2.0; t += 0.15 + 0.35 * next()) {
        const int voices = 1 + static_cast<int>(next() * 3.0);
        for (int v = 0; v < voices; ++v) {
            const int key = 36 + static_cast<int>(next() * 56.0);
            const double length = 0.3 + 1.2 * next();
            const double amplitude = 0.05 + 0.1 * next();
            const double f = 440.0 * std::pow(2.0, (key - 69) / 12.0);
            const std::size_t first = static_cast<std::size_t>(t * rate);
            const std::size_t count = static_cast<std::size_t>(length * rate);
            for (int h = 1; h <= 5 && f * h < rate / 2.0; ++h) {
                const double w = 2.0 * kPi * f * h / rate;
                for (std::size_t i = 0; i < count && first + i < n; ++i) {
                    const double env = std::exp(-3.0 * static_cast<double>(i) / rate) *
                                       std::min(1.0, static_cast<double>(count - i) / 200.0);
                    mix[first + i] += amplitude / h * env * std::sin(w * static_cast<double>(i));
                }
            }
        }
    }
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const long q = std::clamp(std::lround(mix[i] * 127.0), -128l, 127l);
        out[i] = static_cast<float>(q) / 128.0f;
    }
    return out;
}

// A loop repeated to a length, read in order or from anywhere (as a file of
// plain samples is).
class LoopReader final : public SampleReader {
public:
    LoopReader(const std::vector<float>& loop, std::uint64_t length) : loop_(loop), length_(length)
    {
    }
    bool Seek(std::uint64_t position) override
    {
        if (position > length_) return false;
        next_ = position;
        return true;
    }
    std::size_t Read(float* out, std::size_t count) override
    {
        std::size_t done = 0;
        while (done < count && next_ < length_) {
            const std::size_t at = static_cast<std::size_t>(next_ % loop_.size());
            const std::size_t n = std::min(
                {count - done, loop_.size() - at, static_cast<std::size_t>(length_ - next_)});
            std::copy_n(loop_.begin() + static_cast<std::ptrdiff_t>(at), n, out + done);
            done += n;
            next_ += n;
        }
        return done;
    }

private:
    const std::vector<float>& loop_;
    std::uint64_t length_;
    std::uint64_t next_ = 0;
};

class LoopSource final : public SampleSource {
public:
    LoopSource(std::vector<float> loop, int rate, std::uint64_t length)
        : loop_(std::move(loop)), rate_(rate), length_(length), reader_(loop_, length)
    {
    }
    int SampleRate() const override { return rate_; }
    std::optional<std::uint64_t> Length() const override { return length_; }
    std::size_t Read(float* out, std::size_t count) override { return reader_.Read(out, count); }
    std::unique_ptr<SampleReader> NewReader() const override
    {
        return std::make_unique<LoopReader>(loop_, length_);
    }

private:
    std::vector<float> loop_;
    int rate_;
    std::uint64_t length_;
    LoopReader reader_;
};

double PeakMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0.0;
}

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// One measurement; prints "seconds cpu peak notes threads level" and the
// run's stages: wall, read, resample, window cuts, waits for input, network
// (all workers), decoder.
int Child(const std::string& modelDir, int seconds, int threads, int rate)
{
    LoopSource source(RenderLoop(rate), rate, static_cast<std::uint64_t>(seconds) * rate);
    const double cpuBefore = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const ModelLoad load = LoadModelFromDirectory(modelDir);
    if (!load.Ok()) {
        std::fprintf(stderr, "%s\n", load.message.c_str());
        return 1;
    }
    TranscribeOptions options;
    options.threads = threads;
    const Transcription t =
        Transcribe(load.model, source, options, [](std::int64_t) { return false; });
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!t.Ok()) {
        std::fprintf(stderr, "%s\n", t.message.c_str());
        return 1;
    }
    std::size_t notes = 0;
    for (const NoteEvent& e : t.events) notes += e.kind == EventKind::On;
    const Network network(load.model, options.simdLevel);
    const RunTimings& s = t.timings;
    std::printf("%.4f %.4f %.1f %zu %d %s %.4f %.4f %.4f %.4f %.4f %.4f %.4f\n", wall,
                CpuSeconds() - cpuBefore, PeakMiB(), notes, threads,
                sorvanel::SimdLevelName(network.Level()), s.wallSeconds, s.readSeconds,
                s.resampleSeconds, s.windowSeconds, s.inputWaitSeconds, s.networkSeconds,
                s.deliverSeconds);
    return 0;
}

struct Row {
    int seconds;
    int threads;
};

}  // namespace

int main(int argc, char** argv)
{
    std::string modelDir = DefaultModelDirectory(argv[0]).string();
    int allThreads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    bool full = false;
    int rate = 11025;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--child" && i + 3 < argc) {
            for (int j = i + 4; j + 1 < argc; ++j)
                if (std::string(argv[j]) == "--model") modelDir = argv[j + 1];
            return Child(modelDir, std::atoi(argv[i + 1]), std::atoi(argv[i + 2]),
                         std::atoi(argv[i + 3]));
        }
        if (a == "--full")
            full = true;
        else if (a == "--threads" && i + 1 < argc)
            allThreads = std::max(1, std::atoi(argv[++i]));
        else if (a == "--model" && i + 1 < argc)
            modelDir = argv[++i];
        else if (a == "--rate" && i + 1 < argc)
            rate = std::max(1000, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr,
                         "usage: sorvanel-neural-bench [--full] [--threads N] [--rate HZ] "
                         "[--model DIR]\n");
            return 2;
        }
    }
    std::vector<Row> rows = {{600, 1}, {600, allThreads}, {3600, allThreads}};
    if (full) rows.push_back({3600, 1});

    std::printf("Neural transcription of synthesized 8-bit %d Hz mono inputs (model: %s)\n\n", rate,
                modelDir.c_str());
    std::printf(
        "| input | threads | kernels | seconds | x real time | CPU seconds | peak MiB | notes |\n");
    std::printf("| --- | ---: | --- | ---: | ---: | ---: | ---: | ---: |\n");
    std::vector<std::string> stages;
    for (const Row& row : rows) {
        std::fflush(stdout);
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return 1;
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(pipeFds[1], STDOUT_FILENO);
            close(pipeFds[0]);
            const std::string seconds = std::to_string(row.seconds);
            const std::string threads = std::to_string(row.threads);
            const std::string hz = std::to_string(rate);
            execl("/proc/self/exe", argv[0], "--child", seconds.c_str(), threads.c_str(),
                  hz.c_str(), "--model", modelDir.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeFds[1]);
        char buffer[256] = {};
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer - 1);
        close(pipeFds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        double wall = 0, cpu = 0, peak = 0;
        std::size_t notes = 0;
        int threads = 0;
        char level[32] = {};
        double st[7] = {};
        if (got <= 0 || std::sscanf(buffer, "%lf %lf %lf %zu %d %31s %lf %lf %lf %lf %lf %lf %lf",
                                    &wall, &cpu, &peak, &notes, &threads, level, &st[0], &st[1],
                                    &st[2], &st[3], &st[4], &st[5], &st[6]) != 13) {
            std::printf("| %d min | %d | - | failed | | | | |\n", row.seconds / 60, row.threads);
            continue;
        }
        std::printf("| %d min | %d | %s | %.2f | %.0f | %.2f | %.0f | %zu |\n", row.seconds / 60,
                    threads, level, wall, row.seconds / wall, cpu, peak, notes);
        char line[256];
        std::snprintf(
            line, sizeof line,
            "| %d min | %d | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f (%.3f each) | %.3f |",
            row.seconds / 60, threads, st[0], st[1], st[2], st[3], st[4], st[5],
            st[5] / std::max(1, threads), st[6]);
        stages.emplace_back(line);
    }
    // Where a run's time goes: read and resample run on threads of their
    // own, windows and the decoder on the caller's thread, the network on
    // the workers.
    std::printf(
        "\nStages of the network's run (seconds; the network's are all workers' added)\n\n");
    std::printf(
        "| input | threads | run | read | resample | windows | input waits | network | "
        "decoder |\n");
    std::printf("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |\n");
    for (const std::string& line : stages) std::printf("%s\n", line.c_str());
    return 0;
}
