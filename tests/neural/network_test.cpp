// The network against the npm package's own TensorFlow.js outputs for the
// same input (tools/neural/make_fixture.mjs), on every instruction set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "neural/network.h"
#include "neural/network_run.h"
#include "platform/instruction_set.h"
#include "tests/support/neural_fixture.h"

namespace sorvanel::neural {
namespace {

// The fixture stores each activation as round(value * 65535), so its own
// rounding (under 8e-6) is inside this.
constexpr double kTolerance = 1e-4;

// Values lie frame after frame: entry i of frame f is at f * width + i, with kKeyCount values a
// frame for note and onset and kContourBins for contour. `samples` is the length of the input
// these outputs were computed from, which the test compares with its own signal before trusting
// any value.
struct Fixture {
    std::uint32_t samples = 0;
    std::uint32_t frames = 0;
    std::vector<float> note, onset, contour;  // frame-major
};

// Layout, all numbers low byte first: an 8-byte tag, four 32-bit fields (samples, frames, keys,
// contour bins), then 16-bit values. A missing file reads as no bytes and is refused by the
// header's size check. On false, `f` may already hold the two counts, so the caller must not use
// it.
bool ReadFixture(Fixture& f)
{
    std::ifstream in(std::string(SORVANEL_TEST_DATA_DIR) + "/tfjs_outputs.bin", std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    constexpr std::size_t kHeader = 24;
    if (bytes.size() < kHeader || std::memcmp(bytes.data(), "SVNNFIX1", 8) != 0) return false;
    // Bytes are put together by hand, so the host's byte order does not matter: 01 02 00 00 gives
    // 1 + 2 * 256 = 513. Each byte is widened before its shift because a byte of 128 or more moved
    // up by 24 would not fit a signed int.
    const auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(bytes[at]) |
               static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
               static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
               static_cast<std::uint32_t>(bytes[at + 3]) << 24;
    };
    f.samples = u32(8);
    f.frames = u32(12);
    // The widths must be this build's own, since the size check and the reading loops below take
    // them from the constants and not from the file.
    if (u32(16) != kKeyCount || u32(20) != kContourBins) return false;
    const std::size_t perFrame = 2 * kKeyCount + kContourBins;
    // The size must match exactly, neither short nor long. `next` has no bounds check of its own
    // and relies on this.
    if (bytes.size() != kHeader + 2 * perFrame * f.frames) return false;
    std::size_t at = kHeader;
    // Undoes the 16-bit storage: 65535 becomes 1.0 and 32768 about 0.500008. Each call moves `at`
    // on by two bytes, so the calls must come in the file's order.
    const auto next = [&] {
        const float v = static_cast<float>(bytes[at] | bytes[at + 1] << 8) / 65535.0f;
        at += 2;
        return v;
    };
    // Within a frame the file holds all note values, then all onsets, then the contour. Swapping
    // these loops would still read every byte but put values in the wrong output.
    for (std::uint32_t frame = 0; frame < f.frames; ++frame) {
        for (int k = 0; k < kKeyCount; ++k) f.note.push_back(next());
        for (int k = 0; k < kKeyCount; ++k) f.onset.push_back(next());
        for (int b = 0; b < kContourBins; ++b) f.contour.push_back(next());
    }
    return true;
}

// Copies each frame into flat vectors with the fixture's layout, so that both sides can be
// compared by the same index once the run has ended.
class RecordingSink : public FrameSink {
public:
    void Frame(std::int64_t position, const float* noteFrame, const float* onsetFrame,
               const float* contourFrame) override
    {
        positions.push_back(position);
        note.insert(note.end(), noteFrame, noteFrame + kKeyCount);
        onset.insert(onset.end(), onsetFrame, onsetFrame + kKeyCount);
        // A null contour leaves `contour` empty, so a test that compares contours has to ask the
        // run for them.
        if (contourFrame) contour.insert(contour.end(), contourFrame, contourFrame + kContourBins);
    }
    std::vector<std::int64_t> positions;
    std::vector<float> note, onset, contour;
};

// The largest difference over `frames` frames of `width` values, and where.
struct Difference {
    double value = 0.0;
    std::size_t frame = 0, index = 0;
};
// Both vectors must hold at least frames * width values. `ours` may be longer, and what follows
// the first `frames` frames is not looked at.
Difference Compare(const std::vector<float>& ours, const std::vector<float>& theirs,
                   std::size_t frames, int width)
{
    Difference d;
    for (std::size_t f = 0; f < frames; ++f)
        for (int i = 0; i < width; ++i) {
            const double diff =
                std::fabs(static_cast<double>(ours[f * width + i]) - theirs[f * width + i]);
            if (!(diff <= d.value)) d = {diff, f, static_cast<std::size_t>(i)};
        }
    return d;
}

TEST(Network, EveryInstructionSetMatchesTensorFlowJsWithinTolerance)
{
    // The stored outputs belong to the package's own weights, so this test names that model where
    // others accept whichever one SORVANEL_NEED_MODEL gives.
    SORVANEL_NEED_BASIC_PITCH_MODEL(model);
    Fixture fixture;
    ASSERT_TRUE(ReadFixture(fixture)) << "tests/neural/data/tfjs_outputs.bin is missing or damaged";
    ASSERT_EQ(fixture.samples, static_cast<std::uint32_t>(testing::kFixtureSampleCount));
    const std::vector<float> signal = testing::FixtureSignal();

    // Several levels share one kernel set (SSE2 runs the scalar one, AVX-512
    // the AVX2 one): each set is checked once.
    std::vector<SimdLevel> checked;
    for (SimdLevel level : AvailableSimdLevels()) {
        const Network network(model, level);
        // The network has to be built before this check: Level() tells which level it really runs
        // at, which can differ from the one asked for.
        if (std::find(checked.begin(), checked.end(), network.Level()) != checked.end()) continue;
        checked.push_back(network.Level());
        MemorySampleSource source(signal, kModelSampleRate);
        RecordingSink sink;
        NetworkRunOptions options;
        options.threads = 2;
        // Needed for the third row of the table below, which reads sink.contour for every frame of
        // the fixture.
        options.contour = true;
        const NetworkRunResult run = RunNetwork(network, source, options, sink, {});
        ASSERT_TRUE(run.Ok()) << run.message;
        // The package cuts its output at 86 frames per second of input; the
        // frames up to the input's end go on a little further.
        ASSERT_GE(sink.positions.size(), fixture.frames);
        // Frame 141 is the last one kept from the first window and frame 142 the first of the
        // second. Its position counts from the new window's start, kWindowStep, and not as a 142nd
        // hop from zero.
        EXPECT_EQ(sink.positions[141], 141 * kHopSamples);
        EXPECT_EQ(sink.positions[142], kWindowStep);

        const struct {
            const char* name;
            const std::vector<float>& ours;
            const std::vector<float>& theirs;
            int width;
        } outputs[] = {{"note", sink.note, fixture.note, kKeyCount},
                       {"onset", sink.onset, fixture.onset, kKeyCount},
                       {"contour", sink.contour, fixture.contour, kContourBins}};
        for (const auto& o : outputs) {
            const Difference d = Compare(o.ours, o.theirs, fixture.frames, o.width);
            EXPECT_LE(d.value, kTolerance)
                << SimdLevelName(network.Level()) << " " << o.name << ": " << d.value
                << " at frame " << d.frame << ", index " << d.index << " (ours "
                << o.ours[d.frame * o.width + d.index] << ", TensorFlow.js "
                << o.theirs[d.frame * o.width + d.index] << ")";
            // Printed when the check holds too, so the log shows how much of the tolerance each
            // kernel set uses up.
            std::printf("%s %s: largest difference %.3g\n", SimdLevelName(network.Level()), o.name,
                        d.value);
        }
    }
}

// A window's kept frames computed alone (as the fast live analysis does)
// have the bits of the whole window's, whatever one evaluator computed
// before: the layers' frames outside a span are left as they were.
TEST(Network, KeptFramesAloneHaveTheWholeWindowsBits)
{
    SORVANEL_NEED_MODEL(model);
    const std::vector<float> signal = testing::FixtureSignal();
    // Evaluate gets a bare pointer and reads a whole window from it.
    ASSERT_GE(signal.size(), static_cast<std::size_t>(kWindowSamples));
    const std::size_t size = static_cast<std::size_t>(kKeptFrames) * kKeyCount;
    const struct {
        // The spans touch the end (134 + 8, 126 + 16 and 100 + 42 all make 142), the start, and
        // neither (70 to 85), down to a single frame at each edge. The last one is the whole
        // window.
        int first, count;
    } spans[] = {{134, 8}, {0, 8}, {141, 1}, {0, 1}, {70, 16}, {126, 16}, {100, 42}, {0, 142}};
    std::vector<SimdLevel> checked;
    for (SimdLevel level : AvailableSimdLevels()) {
        const Network network(model, level);
        if (std::find(checked.begin(), checked.end(), network.Level()) != checked.end()) continue;
        checked.push_back(network.Level());
        // An evaluator keeps its layers between calls, so the reference gets one of its own that
        // sees nothing but `signal`.
        WindowEvaluator whole(network), alone(network);
        ASSERT_TRUE(whole.Ready() && alone.Ready());
        std::vector<float> note(size), onset(size);
        whole.Evaluate(signal.data(), note.data(), onset.data(), nullptr);
        // A different window first, so that stale frames would show.
        std::vector<float> other(signal.rbegin(), signal.rbegin() + kWindowSamples);
        std::vector<float> spanNote(size), spanOnset(size);
        alone.Evaluate(other.data(), spanNote.data(), spanOnset.data(), nullptr);
        for (const auto& span : spans) {
            // No activation is negative, so -1 marks what a call did not write. Refilling for each
            // span matters: without it, frames 134 to 141 from the first span would still be there
            // when the second checks that only 0 to 7 were written.
            std::fill(spanNote.begin(), spanNote.end(), -1.0f);
            std::fill(spanOnset.begin(), spanOnset.end(), -1.0f);
            // Results land at their place in the whole window, frame `first` at first * kKeyCount,
            // not at the start of the buffer. The spans share one evaluator with no full
            // evaluation between them, so later ones also meet layers left by earlier ones.
            alone.EvaluateKept(signal.data(), span.first, span.count, spanNote.data(),
                               spanOnset.data(), nullptr);
            const std::size_t from = static_cast<std::size_t>(span.first) * kKeyCount;
            const std::size_t to = from + static_cast<std::size_t>(span.count) * kKeyCount;
            for (std::size_t i = 0; i < size; ++i) {
                const bool inside = i >= from && i < to;
                // Equality is exact, with no tolerance, and outside the span the mark must have
                // survived.
                ASSERT_EQ(spanNote[i], inside ? note[i] : -1.0f)
                    << SimdLevelName(network.Level()) << " span " << span.first << "+" << span.count
                    << " frame " << i / kKeyCount << " key " << i % kKeyCount;
                ASSERT_EQ(spanOnset[i], inside ? onset[i] : -1.0f)
                    << SimdLevelName(network.Level()) << " span " << span.first << "+" << span.count
                    << " frame " << i / kKeyCount << " key " << i % kKeyCount;
            }
        }
    }
}

// The onset reach adds to the onset logits alone: at zero the base's bits,
// its last bias a shift of the logits; any reach within rounding of itself
// on every instruction set, and with the same bits for kept frames computed
// alone.
TEST(Network, TheOnsetReachAddsToTheOnsetLogitsOnly)
{
    SORVANEL_NEED_BASIC_PITCH_MODEL(model);
    // Loads the base model afresh for each reach, so none of the three builds on another.
    const auto withReach = [](const std::string& text) {
        return AddOnsetReach(LoadModelFromDirectory(SORVANEL_TEST_BASIC_PITCH_DIR), text);
    };
    // The first two differ only in the last argument, the final bias: 0 must change nothing and 1
    // must raise each onset logit by 1. The third has both values nonzero, so its effect is no
    // plain shift.
    const ModelLoad zero = withReach(testing::OnsetReachJson(16, 0.0f, 0.0f));
    const ModelLoad shifted = withReach(testing::OnsetReachJson(16, 0.0f, 1.0f));
    const ModelLoad drawn = withReach(testing::OnsetReachJson(16, 0.05f, -0.2f));
    ASSERT_TRUE(zero.Ok() && shifted.Ok() && drawn.Ok()) << drawn.message;
    const std::vector<float> signal = testing::FixtureSignal();
    const std::size_t size = static_cast<std::size_t>(kKeptFrames) * kKeyCount;
    struct Output {
        std::vector<float> note, onset;
    };
    // A new network and evaluator for each call, so no layer contents pass from one model or level
    // to the next.
    const auto evaluate = [&](const Model& m, SimdLevel level) {
        const Network network(m, level);
        WindowEvaluator evaluator(network);
        Output out{std::vector<float>(size), std::vector<float>(size)};
        evaluator.Evaluate(signal.data(), out.note.data(), out.onset.data(), nullptr);
        return out;
    };
    // Turns an activation back into its logit: 0.5 gives 0 and about 0.731 gives 1. It is infinite
    // at 0 and 1, hence the limits where it is used.
    const auto logit = [](float p) { return std::log(p / (1.0 - p)); };
    std::vector<Output> drawnByLevel;
    for (SimdLevel level : AvailableSimdLevels()) {
        const Output base = evaluate(model, level);
        const Output atZero = evaluate(zero.model, level);
        EXPECT_EQ(atZero.note, base.note) << SimdLevelName(level);
        EXPECT_EQ(atZero.onset, base.onset) << SimdLevelName(level);
        const Output up = evaluate(shifted.model, level);
        EXPECT_EQ(up.note, base.note);
        for (std::size_t i = 0; i < size; ++i) {
            // Near 1 the logit magnifies rounding: at 0.999 its slope is about 1000, so a float
            // step of 6e-8 becomes 6e-5, still well inside 1e-3. `up` needs its own upper limit
            // because the shift can carry it over: a base of 0.998 becomes about 0.99926 and is
            // left out.
            if (base.onset[i] > 1e-3f && base.onset[i] < 1 - 1e-3f && up.onset[i] < 1 - 1e-3f) {
                ASSERT_NEAR(logit(up.onset[i]) - logit(base.onset[i]), 1.0, 1e-3) << i;
            }
        }
        drawnByLevel.push_back(evaluate(drawn.model, level));
        EXPECT_EQ(drawnByLevel.back().note, base.note);
        // Makes sure the drawn reach has an effect at all; otherwise the comparisons below would
        // only repeat those of the base model.
        EXPECT_NE(drawnByLevel.back().onset, base.onset);
    }
    // The instruction sets round apart in the last bits, as without the reach.
    for (const Output& o : drawnByLevel)
        for (std::size_t i = 0; i < size; ++i)
            ASSERT_NEAR(o.onset[i], drawnByLevel.front().onset[i], kTolerance) << i;

    // Kept frames alone, after another window.
    const Network network(drawn.model, SimdLevel::Best);
    WindowEvaluator alone(network);
    std::vector<float> other(signal.rbegin(), signal.rbegin() + kWindowSamples);
    std::vector<float> note(size), onset(size);
    alone.Evaluate(other.data(), note.data(), onset.data(), nullptr);
    const Output whole = evaluate(drawn.model, SimdLevel::Best);
    // The buffers are not refilled between spans, so frames outside a span hold older results and
    // only those inside it are compared.
    for (const auto& [first, count] : {std::pair{0, 1}, {141, 1}, {134, 8}, {60, 30}}) {
        alone.EvaluateKept(signal.data(), first, count, note.data(), onset.data(), nullptr);
        for (int f = first; f < first + count; ++f)
            for (int k = 0; k < kKeyCount; ++k) {
                const std::size_t i = static_cast<std::size_t>(f) * kKeyCount + k;
                ASSERT_EQ(onset[i], whole.onset[i]) << first << "+" << count << " frame " << f;
            }
    }
}

}  // namespace
}  // namespace sorvanel::neural
