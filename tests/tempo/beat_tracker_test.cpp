// The beat tracker on envelopes and sounds made to order: steady tempi at
// both ends of the range, a sudden change, a metre shown by its accents, and
// what it must not find.
#include "tempo/beat_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>

#include "tempo/onset_envelope.h"

namespace sorvanel::tempo {
namespace {

constexpr double kFps = 86.0;

// Pulses at `beats` (seconds), each `accent(k)` high, over a little noise.
template <typename Accent>
OnsetEnvelope Pulses(const std::vector<double>& beats, double seconds, Accent accent)
{
    OnsetEnvelope e;
    e.framesPerSecond = kFps;
    e.values.assign(static_cast<std::size_t>(seconds * kFps), 0.0f);
    unsigned noise = 12345;
    for (float& v : e.values) {
        noise = noise * 1103515245u + 12345u;
        v = 0.05f * static_cast<float>((noise >> 16) & 0xFF) / 255.0f;
    }
    for (std::size_t k = 0; k < beats.size(); ++k) {
        const auto at = static_cast<std::size_t>(std::lround(beats[k] * kFps));
        if (at < e.values.size()) e.values[at] += static_cast<float>(accent(k));
        // A weak off-beat, as a subdivision gives.
        if (k + 1 < beats.size()) {
            const auto half =
                static_cast<std::size_t>(std::lround((beats[k] + beats[k + 1]) / 2 * kFps));
            if (half < e.values.size()) e.values[half] += 0.2f;
        }
    }
    return e;
}

std::vector<double> Steady(double bpm, double from, double to)
{
    std::vector<double> beats;
    for (double t = from; t < to; t += 60.0 / bpm) beats.push_back(t);
    return beats;
}

// The share of true beats with a found beat within 70 ms.
double Hits(const std::vector<double>& truth, const std::vector<double>& found)
{
    int hits = 0;
    for (const double t : truth)
        for (const double f : found)
            if (std::abs(f - t) <= 0.07) {
                ++hits;
                break;
            }
    return truth.empty() ? 0.0 : static_cast<double>(hits) / static_cast<double>(truth.size());
}

TEST(BeatTracker, FollowsSteadyAndChangingTempi)
{
    struct Case {
        const char* what;
        std::vector<double> beats;
        double bpm;  // the median expected
    };
    std::vector<double> change = Steady(90.0, 0.5, 15.0);
    for (const double t : Steady(135.0, change.back() + 60.0 / 135.0, 30.0)) change.push_back(t);
    const Case cases[] = {
        {"steady 72", Steady(72.0, 0.4, 30.0), 72.0},
        {"steady 118", Steady(118.0, 1.0, 30.0), 118.0},
        // Faster, a pulse of beats and weak off-beats is two starts a beat:
        // as like a piece at half the tempo in eighths, which the leaning
        // to the starts' rate takes.
        {"steady 144", Steady(144.0, 0.2, 30.0), 144.0},
        {"90 then 135 (more beats at 135)", change, 135.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BeatTrack track = TrackBeats(Pulses(c.beats, 31.0, [](std::size_t) { return 1.0; }));
        ASSERT_TRUE(track.Found());
        EXPECT_NEAR(track.medianBpm, c.bpm, c.bpm * 0.04);
        EXPECT_GT(Hits(c.beats, track.beats), 0.9);
        EXPECT_GT(Hits(track.beats, c.beats), 0.9);  // and nothing much besides
    }
}

TEST(BeatTracker, MetreFromTheAccents)
{
    struct Case {
        int perBar;
        std::size_t downbeat;  // the index of the first accented beat
    };
    for (const Case c : {Case{3, 1}, Case{4, 2}, Case{2, 0}}) {
        SCOPED_TRACE(c.perBar);
        const std::vector<double> beats = Steady(120.0, 0.5, 30.0);
        const BeatTrack track = TrackBeats(Pulses(beats, 31.0, [&](std::size_t k) {
            return (k + static_cast<std::size_t>(c.perBar) - c.downbeat) %
                               static_cast<std::size_t>(c.perBar) ==
                           0
                       ? 2.0
                       : 1.0;
        }));
        ASSERT_TRUE(track.Found());
        EXPECT_EQ(track.beatsPerBar, c.perBar);
        // The first downbeat found is a true downbeat.
        const double first = track.beats.at(static_cast<std::size_t>(track.firstDownbeat));
        const auto k = static_cast<std::size_t>(std::lround((first - 0.5) * 2.0));
        EXPECT_EQ((k + static_cast<std::size_t>(c.perBar) - c.downbeat) %
                      static_cast<std::size_t>(c.perBar),
                  0u);
    }
    // Even accents: no metre claimed.
    const BeatTrack even =
        TrackBeats(Pulses(Steady(120.0, 0.5, 30.0), 31.0, [](std::size_t) { return 1.0; }));
    EXPECT_EQ(even.beatsPerBar, 0);
}

// Even eighths whose off-beats start a little more strongly than the beats
// (a chord struck between bass notes) follow the off-beats on the envelope
// alone; the band levels, where the harmony changes on each beat, put the
// chain back on the beats.
TEST(BeatTracker, TheBeatIsWhereTheHarmonyChanges)
{
    const double bpm = 100.0;
    const std::vector<double> beats = Steady(bpm, 0.5, 29.5);
    std::vector<double> eighths;
    for (const double b : beats) {
        eighths.push_back(b);
        eighths.push_back(b + 30.0 / bpm);
    }
    OnsetEnvelope e = Pulses(eighths, 31.0, [](std::size_t k) { return k % 2 == 0 ? 1.0 : 1.15; });
    ASSERT_LT(Hits(beats, TrackBeats(e).beats), 0.1);

    // Two bands, one chord and then the other from beat to beat.
    e.bandCount = 2;
    e.bandLevels.resize(2 * e.values.size());
    for (std::size_t f = 0; f < e.values.size(); ++f) {
        const double t = e.SecondsOf(f);
        const auto chord =
            t < beats.front() ? 0 : static_cast<int>((t - beats.front()) * bpm / 60.0) % 2;
        e.bandLevels[2 * f] = chord == 0 ? 3.0f : 1.0f;
        e.bandLevels[2 * f + 1] = chord == 0 ? 1.0f : 3.0f;
    }
    const BeatTrack track = TrackBeats(e);
    EXPECT_NEAR(track.medianBpm, bpm, bpm * 0.04);
    EXPECT_GT(Hits(beats, track.beats), 0.9);
    EXPECT_GT(Hits(track.beats, beats), 0.9);
}

TEST(BeatTracker, NothingInSilenceOrTooShort)
{
    OnsetEnvelope silent;
    silent.framesPerSecond = kFps;
    silent.values.assign(static_cast<std::size_t>(20 * kFps), 0.0f);
    EXPECT_FALSE(TrackBeats(silent).Found());
    EXPECT_FALSE(
        TrackBeats(Pulses(Steady(120.0, 0.1, 2.0), 2.0, [](std::size_t) { return 1.0; })).Found());
    EXPECT_FALSE(TrackBeats(OnsetEnvelope{}).Found());
    // Noise: an envelope of random values has no pulse.
    OnsetEnvelope noise = silent;
    unsigned seed = 777;
    for (float& v : noise.values) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<float>((seed >> 16) & 0x7FFF) / 32767.0f;
    }
    EXPECT_FALSE(TrackBeats(noise).Found());
}

TEST(BeatTracker, ClicksInASoundAtBothRates)
{
    // A click of a decaying 1 kHz tone every 0.5 s, from 0.25 s.
    for (const int rate : {11025, 44100}) {
        SCOPED_TRACE(rate);
        std::vector<float> samples(static_cast<std::size_t>(rate) * 20, 0.0f);
        const std::vector<double> beats = Steady(120.0, 0.25, 19.5);
        for (const double b : beats) {
            const auto at = static_cast<std::size_t>(b * rate);
            for (std::size_t i = 0; i < static_cast<std::size_t>(rate / 20); ++i)
                samples[at + i] +=
                    static_cast<float>(0.5 * std::exp(-40.0 * i / rate) *
                                       std::sin(2.0 * std::numbers::pi * 1000.0 * i / rate));
        }
        const OnsetEnvelope e = SpectralFluxEnvelope(samples.data(), samples.size(), rate);
        EXPECT_NEAR(e.framesPerSecond, 86.1, 0.1);
        ASSERT_GT(e.bandCount, 0u);
        EXPECT_EQ(e.bandLevels.size(), e.bandCount * e.values.size());
        const BeatTrack track = TrackBeats(e);
        EXPECT_NEAR(track.medianBpm, 120.0, 2.0);
        EXPECT_GT(Hits(beats, track.beats), 0.95);
    }
}

// Threads share a long sound's flux frames and tempogram windows; each part
// starts from its neighbour's frame, so nothing may differ from one thread.
TEST(BeatTracker, ThreadsGiveTheSameEnvelopeAndBeats)
{
    const int rate = 11025;
    // Four and a half minutes of clicks whose pitch and spacing wander over
    // a little noise, so that no two frames are the same.
    std::vector<float> samples(static_cast<std::size_t>(rate) * 270, 0.0f);
    unsigned noise = 99;
    for (float& v : samples) {
        noise = noise * 1103515245u + 12345u;
        v = 0.01f * (static_cast<float>((noise >> 16) & 0xFF) / 255.0f - 0.5f);
    }
    double t = 0.3;
    for (int k = 0; t < 269.0; ++k) {
        const auto at = static_cast<std::size_t>(t * rate);
        const double hz = 400.0 + 60.0 * (k % 7);
        for (std::size_t i = 0; i < static_cast<std::size_t>(rate / 20); ++i)
            samples[at + i] += static_cast<float>(0.4 * std::exp(-30.0 * i / rate) *
                                                  std::sin(2.0 * std::numbers::pi * hz * i / rate));
        t += 60.0 / (100.0 + 20.0 * std::sin(t / 40.0));
    }
    const OnsetEnvelope one = SpectralFluxEnvelope(samples.data(), samples.size(), rate, 1);
    BeatOptions single;
    const BeatTrack beats = TrackBeats(one, single);
    ASSERT_TRUE(beats.Found());
    for (const unsigned threads : {2u, 3u, 4u, 16u}) {
        SCOPED_TRACE(threads);
        const OnsetEnvelope many =
            SpectralFluxEnvelope(samples.data(), samples.size(), rate, threads);
        EXPECT_EQ(many.values, one.values);
        EXPECT_EQ(many.bandLevels, one.bandLevels);
        BeatOptions shared;
        shared.threads = threads;
        const BeatTrack track = TrackBeats(many, shared);
        EXPECT_EQ(track.beats, beats.beats);
        EXPECT_EQ(track.beatsPerBar, beats.beatsPerBar);
    }
}

// Samples of a vector from any position, up to `readable` of them.
class VectorReader final : public SampleReaderAt {
public:
    VectorReader(const std::vector<float>& samples, std::size_t readable)
        : samples_(samples), readable_(readable)
    {
    }
    std::size_t ReadAt(std::uint64_t from, float* out, std::size_t count) override
    {
        const std::size_t n =
            from >= readable_ ? 0 : std::min<std::size_t>(count, readable_ - from);
        std::copy_n(samples_.begin() + static_cast<std::ptrdiff_t>(from), n, out);
        return n;
    }

private:
    const std::vector<float>& samples_;
    std::size_t readable_;
};

// The flux of a sound read a block at a time, its parts computed as their
// samples come, or read in parts at once from any position, is the flux of
// the whole: blocks that split the averaging's groups and the parts
// anywhere, a sound shorter than a part, one that ends inside a part; a
// sound that cannot be read to its end is left to the reading in order.
TEST(BeatTracker, StreamingAndSeekingFluxAreTheFluxOfTheWhole)
{
    const int rate = 22050;  // averaged four to one
    std::vector<float> samples(static_cast<std::size_t>(rate) * 75, 0.0f);
    unsigned noise = 7;
    for (float& v : samples) {
        noise = noise * 1103515245u + 12345u;
        v = 0.01f * (static_cast<float>((noise >> 16) & 0xFF) / 255.0f - 0.5f);
    }
    for (double t = 0.2; t < 74.0; t += 0.37) {
        const auto at = static_cast<std::size_t>(t * rate);
        for (std::size_t i = 0; i < static_cast<std::size_t>(rate / 20); ++i)
            samples[at + i] +=
                static_cast<float>(0.4 * std::exp(-30.0 * i / rate) *
                                   std::sin(2.0 * std::numbers::pi * 700.0 * i / rate));
    }
    struct Case {
        double seconds;
        std::size_t block;
        unsigned threads;
    };
    for (const Case c : {Case{75.0, 777, 1}, Case{75.0, 65536, 2}, Case{61.3, 5, 16},
                         Case{6.0, 1001, 4}, Case{0.01, 100, 2}}) {
        SCOPED_TRACE(testing::Message() << c.seconds << " s in blocks of " << c.block << ", "
                                        << c.threads << " threads");
        const auto count = static_cast<std::size_t>(c.seconds * rate);
        const OnsetEnvelope whole = SpectralFluxEnvelope(samples.data(), count, rate);
        StreamingFlux flux(rate, c.threads);
        for (std::size_t i = 0; i < count; i += c.block)
            flux.Push(samples.data() + i, std::min(c.block, count - i));
        const OnsetEnvelope streamed = flux.Finish();
        EXPECT_EQ(streamed.framesPerSecond, whole.framesPerSecond);
        EXPECT_EQ(streamed.startSeconds, whole.startSeconds);
        EXPECT_EQ(streamed.bandCount, whole.bandCount);
        EXPECT_EQ(streamed.values, whole.values);
        EXPECT_EQ(streamed.bandLevels, whole.bandLevels);

        const auto reader = [&samples, count] {
            return std::make_unique<VectorReader>(samples, count);
        };
        const std::optional<OnsetEnvelope> sought =
            SeekingFluxEnvelope(rate, count, reader, c.threads);
        ASSERT_TRUE(sought.has_value());
        EXPECT_EQ(sought->framesPerSecond, whole.framesPerSecond);
        EXPECT_EQ(sought->startSeconds, whole.startSeconds);
        EXPECT_EQ(sought->bandCount, whole.bandCount);
        EXPECT_EQ(sought->values, whole.values);
        EXPECT_EQ(sought->bandLevels, whole.bandLevels);
        if (count > static_cast<std::size_t>(rate)) {
            const auto cutShort = [&samples, count] {
                return std::make_unique<VectorReader>(samples, count - 1000);
            };
            EXPECT_FALSE(SeekingFluxEnvelope(rate, count, cutShort, c.threads).has_value());
        }
    }
}

}  // namespace
}  // namespace sorvanel::tempo
