// The picture that a spectrum run fills: a row per analysed note, a column
// per window, the levels where the notes sound, the threshold, and the
// notes written with their channels.
#include "spectrum/spectrum_picture.h"

#include <gtest/gtest.h>

#include "tests/support/picture_run.h"

namespace sorvanel {
namespace {

using namespace sorvanel::fixtures;

TEST(AnalysisPicture, TheRunFillsLevelsThresholdAndWrittenNotes)
{
    PictureRun r;
    const picture::PictureRecord& p = r.record;
    ASSERT_EQ(p.levels.size(), p.columnCount * p.rows.size());
    EXPECT_EQ(p.rows.size(), 96u);
    EXPECT_EQ(p.rows[57].label, "A(2)");
    EXPECT_TRUE(p.rows[48].landmark);
    EXPECT_EQ(p.columnCount, 8u);
    EXPECT_DOUBLE_EQ(p.secondsPerColumn, 2756.0 / 11025.0);
    EXPECT_EQ(p.thresholdLevel,
              picture::LevelOf(r.engine.run.threshold, r.engine.run.referencePeak));
    EXPECT_DOUBLE_EQ(p.tempoBpm, 240.0);
    for (std::size_t column = 0; column < 8; ++column) {
        const int sounding = column < 4 ? 57 : 64, silent = column < 4 ? 64 : 57;
        EXPECT_GT(r.Level(column, sounding), p.thresholdLevel) << "window " << column;
        EXPECT_LT(r.Level(column, silent), p.thresholdLevel) << "window " << column;
    }
    // Every written note on the channel of its row; the two played notes
    // over their own windows.
    const picture::WrittenNote* a = nullptr;
    const picture::WrittenNote* e = nullptr;
    for (const picture::WrittenNote& n : p.notes) {
        EXPECT_EQ(n.channel, n.row <= 60 ? 0 : 1) << "row " << n.row;
        if (n.row == 57 && !a) a = &n;
        if (n.row == 64 && !e) e = &n;
    }
    ASSERT_TRUE(a && e);
    EXPECT_DOUBLE_EQ(a->startSeconds, 0.0);
    EXPECT_NEAR(a->endSeconds, 4 * p.secondsPerColumn, 3 * p.secondsPerColumn);
    EXPECT_DOUBLE_EQ(e->startSeconds, 4 * p.secondsPerColumn);
    EXPECT_FALSE(a->pressure.empty());
    EXPECT_FALSE(r.engine.recorder.eventLog) << "the log is the run's own";
}

// The rows are named in the key numbering the run writes.
TEST(AnalysisPicture, RowsAreNamedInTheChosenKeyNumbering)
{
    PictureRun standard([](PictureRun& run) { run.engine.choices.keyOffset = 12; });
    ASSERT_EQ(standard.record.rows.size(), 96u);
    EXPECT_EQ(standard.record.rows[57].label, "A4");
    EXPECT_EQ(standard.record.rows[48].label, "C4");
    EXPECT_TRUE(standard.record.rows[48].landmark);
    EXPECT_EQ(standard.record.rows[49].label, "C#4");
}

// Memory that runs short for the event log ends the log mid-run; the notes
// still open at the cut must not be drawn on to the picture's end.
TEST(AnalysisPicture, AnEventLogCutShortGivesNoWrittenNotes)
{
    PictureRun r([](PictureRun& run) {
        run.services.afterProgress = [&run] {
            if (run.engine.recorder.eventLog && !run.engine.run.pictureEvents.empty())
                run.engine.recorder.logIncomplete = true;
        };
    });
    ASSERT_TRUE(r.engine.recorder.logIncomplete);
    EXPECT_EQ(r.record.columnCount, 8u);
    EXPECT_GT(r.Level(0, 57), r.record.thresholdLevel) << "the levels are kept";
    EXPECT_TRUE(r.record.notes.empty());
}

TEST(AnalysisPicture, WithoutAPictureTheRunWritesTheSameBytes)
{
    PictureRun with;
    EngineFixture without;
    without.settings = with.settings;
    WriteFile(with.dir / "again.wav", ReadFile(with.dir / "in.wav"));
    ASSERT_TRUE(
        RunSpectrumConversion(without.engine, with.dir / "again.wav", with.dir / "plain.mid"));
    EXPECT_EQ(ReadFile(with.dir / "plain.mid"), ReadFile(with.dir / "out.mid"));
}

}  // namespace
}  // namespace sorvanel
