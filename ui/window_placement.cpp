// The placement of a window beside the main window.
#include "ui/window_placement.h"

#include <algorithm>

namespace sorvanel {

namespace {

// `at` held so that `length` fits between `low` and `low + room`, the low
// edge winning when it cannot.
int Within(int at, int length, int low, int room)
{
    return std::max(low, std::min(at, low + room - length));
}

}  // namespace

ScreenRect PlaceBeside(const ScreenRect& main, int width, int height, const ScreenRect& screen,
                       int gap, int minWidth)
{
    const int screenRight = screen.x + screen.width;
    const int screenBottom = screen.y + screen.height;
    const int alignedY = Within(main.y, height, screen.y, screen.height);
    const int alignedX = Within(main.x, width, screen.x, screen.width);
    const struct {
        int room;  // on that side, beyond the gap
        ScreenRect place;
    } sides[] = {
        {screenRight - (main.x + main.width + gap),
         {main.x + main.width + gap, alignedY, width, height}},
        {main.x - gap - screen.x, {main.x - gap - width, alignedY, width, height}},
        {screenBottom - (main.y + main.height + gap),
         {alignedX, main.y + main.height + gap, width, height}},
        {main.y - gap - screen.y, {alignedX, main.y - gap - height, width, height}},
    };
    for (int i = 0; i < 4; ++i) {
        const int needed = i < 2 ? width : height;
        if (sides[i].room >= needed) return sides[i].place;
    }
    // Nowhere fits: narrower on the roomier of the right and left sides, or
    // at its size there, kept on screen.
    const bool right = sides[0].room >= sides[1].room;
    const int room = sides[right ? 0 : 1].room;
    ScreenRect place = sides[right ? 0 : 1].place;
    if (room >= minWidth) {
        place.width = room;
        if (!right) place.x = main.x - gap - room;
        return place;
    }
    place.x = Within(place.x, width, screen.x, screen.width);
    return place;
}

}  // namespace sorvanel
