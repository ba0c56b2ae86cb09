// A small picture record whose notes and cells are known, and a colour
// comparison, for the picture's and the picture window's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "picture/analysis_picture.h"

namespace sorvanel::fixtures {

inline constexpr std::uint8_t kPictureThreshold = 51;  // 20 %
inline constexpr std::uint8_t kPictureLoud = 200;
inline constexpr std::uint8_t kPictureFaint = 30;  // below the threshold
inline constexpr int kColourTolerance = 1;         // cairo rounds colours through 16 bits

// Four rows, ten columns of half a second at 120 beats per minute. Row 1 is
// loud in columns 2..5 (1.0 .. 3.0 s), under note 0 (channel 2), which
// softens from velocity 127 to 40 at 2.0 s; row 3 is faint in column 7;
// note 1 (channel 9, no pressure points) lies in row 2 over silent cells,
// 3.5 .. 4.5 s.
inline picture::PictureRecord SmallPictureRecord()
{
    picture::PictureRecord r;
    r.title = "small record";
    r.rows = {{"C(1)", true}, {"D(1)", false}, {"E(1)", false}, {"F(1)", false}};
    r.columnCount = 10;
    r.secondsPerColumn = 0.5;
    r.levels.assign(r.columnCount * r.rows.size(), 0);
    for (std::size_t c = 2; c <= 5; ++c) r.levels[c * 4 + 1] = kPictureLoud;
    r.levels[7 * 4 + 3] = kPictureFaint;
    r.thresholdLevel = kPictureThreshold;
    r.tempoBpm = 120.0;
    r.notes = {
        picture::WrittenNote{1, 2, 1.0, 3.0, {{1.0, 127}, {2.0, 40}}},
        picture::WrittenNote{2, 9, 3.5, 4.5, {}},
    };
    return r;
}

inline std::string ShowColour(picture::Rgb c)
{
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
           ")";
}

inline ::testing::AssertionResult NearColour(picture::Rgb actual, picture::Rgb expected)
{
    const auto off = [](int a, int b) { return std::abs(a - b) > kColourTolerance; };
    if (off(actual.r, expected.r) || off(actual.g, expected.g) || off(actual.b, expected.b))
        return ::testing::AssertionFailure()
               << ShowColour(actual) << " instead of " << ShowColour(expected);
    return ::testing::AssertionSuccess();
}

}  // namespace sorvanel::fixtures
