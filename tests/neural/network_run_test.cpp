// The whole run's frames against the same network computed window by window
// on one thread from the input resampled in one piece: bit for bit, over a
// table of rates, lengths and thread counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "neural/network.h"
#include "neural/network_run.h"
#include "neural/resampler.h"
#include "tests/support/neural_fixture.h"

namespace sorvanel::neural {
namespace {

struct Frames {
    std::vector<std::int64_t> positions;
    std::vector<float> note, onset;
    std::uint64_t modelSamples = 0;
};

class RecordingSink final : public FrameSink {
public:
    explicit RecordingSink(Frames& frames) : frames_(frames) {}
    void Frame(std::int64_t position, const float* note, const float* onset, const float*) override
    {
        frames_.positions.push_back(position);
        frames_.note.insert(frames_.note.end(), note, note + kKeyCount);
        frames_.onset.insert(frames_.onset.end(), onset, onset + kKeyCount);
    }

private:
    Frames& frames_;
};

// Hands out samples in blocks of varying size, as a decoder does.
// Past the end it refuses to seek, or (`pastEnd`) seeks and reads nothing,
// as a file of plain samples whose header promises more does.
class UnevenReader final : public SampleReader {
public:
    explicit UnevenReader(const std::vector<float>& samples, bool pastEnd = false)
        : samples_(samples), pastEnd_(pastEnd)
    {
    }
    bool Seek(std::uint64_t position) override
    {
        if (position > samples_.size() && !pastEnd_) return false;
        next_ = static_cast<std::size_t>(std::min<std::uint64_t>(position, samples_.size()));
        return true;
    }
    std::size_t Read(float* out, std::size_t count) override
    {
        const std::size_t n =
            std::min({count, samples_.size() - next_, std::size_t{1000} + (calls_++ % 7) * 997});
        std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(next_), n, out);
        next_ += n;
        return n;
    }

private:
    const std::vector<float>& samples_;
    bool pastEnd_;
    std::size_t next_ = 0;
    std::size_t calls_ = 0;
};

class UnevenSource final : public SampleSource {
public:
    // `claimed`: the length it says it has, as a damaged header may;
    // `pastEnd`: its readers seek past the end (see UnevenReader).
    UnevenSource(const std::vector<float>& samples, int rate,
                 std::optional<std::uint64_t> claimed = std::nullopt, bool pastEnd = false)
        : samples_(samples),
          rate_(rate),
          claimed_(claimed.value_or(samples.size())),
          pastEnd_(pastEnd),
          reader_(samples)
    {
    }
    int SampleRate() const override { return rate_; }
    std::optional<std::uint64_t> Length() const override { return claimed_; }
    std::size_t Read(float* out, std::size_t count) override { return reader_.Read(out, count); }
    std::unique_ptr<SampleReader> NewReader() const override
    {
        return std::make_unique<UnevenReader>(samples_, pastEnd_);
    }

private:
    const std::vector<float>& samples_;
    int rate_;
    std::uint64_t claimed_;
    bool pastEnd_;
    UnevenReader reader_;
};

// The frames as the run defines them, the slow way: the whole input
// resampled at once, behind the leading zeros, cut window by window.
Frames Expected(const Network& network, const std::vector<float>& input, int rate)
{
    std::vector<float> stream(kLeadingZeros, 0.0f);
    Resampler resampler;
    std::string error;
    EXPECT_TRUE(resampler.Open(rate, kModelSampleRate, error)) << error;
    EXPECT_TRUE(resampler.Process(input.data(), input.size(), false, stream, error)) << error;
    EXPECT_TRUE(resampler.Process(nullptr, 0, true, stream, error)) << error;
    const std::int64_t length = static_cast<std::int64_t>(stream.size()) - kLeadingZeros;

    Frames frames;
    frames.modelSamples = static_cast<std::uint64_t>(length);
    WindowEvaluator evaluator(network);
    std::vector<float> window(kWindowSamples);
    std::vector<float> note(kKeptFrames * kKeyCount), onset(kKeptFrames * kKeyCount);
    for (std::int64_t start = 0; start < length; start += kWindowStep) {
        for (int i = 0; i < kWindowSamples; ++i) {
            const std::int64_t at = start + i;
            window[i] = at < static_cast<std::int64_t>(stream.size()) ? stream[at] : 0.0f;
        }
        evaluator.Evaluate(window.data(), note.data(), onset.data(), nullptr);
        for (int k = 0; k < kKeptFrames && start + k * kHopSamples < length; ++k) {
            frames.positions.push_back(start + k * kHopSamples);
            frames.note.insert(frames.note.end(), note.begin() + k * kKeyCount,
                               note.begin() + (k + 1) * kKeyCount);
            frames.onset.insert(frames.onset.end(), onset.begin() + k * kKeyCount,
                                onset.begin() + (k + 1) * kKeyCount);
        }
    }
    return frames;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

TEST(NetworkRun, GivesTheSameBitsAsOneThreadOverRatesLengthsAndThreads)
{
    SORVANEL_NEED_MODEL(model);
    const Network network(model, SimdLevel::Best);
    // The longer ones span several restart points of their rates' grids
    // (48,000 Hz: one every 2.7 s) for the workers' own resampling.
    const struct {
        int rate;
        double seconds;
    } inputs[] = {
        {22050, 0.0}, {8000, 0.01},  {11025, 1.5}, {22050, 1.64}, {44100, 3.9},
        {48000, 5.0}, {11025, 12.0}, {96000, 2.5}, {48000, 9.3},  {44100, 6.1},
    };
    for (const auto& in : inputs) {
        std::vector<float> signal = testing::FixtureSignal(in.rate, true);
        const std::size_t length = static_cast<std::size_t>(in.seconds * in.rate);
        std::vector<float> input(length);
        for (std::size_t i = 0; i < length; ++i) input[i] = signal[i % signal.size()];
        const Frames expected = Expected(network, input, in.rate);
        for (const auto& [threads, side] :
             {std::pair{1, InputSide::Stream}, std::pair{5, InputSide::Stream},
              std::pair{1, InputSide::Windows}, std::pair{2, InputSide::Windows},
              std::pair{5, InputSide::Windows}}) {
            UnevenSource source(input, in.rate);
            Frames got;
            RecordingSink sink(got);
            NetworkRunOptions options;
            options.threads = threads;
            options.input = side;
            const NetworkRunResult run = RunNetwork(network, source, options, sink, {});
            const std::string what =
                std::to_string(in.rate) + " Hz, " + std::to_string(in.seconds) + " s, " +
                std::to_string(threads) + " threads, " +
                (side == InputSide::Stream ? "one stream" : "each worker's own windows");
            ASSERT_TRUE(run.Ok()) << what << ": " << run.message;
            EXPECT_EQ(run.inputSamples, length) << what;
            EXPECT_EQ(run.modelSamples, expected.modelSamples) << what;
            EXPECT_EQ(got.positions, expected.positions) << what;
            EXPECT_TRUE(SameBits(got.note, expected.note)) << what << ": note activations differ";
            EXPECT_TRUE(SameBits(got.onset, expected.onset))
                << what << ": onset activations differ";
        }
    }
}

NetworkRunResult RunOnWorkersWindows(const Network& network, SampleSource& source, int threads,
                                     Frames& got)
{
    RecordingSink sink(got);
    NetworkRunOptions options;
    options.threads = threads;
    options.input = InputSide::Windows;
    return RunNetwork(network, source, options, sink, {});
}

// A length that the input does not hold, either way: each worker's own
// windows still end where the input ends, as the stream does.
TEST(NetworkRun, ALengthThatTheInputDoesNotHoldGivesTheStreamsFrames)
{
    SORVANEL_NEED_MODEL(model);
    const Network network(model, SimdLevel::Best);
    std::vector<float> signal = testing::FixtureSignal(44100, true);
    std::vector<float> input(static_cast<std::size_t>(7.3 * 44100));
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = signal[i % signal.size()];
    const Frames expected = Expected(network, input, 44100);
    for (const auto& [claimed, pastEnd] :
         {std::pair{input.size() * 3, false}, std::pair{input.size() * 3, true},
          std::pair{input.size() / 3, false}, std::pair{std::size_t{1}, false}}) {
        UnevenSource source(input, 44100, claimed, pastEnd);
        Frames got;
        const NetworkRunResult run = RunOnWorkersWindows(network, source, 4, got);
        ASSERT_TRUE(run.Ok()) << run.message;
        EXPECT_EQ(run.inputSamples, input.size()) << "claimed " << claimed;
        EXPECT_EQ(got.positions, expected.positions) << "claimed " << claimed;
        EXPECT_TRUE(SameBits(got.note, expected.note)) << "claimed " << claimed;
    }
}

// A reader that cannot seek past the input's first 30 s: the run fails with
// that reason instead of handing on frames of a wrong window.
TEST(NetworkRun, AWorkerThatCannotReadItsWindowFailsTheRun)
{
    SORVANEL_NEED_MODEL(model);
    const Network network(model, SimdLevel::Best);
    class StuckReader final : public SampleReader {
    public:
        bool Seek(std::uint64_t position) override { return position < 44100 * 30; }
        std::size_t Read(float* out, std::size_t count) override
        {
            std::fill_n(out, count, 0.01f);
            return count;
        }
    };
    class StuckSource final : public SampleSource {
    public:
        int SampleRate() const override { return 44100; }
        std::optional<std::uint64_t> Length() const override { return 44100 * 200; }
        std::size_t Read(float* out, std::size_t count) override
        {
            std::fill_n(out, count, 0.01f);
            return count;
        }
        std::unique_ptr<SampleReader> NewReader() const override
        {
            return std::make_unique<StuckReader>();
        }
    } source;
    Frames got;
    const NetworkRunResult run = RunOnWorkersWindows(network, source, 3, got);
    EXPECT_EQ(run.error, RunError::Resampler);
    EXPECT_EQ(run.message, "the input cannot be read again from a point inside it");
    EXPECT_FALSE(got.positions.empty());
    // The last window read from before 30 s ends less than a window later.
    EXPECT_LT(got.positions.back(), 22050 * 32);
}

}  // namespace
}  // namespace sorvanel::neural
