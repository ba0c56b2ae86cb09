// A spectrum run that fills a picture: note 57 for four windows, then note
// 64 for four, on two channels, for the engine's and the picture's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>

#include "picture/record/picture_record.h"
#include "spectrum/spectrum_run.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/wave_builder.h"

namespace sorvanel::fixtures {

inline constexpr std::size_t kPictureRunWindow = 2756;  // 11025 Hz at tempo 240: a quarter second

struct PictureRun : EngineFixture {
    TempDir dir;
    picture::PictureRecord record;
    bool completed = false;

    PictureRun() : PictureRun([](PictureRun&) {}) {}
    // beforeRun makes a last change to the engine or its services.
    explicit PictureRun(const std::function<void(PictureRun&)>& beforeRun)
    {
        settings.channels[0] = {0, 60, 0};
        settings.channels[1] = {61, 95, 40};
        NormaliseSettings(settings);
        engine.choices.picture = &record;
        beforeRun(*this);
        WriteFile(dir / "in.wav", Wave8(Concat({Sine(NoteHz(57), 4 * kPictureRunWindow),
                                                Sine(NoteHz(64), 4 * kPictureRunWindow)})));
        completed = RunSpectrumConversion(engine, dir / "in.wav", dir / "out.mid");
        EXPECT_TRUE(completed);
    }
    int Level(std::size_t column, int note) const
    {
        return record.Level(column, static_cast<std::size_t>(note - engine.run.pictureFirstNote));
    }
};

}  // namespace sorvanel::fixtures
