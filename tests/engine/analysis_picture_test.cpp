// The picture that a spectrum run fills: a row per analysed note, a column
// per window, the levels where the notes sound, the threshold, and the
// notes written with their channels.
#include "engine/analysis_picture.h"

#include <gtest/gtest.h>

#include "engine/conversion_run.h"
#include "tests/support/engine_fixture.h"

namespace sorvanel {
namespace {

using namespace sorvanel::fixtures;

constexpr std::size_t kWindow = 2756;  // 11025 Hz at tempo 240: a quarter second

// Note 57 for four windows, then note 64 for four, on two channels.
struct PictureRun : EngineFixture {
    TempDir dir;
    picture::PictureRecord record;

    PictureRun()
    {
        settings.channels[0] = {0, 60, 0};
        settings.channels[1] = {61, 95, 40};
        NormaliseSettings(settings);
        engine.picture = &record;
        WriteFile(dir / "in.wav",
                  Wave8(Concat({Sine(NoteHz(57), 4 * kWindow), Sine(NoteHz(64), 4 * kWindow)})));
        EXPECT_TRUE(ConversionRun(engine, dir / "in.wav", dir / "out.mid"));
    }
    int Level(std::size_t column, int note) const
    {
        return record.Level(column, static_cast<std::size_t>(note - engine.pictureFirstNote));
    }
};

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
    EXPECT_EQ(p.thresholdLevel, picture::LevelOf(r.engine.threshold, r.engine.referencePeak));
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

TEST(AnalysisPicture, WithoutAPictureTheRunWritesTheSameBytes)
{
    PictureRun with;
    EngineFixture without;
    without.settings = with.settings;
    WriteFile(with.dir / "again.wav", ReadFile(with.dir / "in.wav"));
    ASSERT_TRUE(ConversionRun(without.engine, with.dir / "again.wav", with.dir / "plain.mid"));
    EXPECT_EQ(ReadFile(with.dir / "plain.mid"), ReadFile(with.dir / "out.mid"));
}

}  // namespace
}  // namespace sorvanel
