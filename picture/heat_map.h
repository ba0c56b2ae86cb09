// The heat map's cells as pixels: the visible columns' levels scaled to the
// plot, through a colour table, without a drawing call per cell.
#pragma once

#include <cstddef>
#include <cstdint>

#include "picture/analysis_picture.h"

namespace sorvanel::picture {

// Colour of the plot where there are no columns (before the start, after the
// end): the picture's background.
inline constexpr Rgb kBackgroundColour{244, 244, 246};

// Writes layout.plot.width x layout.plot.height opaque ARGB32 pixels, from
// `origin` on, rows `strideWords` words apart. Zoomed out so that several
// columns share a pixel, the pixel shows the strongest of them, so that a
// short loud note stays visible in a long overview. The record's shape must
// have been checked.
void FillHeatMap(const PictureRecord& record, const Layout& layout, std::uint32_t* origin,
                 std::size_t strideWords);

}  // namespace sorvanel::picture
