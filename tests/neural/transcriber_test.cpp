// The whole neural analysis: the notes of a known input at their times and
// keys, from 22,050 Hz floats and from an 8-bit 11,025 Hz recording; inputs
// with nothing to find; progress and the stop request during a run.
#include "neural/transcriber.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/neural_fixture.h"

namespace sorvanel::neural {
namespace {

constexpr double kOnsetTolerance = 0.05;  // seconds, as the evaluation scores

// Every On has its Off later on its key, nothing overlaps on a key, the
// events are in time order and keys and velocities are in range.
::testing::AssertionResult WellFormed(const std::vector<NoteEvent>& events, std::int64_t end)
{
    std::map<int, bool> on;
    std::int64_t last = 0;
    for (const NoteEvent& e : events) {
        if (e.position < last)
            return ::testing::AssertionFailure() << "out of order at " << e.position;
        last = e.position;
        if (e.key < kFirstKey || e.key > kLastKey)
            return ::testing::AssertionFailure() << "key " << e.key;
        if (e.position > end)
            return ::testing::AssertionFailure() << "event past the end at " << e.position;
        if (e.kind == EventKind::On) {
            if (on[e.key]) return ::testing::AssertionFailure() << "key " << e.key << " on twice";
            if (e.velocity < 1 || e.velocity > 127)
                return ::testing::AssertionFailure() << "velocity " << e.velocity;
            on[e.key] = true;
        } else if (e.kind == EventKind::Off) {
            if (!on[e.key])
                return ::testing::AssertionFailure() << "key " << e.key << " off while off";
            on[e.key] = false;
        } else if (!on[e.key]) {
            return ::testing::AssertionFailure() << "pressure on key " << e.key << " while off";
        }
    }
    for (const auto& [key, isOn] : on)
        if (isOn) return ::testing::AssertionFailure() << "key " << key << " never off";
    return ::testing::AssertionSuccess();
}

TranscribeOptions TwoThreads()
{
    TranscribeOptions options;
    options.threads = 2;
    return options;
}

TEST(Transcriber, FindsTheKnownNotesAtTheirTimesFromEitherInput)
{
    SORVANEL_NEED_MODEL(model);
    const struct {
        const char* name;
        int rate;
        bool eightBits;
    } inputs[] = {{"22,050 Hz floats", 22050, false},
                  {"an 8-bit 11,025 Hz recording", 11025, true}};
    for (const auto& input : inputs) {
        const std::vector<float> signal = testing::FixtureSignal(input.rate, input.eightBits);
        MemorySampleSource source(signal, input.rate);
        TranscribeOptions options = TwoThreads();
        options.keepActivations = true;
        const Transcription t = Transcribe(model, source, options, {});
        ASSERT_TRUE(t.Ok()) << t.message;
        EXPECT_TRUE(WellFormed(t.events, t.endPosition)) << input.name;
        EXPECT_EQ(t.inputSamples, signal.size());
        std::vector<NoteEvent> ons;
        for (const NoteEvent& e : t.events)
            if (e.kind == EventKind::On) ons.push_back(e);
        for (const testing::FixtureNote& n : testing::kFixtureNotes) {
            const bool found = std::any_of(ons.begin(), ons.end(), [&](const NoteEvent& e) {
                return e.key == n.key && std::fabs(e.position / double(kModelSampleRate) -
                                                   n.start) <= kOnsetTolerance;
            });
            EXPECT_TRUE(found) << input.name << ": key " << n.key << " at " << n.start << " s";
        }
        // The network also strikes key 60 again where the chord enters and
        // hears key 33's octave, and the rise of key 33's second octave
        // (with no onset peak) starts a note by the weak-onset rule: three
        // notes more at most.
        EXPECT_LE(ons.size(), std::size(testing::kFixtureNotes) + 3)
            << input.name << ": notes that are not there";

        // The 8-bit picture: one row of 88 per frame, frames 256 samples apart
        // within a window, up to the input's end.
        ASSERT_FALSE(t.framePositions.empty());
        EXPECT_EQ(t.noteActivations.size(), t.framePositions.size() * kKeyCount);
        EXPECT_EQ(t.framePositions[1] - t.framePositions[0], kHopSamples);
        EXPECT_LT(t.framePositions.back(), t.endPosition);
        // Key 60 sounds from 0.1 s to 0.9 s.
        const std::size_t frame = static_cast<std::size_t>(0.5 * kModelSampleRate / kHopSamples);
        EXPECT_GT(t.noteActivations[frame * kKeyCount + (60 - kFirstKey)], 128) << input.name;
    }
}

// A sample source that holds nothing itself: a signal made on the fly.
class GeneratedSource final : public SampleSource {
public:
    GeneratedSource(int rate, std::uint64_t length, std::function<float(std::uint64_t)> sample,
                    bool knownLength = true)
        : rate_(rate), length_(length), sample_(std::move(sample)), known_(knownLength)
    {
    }
    int SampleRate() const override { return rate_; }
    std::optional<std::uint64_t> Length() const override
    {
        return known_ ? std::optional<std::uint64_t>(length_) : std::nullopt;
    }
    std::size_t Read(float* out, std::size_t count) override
    {
        std::size_t n = 0;
        for (; n < count && next_ < length_; ++n) out[n] = sample_(next_++);
        return n;
    }
    // Readers that seek when the length is known (as a file of plain
    // samples has), for the workers' own windows.
    std::unique_ptr<SampleReader> NewReader() const override
    {
        if (!known_) return nullptr;
        return std::make_unique<Reader>(*this);
    }

private:
    class Reader final : public SampleReader {
    public:
        explicit Reader(const GeneratedSource& source) : source_(source) {}
        bool Seek(std::uint64_t position) override
        {
            next_ = position;
            return position <= source_.length_;
        }
        std::size_t Read(float* out, std::size_t count) override
        {
            std::size_t n = 0;
            for (; n < count && next_ < source_.length_; ++n) out[n] = source_.sample_(next_++);
            return n;
        }

