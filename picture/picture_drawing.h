// Draws a laid-out picture onto a cairo context: the heat map, the written
// notes, the axes, the legends and the title. Shared by the files and the
// viewer's buffers.
#pragma once

#include <cairo.h>

#include "picture/analysis_picture.h"

namespace sorvanel::picture {

// "Can't draw the picture: " and cairo's text for the status.
Outcome CairoFailure(cairo_status_t status);

// Draws the whole picture, width x height, onto `context`. `image` is the
// context's image surface (ARGB32 or RGB24), whose pixels the heat map is
// written into directly, or null for a vector surface, which gets the heat
// map through a temporary image.
// The record's shape must have been checked. Returns cairo's message on
// failure.
Outcome DrawPicture(cairo_t* context, cairo_surface_t* image, const PictureRecord& record,
                    const Layout& layout, int width, int height);

}  // namespace sorvanel::picture
