// A second window beside the main one: right, left, below, above, as the
// screen has room, and within the screen when it has none.
#include "ui/window_placement.h"

#include <gtest/gtest.h>

namespace sorvanel {
namespace {

bool Overlap(const ScreenRect& a, const ScreenRect& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

TEST(WindowPlacement, BesideTheMainWindowWhereTheScreenHasRoom)
{
    const ScreenRect screen{0, 0, 1920, 1080};
    const struct {
        const char* name;
        ScreenRect main;
        int width, height;
        ScreenRect place;
    } cases[] = {
        {"right, tops aligned", {100, 100, 400, 300}, 1100, 700, {510, 100, 1100, 700}},
        {"left when the right is short", {1300, 200, 400, 300}, 1100, 700, {190, 200, 1100, 700}},
        {"top held on screen", {100, 700, 400, 300}, 1100, 700, {510, 380, 1100, 700}},
        {"below when neither side fits", {700, 50, 500, 300}, 1100, 700, {700, 360, 1100, 700}},
        {"above when only above fits", {700, 760, 500, 300}, 1100, 700, {700, 50, 1100, 700}},
    };
    for (const auto& c : cases) {
        const ScreenRect place = PlaceBeside(c.main, c.width, c.height, screen, 10, 1100);
        EXPECT_EQ(place, c.place) << c.name;
        EXPECT_FALSE(Overlap(place, c.main)) << c.name;
    }
    // No room at its size: narrower on the roomier side, or on the screen.
    const ScreenRect small{0, 0, 1024, 768};
    EXPECT_EQ(PlaceBeside({100, 100, 400, 300}, 1100, 700, small, 10, 480),
              (ScreenRect{510, 68, 514, 700}));
    EXPECT_EQ(PlaceBeside({500, 100, 400, 300}, 1100, 700, small, 10, 480),
              (ScreenRect{0, 68, 490, 700}));
    EXPECT_EQ(PlaceBeside({300, 100, 400, 300}, 1100, 700, small, 10, 480),
              (ScreenRect{0, 68, 1100, 700}));
}

}  // namespace
}  // namespace sorvanel
