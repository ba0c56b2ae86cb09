/*
 * Pins down the reference spectrum: note frequencies, the rounded cosine and sine tables, the
 * magnitude of a note over one window, and the fallback when table memory is refused. The tests
 * load samples into a fixture, build the tables and then measure, in that order, because window
 * length and rate shape the rows. Missing rows do not stop the reference, which computes what it
 * needs, whereas MeasureWindowMagnitudes refuses a range with an unfilled row. Tables belong to
 * one run or are shared through a cache, and both must give the same bits.
 */
#include "spectrum/note_spectrum.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "platform/instruction_set.h"
#include "spectrum/fast_spectrum.h"
#include "tests/support/engine_fixture.h"

namespace sorvanel {
namespace {

using namespace sorvanel::fixtures;

TEST(NoteSpectrum, FrequencyTable)
{
    // Exact equality works because the table holds frequencies rounded to two decimals: note 36 is
    // 440 * 2^(-21/12) = 130.8128, stored as 130.81. Unrounded values would fail here and shift
    // every kernel.
    const std::pair<int, float> cases[] = {{0, 16.35f},   {9, 27.50f},   {36, 130.81f},
                                           {48, 261.63f}, {57, 440.00f}, {69, 880.00f},
                                           {95, 3951.07f}};
    for (const auto& [n, hz] : cases) EXPECT_EQ(NoteFrequencyTable()[n], hz) << n;
}

TEST(NoteSpectrum, TablesHoldTheRoundedKernels)
{
    EngineFixture f;
    ASSERT_TRUE(f.UseSamples(Sine(440, 3000)));
    BuildSineCosineTables(f.engine);
    ASSERT_TRUE(f.engine.run.tables.ready);
    const std::size_t n = 2756;
    // The size equals 96 rows of n + 1 four-byte floats, although the rows lie n floats apart, as
    // the index note * n + j below shows.
    EXPECT_EQ(f.engine.run.tables.cosine.Size(), (n + 1) * 384);
    EXPECT_EQ(f.engine.run.tables.sine.Size(), (n + 1) * 384);
    for (int note : {0, 57, 95}) {
        // The step is already rounded to float and only then widened. The angle j * step and its
        // cosine are taken in double and rounded once at the end, and the table must follow the
        // same order to match exactly.
        const double step = AngleStep(note, 11025);
        EXPECT_EQ(AngleStep(note, 11025),
                  static_cast<float>(6.283185307179586 * NoteFrequencyTable()[note] / 11025.0));
        // The last sample is the most telling: an error in the step has grown 2755 times by then.
        for (std::size_t j : {std::size_t{0}, std::size_t{1}, n - 1}) {
            EXPECT_EQ(f.engine.run.tables.Cosine()[note * n + j],
                      static_cast<float>(std::cos(j * step)));
            EXPECT_EQ(f.engine.run.tables.Sine()[note * n + j],
                      static_cast<float>(std::sin(j * step)));
        }
    }
    EXPECT_EQ(f.services.Transcript(), (std::vector<std::string>{"cursor: wait", "cursor: arrow"}));
}

TEST(NoteSpectrum, ToneIsStrongestAtItsNote)
{
    EngineFixture f;
    ASSERT_TRUE(f.UseSamples(Sine(440, 2756)));
    BuildSineCosineTables(f.engine);
    const auto m = f.Magnitudes(0);
    // The window lasts about a quarter of a second, some 110 periods of 440 Hz. The neighbouring
    // notes lie about 25 Hz away, far enough to come out clearly weaker.
    EXPECT_GT(m[57], m[56]);
    EXPECT_GT(m[57], m[58]);
    EXPECT_GT(m[57], 10 * m[45]);
}

TEST(NoteSpectrum, ConstantSignals)
{
    EngineFixture f;
    ASSERT_TRUE(f.UseSamples(Constant(127, 2756)));
    BuildSineCosineTables(f.engine);
    // Byte 127 decodes to 0, so every product is zero and the sum is exact; no tolerance is
    // needed.
    for (float m : f.Magnitudes(0)) EXPECT_EQ(m, 0.0f);

    // 128 decodes to 1, not 0: the magnitude of a constant signal.
    ASSERT_TRUE(f.UseSamples(Constant(128, 2756)));
    BuildSineCosineTables(f.engine);
    const auto m = f.Magnitudes(0);
    for (int n = 0; n < kNoteCount; ++n) EXPECT_GT(m[n], 0.0f) << n;
}

TEST(NoteSpectrum, WindowCompleteness)
{
    EngineFixture f;
    const Bytes samples = Sine(440, 2756 * 2);
    ASSERT_TRUE(f.UseSamples(samples));
    BuildSineCosineTables(f.engine);
    float m = 0;
    // Position 2756 plus a window of 2756 ends at 5512, the number of samples, which is still
    // complete. One position later, the window would need sample 5513.
    EXPECT_TRUE(NoteMagnitude(f.engine, 57, 2756, m)) << "ends at the last sample";
    EXPECT_FALSE(NoteMagnitude(f.engine, 57, 2757, m)) << "needs one sample more";

    ASSERT_TRUE(f.UseSamples(Bytes(samples.begin(), samples.end() - 1)));
    BuildSineCosineTables(f.engine);
    // The fixture reports -1 for a window that cannot be measured, a value no real magnitude
    // takes.
    for (float v : f.Magnitudes(2756)) EXPECT_EQ(v, -1.0f);
}

// A run fills only its analysed notes' rows; any note still measures the
// same bits as with every row filled, in the fast path's note range too.
TEST(NoteSpectrum, TablesOfSomeNotesGiveTheSameBitsForEveryNote)
{
    const Bytes wave = Concat({Sine(NoteHz(40), 2756, 11025, 50), Sine(440, 2756)});
    EngineFixture all;
    ASSERT_TRUE(all.UseSamples(wave));
    BuildSineCosineTables(all.engine);
    EngineFixture some;
    ASSERT_TRUE(some.UseSamples(wave));
    BuildSineCosineTables(some.engine, 36, 80);
    ASSERT_TRUE(some.engine.run.tables.ready);
    EXPECT_TRUE(some.engine.run.tables.Holds(36) && some.engine.run.tables.Holds(80));
    EXPECT_FALSE(some.engine.run.tables.Holds(35) || some.engine.run.tables.Holds(81));
    // Notes 0..35 and 81..95 are the point here: they have no row in the second fixture, yet must
    // come out as if they had. Kernels left in double precision would agree only roughly.
    for (std::uint64_t position : {0u, 2756u}) {
        const auto a = all.Magnitudes(position);
        const auto b = some.Magnitudes(position);
        for (int n = 0; n < kNoteCount; ++n)
            EXPECT_EQ(std::bit_cast<std::uint32_t>(a[n]), std::bit_cast<std::uint32_t>(b[n]))
                << "note " << n << " at " << position;
    }
    for (SimdLevel level : AvailableSimdLevels()) {
        // Two windows of 45 notes, 36 to 80 with both ends included.
        std::vector<float> a(2 * 45), b(2 * 45);
        ASSERT_TRUE(MeasureWindowMagnitudes(all.engine, level, 0, 2, 36, 80, a.data()));
        ASSERT_TRUE(MeasureWindowMagnitudes(some.engine, level, 0, 2, 36, 80, b.data()));
        EXPECT_EQ(a, b) << SimdLevelName(level);
        // One missing row, note 35, is enough to refuse the whole call.
        EXPECT_FALSE(MeasureWindowMagnitudes(some.engine, level, 0, 2, 35, 80, b.data()))
            << "a row that is not filled is never read";
    }
}

// Runs with one cache share the tables of one rate, window and note range:
// filled once, no block of the runs' own, the same bits as tables of their
// own; another tempo or rate gets tables of its own.
TEST(NoteSpectrum, RunsWithACacheShareTheirTables)
{
    const Bytes wave = Concat({Sine(NoteHz(40), 2756, 11025, 50), Sine(440, 2756)});
    EngineFixture own;
    ASSERT_TRUE(own.UseSamples(wave));
    BuildSineCosineTables(own.engine, 36, 80);
    // Declared before the fixtures that point to it, so it is destroyed after them.
    SineCosineTableCache cache;
    EngineFixture first, second, slower, otherRate;
    // At 11025 Hz, tempo 100 makes a window of 6615 samples, longer than this wave of 5512. That
    // does no harm, as only the table pointers of this run are compared.
    slower.settings.tempo = 100;
    for (EngineFixture* f : {&first, &second, &slower, &otherRate}) {
        f->engine.choices.tableCache = &cache;
        ASSERT_TRUE(f->UseSamples(wave, f == &otherRate ? 8000 : 11025));
        BuildSineCosineTables(f->engine, 36, 80);
        ASSERT_TRUE(f->engine.run.tables.Holds(36) && f->engine.run.tables.Holds(80));
        // The shared tables must not be charged to the run: its own services see no request for a
        // cosine table.
        EXPECT_EQ(f->services.requestsByKind[MemoryKind::CosineTable], 0);
    }
    // Equal addresses prove that the tables are shared, which equal contents would not.
    EXPECT_EQ(first.engine.run.tables.Cosine(), second.engine.run.tables.Cosine());
    EXPECT_EQ(first.engine.run.tables.Sine(), second.engine.run.tables.Sine());
    EXPECT_NE(first.engine.run.tables.Cosine(), slower.engine.run.tables.Cosine());
    EXPECT_NE(first.engine.run.tables.Cosine(), otherRate.engine.run.tables.Cosine());
    EXPECT_EQ(own.Magnitudes(0), second.Magnitudes(0));
    EXPECT_EQ(own.Magnitudes(2756), second.Magnitudes(2756));
    for (SimdLevel level : AvailableSimdLevels()) {
        std::vector<float> a(2 * 45), b(2 * 45);
        ASSERT_TRUE(MeasureWindowMagnitudes(own.engine, level, 0, 2, 36, 80, a.data()));
        ASSERT_TRUE(MeasureWindowMagnitudes(second.engine, level, 0, 2, 36, 80, b.data()));
        EXPECT_EQ(a, b) << SimdLevelName(level);
    }
    // Releasing clears this run's view of the shared tables, so its pointer becomes null.
    ReleaseSineCosineTables(second.engine);
    EXPECT_FALSE(second.engine.run.tables.ready);
    EXPECT_EQ(second.engine.run.tables.Cosine(), nullptr);
}

// Without tables the kernels are computed in double on the spot; the results
// agree with the tables' to single-precision accuracy.
TEST(NoteSpectrum, TablesAndOnTheSpotAgree)
{
    const Bytes waves[] = {
        Sine(440, 2756),
        Concat({Sine(NoteHz(40), 2756, 11025, 50)}),
        Constant(128, 2756),
    };
    for (const Bytes& w : waves) {
        EngineFixture withTables;
        ASSERT_TRUE(withTables.UseSamples(w));
        BuildSineCosineTables(withTables.engine);
        EngineFixture without;
        // Set before the build, so that the sine request fails and no tables are ready.
        without.services.failKinds.insert(MemoryKind::SineTable);
        ASSERT_TRUE(without.UseSamples(w));
        BuildSineCosineTables(without.engine);
        ASSERT_FALSE(without.engine.run.tables.ready);

        const auto a = withTables.Magnitudes(0);
        const auto b = without.Magnitudes(0);
        // The tolerance scales with the strongest note, because rounding errors in a weak note
        // come from the large products that cancel in its sum. A largest value of 50 allows a
        // difference of 0.005.
        float largest = 0;
        for (float v : a) largest = std::max(largest, v);
        for (int n = 0; n < kNoteCount; ++n)
            EXPECT_NEAR(a[n], b[n], 1e-4 * largest) << "note " << n;
    }
}

TEST(NoteSpectrum, ShortMemoryFallsBackOnce)
{
    for (MemoryKind kind : {MemoryKind::CosineTable, MemoryKind::SineTable}) {
        EngineFixture f;
        ASSERT_TRUE(f.UseSamples(Sine(440, 2756)));
        // Taken after the samples are loaded, so that blocks the wave holds are not counted as
        // leaks. When the sine request fails, the cosine block has already been granted and has to
        // be given back.
        const std::size_t before = f.services.LiveBlocks();
        f.services.failKinds.insert(kind);
        BuildSineCosineTables(f.engine);
        EXPECT_FALSE(f.engine.run.tables.ready);
        EXPECT_EQ(f.services.Transcript(),
                  std::vector<std::string>{"box[]: Memory problem... Sorvanel will be very slow !"})
            << "no wait cursor on this path";
        EXPECT_EQ(f.services.LiveBlocks(), before) << "the cosine block is freed";
        // The missing tables cost time but not the result: the note is still measured.
        float m = 0;
        EXPECT_TRUE(NoteMagnitude(f.engine, 57, 0, m));
        EXPECT_GT(m, 0.0f);
    }
}

}  // namespace
}  // namespace sorvanel
