// Where a second window goes beside the main window, so that it covers
// none of it: plain rectangles in screen pixels, for any shell.
#pragma once

namespace sorvanel {

struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const ScreenRect&) const = default;
};

// A window of width x height beside `main` on `screen` (its usable area),
// `gap` pixels away: right of it, else left of it, else below, else above,
// the first that fits on the screen, aligned with the main window's top or
// left edge as far as the screen allows. When none fits, the window is made
// narrower (down to minWidth) on the side of the right and left with the
// more room; when even that does not fit, it keeps its size there, held
// within the screen (it then covers part of the main window, never more
// than it must).
ScreenRect PlaceBeside(const ScreenRect& main, int width, int height, const ScreenRect& screen,
                       int gap, int minWidth);

}  // namespace sorvanel