    private:
        const GeneratedSource& source_;
        std::uint64_t next_ = 0;
    };

    int rate_;
    std::uint64_t length_;
    std::function<float(std::uint64_t)> sample_;
    bool known_;
    std::uint64_t next_ = 0;
};

// The network answers even digital silence (each window is scaled to its
// own range); the picture's activations are 0 there, and the notes are
// those of a run without a picture.
TEST(Transcriber, ThePictureOfDigitalSilenceIsSilent)
{
    SORVANEL_NEED_MODEL(model);
    constexpr double kPi = 3.14159265358979323846;
    GeneratedSource source(22050, 4 * 22050, [](std::uint64_t i) {
        return i < 22050 ? 0.5f * static_cast<float>(std::sin(2.0 * kPi * 440.0 * i / 22050.0))
                         : 0.0f;
    });
    TranscribeOptions options = TwoThreads();
    options.keepActivations = true;
    const Transcription pictured = Transcribe(model, source, options, {});
    ASSERT_TRUE(pictured.Ok()) << pictured.message;
    ASSERT_EQ(pictured.noteActivations.size(), pictured.framePositions.size() * kKeyCount);
    int loudInSilence = 0;
    int silentFrames = 0;
    bool soundShows = false;
    for (std::size_t f = 0; f < pictured.framePositions.size(); ++f) {
        const auto first =
            pictured.noteActivations.begin() + static_cast<std::ptrdiff_t>(f) * kKeyCount;
        const int loudest = *std::max_element(first, first + kKeyCount);
        // A hop and more past the tone's end.
        if (pictured.framePositions[f] > 22050 + 2 * kHopSamples) {
            ++silentFrames;
            if (loudest > 0) ++loudInSilence;
        } else if (loudest > 100) {
            soundShows = true;
        }
    }
    EXPECT_GT(silentFrames, 200);
    EXPECT_EQ(loudInSilence, 0);
    EXPECT_TRUE(soundShows);
    GeneratedSource again(22050, 4 * 22050, [](std::uint64_t i) {
        return i < 22050 ? 0.5f * static_cast<float>(std::sin(2.0 * kPi * 440.0 * i / 22050.0))
                         : 0.0f;
    });
    const Transcription plain = Transcribe(model, again, TwoThreads(), {});
    EXPECT_EQ(plain.events, pictured.events);
}

TEST(Transcriber, GivesNothingOrWellFormedNotesForInputsWithoutMusic)
{
    SORVANEL_NEED_MODEL(model);
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    const auto noise = [](std::uint64_t i) {
        const std::uint32_t x = static_cast<std::uint32_t>(i) * 2654435761u;
        return (static_cast<float>(x >> 8) / 16777216.0f - 0.5f) * 0.02f;
    };
    const struct {
        const char* name;
        int rate;
        std::uint64_t length;
        std::function<float(std::uint64_t)> sample;
        bool empty;  // no notes at all
    } cases[] = {
        {"no samples", 22050, 0, [](std::uint64_t) { return 0.0f; }, true},
        {"fewer samples than a frame", 44100, 100, noise, true},
        {"silence", 11025, 5 * 11025, [](std::uint64_t) { return 0.0f; }, true},
        {"a quiet noise", 22050, 5 * 22050, noise, true},
        {"a clipped square wave", 11025, 5 * 11025,
         [](std::uint64_t i) { return (i / 50) % 2 ? 1.0f : -1.0f; }, false},
        {"samples far out of range", 8000, 3 * 8000,
         [](std::uint64_t i) { return i % 3 == 0 ? 1e30f : -1e30f; }, false},
        {"silence with samples that are not numbers", 22050, 3 * 22050,
         [&](std::uint64_t i) {
             return i % 1000 == 0   ? std::numeric_limits<float>::quiet_NaN()
                    : i % 1001 == 0 ? kInfinity
                                    : 0.0f;
         },
         true},
    };
    for (const auto& c : cases) {
        GeneratedSource source(c.rate, c.length, c.sample);
        const Transcription t = Transcribe(model, source, TwoThreads(), {});
        ASSERT_TRUE(t.Ok()) << c.name << ": " << t.message;
        EXPECT_TRUE(WellFormed(t.events, t.endPosition)) << c.name;
        if (c.empty) {
            EXPECT_TRUE(t.events.empty()) << c.name << ": " << t.events.size() << " events";
        }
        EXPECT_EQ(t.inputSamples, c.length) << c.name;
        EXPECT_NEAR(static_cast<double>(t.endPosition),
                    static_cast<double>(c.length) * kModelSampleRate / c.rate, kHopSamples)
            << c.name;
    }

    GeneratedSource rateless(0, 100, noise);
    const Transcription t = Transcribe(model, rateless, TwoThreads(), {});
    EXPECT_EQ(t.error, RunError::BadSampleRate);
    EXPECT_FALSE(t.message.empty());
    GeneratedSource some(22050, 100, noise);
    const Transcription none = Transcribe(Model{}, some, TwoThreads(), {});
    EXPECT_EQ(none.error, RunError::NoModel);
    EXPECT_FALSE(none.message.empty());
}

TEST(Transcriber, PollsProgressAndStopsWithTheNotesFoundSoFarEnded)
{
    SORVANEL_NEED_MODEL(model);
    // Twenty minutes of the fixture's notes over and over.
    const std::vector<float> piece = testing::FixtureSignal();
    const std::uint64_t length = 20ull * 60 * kModelSampleRate;
    const auto sample = [&piece](std::uint64_t i) { return piece[i % piece.size()]; };
    using Clock = std::chrono::steady_clock;

    // Known lengths with either input side: one stream, or each worker's own.
    for (const auto& [knownLength, side] :
         {std::pair{true, InputSide::Stream}, std::pair{true, InputSide::Windows},
          std::pair{false, InputSide::Auto}}) {
        GeneratedSource source(kModelSampleRate, length, sample, knownLength);
        std::vector<std::int64_t> left;
        std::vector<Clock::time_point> calls;
        const Clock::time_point start = Clock::now();
        TranscribeOptions options = TwoThreads();
        options.input = side;
        const Transcription t = Transcribe(model, source, options, [&](std::int64_t samplesLeft) {
            left.push_back(samplesLeft);
            calls.push_back(Clock::now());
            // Stop at the third report.
            return calls.size() >= 3;
        });
        ASSERT_TRUE(t.Ok()) << t.message;
        EXPECT_TRUE(t.stopped);
        EXPECT_LT(t.endPosition, static_cast<std::int64_t>(length) / 2) << "the stop came late";
        EXPECT_EQ(calls.size(), 3u) << "reports after the stop";
        EXPECT_FALSE(t.events.empty());
        EXPECT_TRUE(WellFormed(t.events, t.endPosition));
        for (std::size_t i = 1; i < left.size(); ++i) {
            if (knownLength) {
                EXPECT_LE(left[i], left[i - 1]);
            } else {
                EXPECT_EQ(left[i], -1);
            }
        }
        // The run polls every 40 ms; the bound leaves room for a loaded machine.
        Clock::time_point previous = start;
        for (const Clock::time_point& call : calls) {
            EXPECT_LT(call - previous, std::chrono::milliseconds(250));
            previous = call;
        }
    }

    // Left to itself, the run's last report says nothing is left.
    const std::vector<float> shortPiece = testing::FixtureSignal();
    MemorySampleSource source(shortPiece, kModelSampleRate);
    std::int64_t lastLeft = -2;
    const Transcription t = Transcribe(model, source, TwoThreads(), [&](std::int64_t samplesLeft) {
        lastLeft = samplesLeft;
        return false;
    });
    EXPECT_FALSE(t.stopped);
    EXPECT_EQ(lastLeft, 0);
}

}  // namespace
}  // namespace sorvanel::neural
