/*
 * Checks that the fast magnitude measurement gives the same floats as the reference, bit for bit,
 * and that whole conversions using it leave the same result, service events, note states and MIDI
 * bytes. The waves from Waves() feed both kinds of test: magnitudes compared window by window, and
 * full runs through Convert(), where the two sides differ only in their RunSetup. Reference rows
 * are stored window after window, and a fast row is checked against the matching slice. The levels
 * come from AvailableSimdLevels(), so what is covered depends on the processor that runs the
 * tests.
 */
#include "spectrum/fast_spectrum.h"
#include "platform/thread_count.h"

#include <gtest/gtest.h>

#include <bit>
#include <optional>
#include <string>
#include <vector>

#include "spectrum/note_spectrum.h"
#include "spectrum/spectrum_run.h"
#include "tests/support/engine_fixture.h"

namespace sorvanel {
namespace {

using namespace sorvanel::fixtures;

// Deterministic white noise over the whole byte range.
Bytes Noise(std::size_t count, std::uint32_t seed)
{
    Bytes out(count);
    for (auto& b : out) {
        // The product wraps modulo 2^32, which is well defined for unsigned values, so a seed
        // gives the same bytes on every platform. The top byte is taken because the low bits of
        // such a generator repeat after short periods.
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return out;
}

// C, E and G together.
Bytes Chord(std::size_t count, std::uint32_t rate)
{
    const Bytes c = Sine(NoteHz(48), count, rate, 40.0);
    const Bytes e = Sine(NoteHz(52), count, rate, 40.0, 1.0);
    const Bytes g = Sine(NoteHz(55), count, rate, 40.0, 2.0);
    Bytes out(count);
    // Three samples resting at 127 add up to 381; taking off 2 * 127 brings the sum back to 127,
    // the byte that decodes to zero. With swings of at most 40 each, the sum stays within 7..247
    // and the cast does not wrap.
    for (std::size_t i = 0; i < count; ++i)
        out[i] = static_cast<std::uint8_t>(c[i] + e[i] + g[i] - 2 * 127);
    return out;
}

// Full scale: 0 and 255 in turn.
Bytes Square(std::size_t count)
{
    Bytes out(count);
    // Seven samples low, then seven high: i = 0..6 gives 0 and i = 7..13 gives 255.
    for (std::size_t i = 0; i < count; ++i) out[i] = (i / 7) % 2 ? 255 : 0;
    return out;
}

// Rate and tempo together fix the window length. The lengths listed below fit rate * 60 / tempo
// rounded down: 11025 * 60 / 240 = 2756.25 gives 2756. Changing either one moves a wave off the
// window multiple that its name promises.
struct WaveCase {
    std::string name;
    Bytes samples;
    std::uint32_t rate;
    std::int32_t tempo;
};

// Window lengths: 2756 (11025 Hz, 240), 2205 (11025, 300: odd), 2060 (8000,
// 233), 5292 (22050, 250), 11025 (44100, 240) and 200 (800, 240: many blocks
// of windows); lengths below, at and above multiples of the window.
std::vector<WaveCase> Waves()
{
    // The last wave has 2755 samples, one too few for a window, so its reference is empty and the
    // fast path must cope with zero windows. The wave that is one sample short keeps two complete
    // windows out of three.
    return {
        {"tone A, partial last window", Sine(440, 7 * 2756 + 100), 11025, 240},
        {"chord, exact multiple", Chord(9 * 2756, 11025), 11025, 240},
        {"noise, odd window", Noise(9 * 2205, 7), 11025, 300},
        {"noise, one sample short", Noise(3 * 2205 - 1, 8), 11025, 300},
        {"silence", Constant(127, 5 * 2756), 11025, 240},
        {"128 everywhere", Constant(128, 5 * 2756 + 1), 11025, 240},
        {"full-scale square", Square(6 * 2060 + 3), 8000, 233},
        {"tone then noise, 22050 Hz",
         Concat({Sine(NoteHz(70), 3 * 5292, 22050), Noise(2 * 5292, 3)}), 22050, 250},
        {"chord, 44100 Hz", Chord(3 * 11025 + 11024, 44100), 44100, 240},
        {"noise, 41 short windows", Noise(41 * 200 + 199, 11), 800, 240},
        {"shorter than a window", Sine(440, 2755), 11025, 240},
    };
}

// Stricter than ==: it tells -0.0 from 0.0, and a NaN matches a NaN of the same pattern instead of
// always failing.
bool SameBits(float a, float b)
{
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// The reference magnitudes of every complete window, notes 0..95.
std::vector<float> ReferenceMagnitudes(EngineFixture& f)
{
    std::vector<float> out;
    const std::uint64_t n = static_cast<std::uint64_t>(f.engine.run.windowLength);
    // The condition drops a partial last window: 7 * 2756 + 100 samples give seven rows. It relies
    // on a window length above zero, since p would otherwise never advance.
    for (std::uint64_t p = 0; p + n <= f.engine.run.wave->dataSize; p += n) {
        const std::vector<float> m = f.Magnitudes(p);
        // Appending whole rows puts note k of window w at index w * kNoteCount + k, which
        // FirstDifference relies on.
        out.insert(out.end(), m.begin(), m.end());
    }
    return out;
}

// Where two tables of window-by-note magnitudes first differ, or nothing.
std::optional<std::string> FirstDifference(const std::vector<float>& reference, int firstNote,
                                           int noteCount, const float* fast, std::uint64_t window)
{
    // The reference row holds all 96 notes while the fast row starts at firstNote. For window 2,
    // firstNote 36 and k = 1, reference[2 * 96 + 37] is compared with fast[1].
    for (int k = 0; k < noteCount; ++k) {
        const float want =
            reference[window * kNoteCount + static_cast<std::uint64_t>(firstNote + k)];
        const float got = fast[k];
        if (!SameBits(want, got))
            return "window " + std::to_string(window) + " note " + std::to_string(firstNote + k) +
                   ": reference " + std::to_string(want) + ", fast " + std::to_string(got);
    }
    return std::nullopt;
}

TEST(FastSpectrum, EveryLevelGivesTheReferenceMagnitudes)
{
    // Note ranges that leave every size of remainder after the kernels'
    // groups of notes.
    const std::pair<int, int> ranges[] = {{0, 95}, {36, 80}, {57, 57}, {90, 95}, {1, 5}, {40, 47}};
    for (const WaveCase& w : Waves()) {
        EngineFixture f;
        // The tempo has to be in place before the samples and tables, because the window length
        // and with it the table rows depend on it.
        f.settings.tempo = w.tempo;
        ASSERT_TRUE(f.UseSamples(w.samples, w.rate)) << w.name;
        BuildSineCosineTables(f.engine);
        // Without tables the reference computes its kernels in double and agrees only to
        // single-precision accuracy, so a comparison of bits would mean nothing.
        ASSERT_TRUE(f.engine.run.tables.ready);
        const std::vector<float> reference = ReferenceMagnitudes(f);
        const std::uint64_t windows = reference.size() / kNoteCount;
        for (SimdLevel level : AvailableSimdLevels()) {
            for (auto [first, last] : ranges) {
                // Both ends belong to the range: {36, 80} is 45 notes and {57, 57} is one.
                const int count = last - first + 1;
                // A fresh, zeroed buffer for each combination, so that correct values left by an
                // earlier level cannot hide a row that was not written.
                std::vector<float> fast(windows * static_cast<std::uint64_t>(count));
                ASSERT_TRUE(
                    MeasureWindowMagnitudes(f.engine, level, 0, windows, first, last, fast.data()));
                for (std::uint64_t win = 0; win < windows; ++win) {
                    // Fast rows are packed with count floats per window, not kNoteCount, so row
                    // win starts at win * count.
                    const auto diff =
                        FirstDifference(reference, first, count, fast.data() + win * count, win);
                    ASSERT_FALSE(diff) << w.name << ", " << SimdLevelName(level) << ", notes "
                                       << first << ".." << last << ": " << *diff;
                }
            }
        }
    }
}

// The stream of a run: both passes, kept or measured again, on the caller's
// thread or on workers.
TEST(FastSpectrum, StreamGivesTheReferenceMagnitudesInBothPasses)
{
    for (const WaveCase& w : Waves()) {
        EngineFixture f;
        f.settings.tempo = w.tempo;
        // The channel spans all 96 notes, so that a row of the stream can be compared from note 0
        // over kNoteCount notes.
        f.settings.channels[0] = {0, 95, 0};
        NormaliseSettings(f.settings);
        ASSERT_TRUE(f.UseSamples(w.samples, w.rate)) << w.name;
        BuildSineCosineTables(f.engine);
        const std::vector<float> reference = ReferenceMagnitudes(f);
        const std::uint64_t windows = reference.size() / kNoteCount;
        for (SimdLevel level : AvailableSimdLevels()) {
            // Several waves have fewer windows than 8 threads, down to two or none, so workers
            // without a window of their own are covered too.
            for (int threads : {1, 3, 8}) {
                for (bool keep : {true, false}) {
                    f.engine.choices.simdLevel = level;
                    f.engine.choices.threads = threads;
                    FastMagnitudes fast;
                    // The second argument limits what is kept of the first pass: UINT64_MAX keeps
                    // everything, 0 makes the second pass measure again. With 0, KeepsAll() must
                    // be false even for the wave that has no complete window.
                    ASSERT_TRUE(fast.Start(f.engine, keep ? UINT64_MAX : 0));
                    EXPECT_EQ(fast.KeepsAll(), keep ? 1 : 0);
                    EXPECT_EQ(fast.Level(), level);
                    const std::string where = w.name + ", " + SimdLevelName(level) + ", " +
                                              std::to_string(threads) + " threads" +
                                              (keep ? "" : ", measured again");
                    for (int pass = 0; pass < 2; ++pass) {
                        for (std::uint64_t win = 0; win < windows; ++win) {
                            // Windows are asked for in rising order, and each row is compared
                            // before the next call, so nothing here needs a row to stay valid
                            // longer than that.
                            const float* m = fast.Window(win);
                            ASSERT_NE(m, nullptr) << where;
                            const auto diff = FirstDifference(reference, 0, kNoteCount, m, win);
                            ASSERT_FALSE(diff) << where << ", pass " << pass + 1 << ": " << *diff;
                        }
                        // The index just past the last complete window must give null, whether or
                        // not a partial window follows in the wave.
                        EXPECT_EQ(fast.Window(windows), nullptr)
                            << "the incomplete window, " << where;
                        // Puts the stream back to window 0; without it the second pass would go on
                        // from the end.
                        fast.Rewind();
                    }
                }
            }
        }
    }
}

TEST(FastSpectrum, LevelsResolveToWhatTheProcessorRuns)
{
    // The list is expected to run from narrowest to widest: Scalar is always there and comes
    // first, and the last entry is what Best resolves to.
    const std::vector<SimdLevel> levels = AvailableSimdLevels();
    ASSERT_FALSE(levels.empty());
    EXPECT_EQ(levels.front(), SimdLevel::Scalar);
    EXPECT_EQ(WidestSimdLevel(), levels.back());
    EXPECT_EQ(ResolveSimdLevel(SimdLevel::Best), levels.back());
    // This holds on any processor: where AVX-512 is available it is itself the last level, and
    // elsewhere the request drops to the widest one there is.
    EXPECT_EQ(ResolveSimdLevel(SimdLevel::Avx512), levels.back()) << "falls to the widest below";
    for (SimdLevel level : levels) EXPECT_EQ(ResolveSimdLevel(level), level);
    // A positive count is taken as it is; 0 leaves the choice open, and the answer must still be
    // at least one thread.
    EXPECT_EQ(ThreadCountFor(3), 3);
    EXPECT_GE(ThreadCountFor(0), 1);
}

// One whole conversion: what the user sees and the file it writes.
struct RunOutcome {
    int result = -1;
    std::vector<ServiceEvent> events;
    // Empty when no file was written, which keeps a run without output distinct from one that
    // wrote an empty file.
    std::optional<Bytes> midi;
    NoteStates notes{};
};

// The defaults describe the reference run, so RunSetup{} gives the side that the others are
// compared with.
struct RunSetup {
    SpectrumMethod spectrum = SpectrumMethod::Reference;
    SimdLevel level = SimdLevel::Best;
    int threads = 1;
};

using Adjust = void (*)(EngineFixture&);

RunOutcome Convert(const WaveCase& w, Adjust adjust, const RunSetup& setup)
{
    EngineFixture f;
    f.settings.tempo = w.tempo;
    // Runs before NormaliseSettings so that the changed channels are normalised too. It may also
    // script the services, with failing memory or input at chosen polls.
    adjust(f);
    NormaliseSettings(f.settings);
    f.engine.choices.spectrumMethod = setup.spectrum;
    f.engine.choices.simdLevel = setup.level;
    f.engine.choices.threads = setup.threads;
    TempDir dir;
    WriteFile(dir / "tmp.wav", Wave8(w.samples, w.rate));
    RunOutcome out;
    out.result = RunSpectrumConversion(f.engine, dir / "tmp.wav", dir / "TMP.MID");
    out.events = f.services.events;
    if (std::filesystem::exists(dir / "TMP.MID")) out.midi = ReadFile(dir / "TMP.MID");
    out.notes = f.notes;
    // Checked while the fixture is still alive, so the conversion itself must have released its
    // blocks, not the fixture's destructor.
    EXPECT_EQ(f.services.LiveBlocks(), 0u) << "everything released, " << w.name;
    return out;
}

void ExpectSameRun(const RunOutcome& reference, const RunOutcome& fast, const std::string& where)
{
    // EXPECT rather than ASSERT lets one failing run report all the parts that differ.
    EXPECT_EQ(fast.result, reference.result) << where;
    EXPECT_EQ(fast.events, reference.events) << where << ": boxes, progress, polls and cursor";
    EXPECT_EQ(fast.midi, reference.midi) << where << ": MIDI bytes";
    EXPECT_EQ(fast.notes, reference.notes) << where;
}

std::vector<RunSetup> FastSetups()
{
    std::vector<RunSetup> setups;
    for (SimdLevel level : AvailableSimdLevels())
        for (int threads : {1, 4}) setups.push_back({SpectrumMethod::Fast, level, threads});
    return setups;
}

TEST(FastSpectrum, RunsWriteTheReferenceMidiBytes)
{
    struct Settings {
        const char* name;
        Adjust adjust;
        bool allSetups = true;  // else only the widest level on 4 threads
    };
    // The lambdas capture nothing, which is what lets them convert to the plain function pointer
    // Adjust.
    const Settings settings[] = {
        {"default notes", [](EngineFixture&) {}},
        {"all 96 notes, two channels",
         [](EngineFixture& f) {
             f.settings.channels[0] = {0, 47, 0};
             f.settings.channels[1] = {48, 95, 40};
         }},
        {"single note",
         [](EngineFixture& f) {
             f.settings.channels[0] = {57, 57, 0};
         }},
        {"no note",
         [](EngineFixture& f) {
             f.settings.channels[0] = {-1, -1, -1};
         }},
        {"low filter, long sustain, top notes",
         [](EngineFixture& f) {
             // Sustain 9 holds a note through eight windows below the threshold, longer than the
             // five-window waves last, so notes can still be open when the run ends.
             f.settings.filter = 5;
             f.settings.sustain = 9;
             f.settings.channels[0] = {70, 95, 0};
         }},
        // The fast path then takes the reference's slow path.
        {"no memory for the tables",
         [](EngineFixture& f) { f.services.failKinds = {MemoryKind::SineTable}; }, false},
    };
    for (const WaveCase& w : Waves()) {
        for (const Settings& s : settings) {
            const RunOutcome reference = Convert(w, s.adjust, RunSetup{});
            for (const RunSetup& setup : FastSetups()) {
                // FastSetups() uses 1 or 4 threads, so exactly one setup passes this test for such
                // settings.
                if (!s.allSetups && (setup.level != WidestSimdLevel() || setup.threads == 1))
                    continue;
                ExpectSameRun(reference, Convert(w, s.adjust, setup),
                              w.name + ", " + s.name + ", " + SimdLevelName(setup.level) + ", " +
                                  std::to_string(setup.threads) + " threads");
            }
        }
    }
}

TEST(FastSpectrum, StopsActAsInTheReference)
{
    // 12 windows: polls 1..12 in the first pass, 13..24 in the second.
    const WaveCase w{"chord then noise", Concat({Chord(6 * 2756, 11025), Noise(6 * 2756, 5)}),
                     11025, 240};
    struct Stop {
        const char* name;
        Adjust adjust;
    };
    const Stop stops[] = {
        {"first pass", [](EngineFixture& f) { f.services.stopInputAtPoll[3] = StopInput::Click; }},
        {"first pass, last window",
         [](EngineFixture& f) { f.services.stopInputAtPoll[12] = StopInput::Key; }},
        {"second pass",
         [](EngineFixture& f) {
             // Poll 17 is the fifth window of the second pass, 17 - 12.
             f.settings.channels[0] = {0, 95, 0};
             f.services.stopInputAtPoll[17] = StopInput::Click;
         }},
        {"cancelled, then second pass",
         [](EngineFixture& f) {
             // Poll 14 is the second window of the second pass, so the run has to get past the
             // inputs at polls 2 and 4 to reach it.
             f.services.stopInputAtPoll[2] = StopInput::Key;
             f.services.stopInputAtPoll[4] = StopInput::Other;
             f.services.stopInputAtPoll[14] = StopInput::Click;
             f.services.answers = {false, true};
         }},
    };
    for (const Stop& s : stops) {
        const RunOutcome reference = Convert(w, s.adjust, RunSetup{});
        // A run that completes returns a nonzero value. Without this check, two runs that both
        // ignored the input would compare equal and the case would prove nothing.
        EXPECT_EQ(reference.result, 0) << s.name;
        for (const RunSetup& setup : FastSetups())
            ExpectSameRun(reference, Convert(w, s.adjust, setup),
                          std::string(s.name) + ", " + SimdLevelName(setup.level) + ", " +
                              std::to_string(setup.threads) + " threads");
    }
}

}  // namespace
}  // namespace sorvanel
