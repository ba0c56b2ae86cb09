// The picture of an analysis: a heat map of how strongly each note sounds in
// each window, the threshold, and the notes that were written on top,
// coloured by channel. One drawing code for the converter's PNG and SVG files
// and the desktop's viewer, on cairo; no display and no GUI objects needed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "picture/record/picture_record.h"

namespace sorvanel::picture {

// Why an operation failed, one cause each: the record or the view cannot be
// drawn, a file name without .png or .svg, a pixel buffer that cannot be
// drawn into, a file that cannot be written, or cairo refused (out of
// memory, mostly).
enum class Problem { None, BadRecord, BadView, BadName, BadBuffer, CantWrite, CantDraw };

// What an operation did: Problem::None, or the cause and the text to show
// the user (which names the file, the note or cairo's reason).
struct [[nodiscard]] Outcome {
    Problem problem = Problem::None;
    std::string message;

    bool Ok() const { return problem == Problem::None; }
};

// Checks that a record can be drawn. Messages: "The picture has no rows.",
// "The picture has no columns.", "The picture's seconds per column must be
// positive.", "The picture has N levels for C columns of R rows.", "The
// picture's start time and tempo must be finite, the tempo not negative.",
// "Written note K: <row|channel|times|pressure> ..." (K counted from 1).
Outcome CheckRecord(const PictureRecord& record);

// The pixel size of a picture file, the same for PNG and SVG: a heat map of
// 2 pixels per column but at most 10 per second, and 11 per row (every row named); at least
// 960 x 440 so that a short record stays readable and the legends fit; plus
// the title, axes and legends. At most kMaxFileWidth wide in all, so that a
// one-hour wave gives a wide but bounded image (the columns then share
// pixels, the strongest shown); the viewer is the place for details. A
// `width` above 0 asks for the whole picture that wide instead (held within
// kMinFileWidth..kMaxFileWidth), the whole record across its heat map.
// Zero for a record that CheckRecord refuses.
inline constexpr int kMaxFileWidth = 16384;
inline constexpr int kMinFileWidth = 500;  // the axes, legends and a plot beside them
struct PictureSize {
    int width = 0;
    int height = 0;
};
PictureSize FileSizeFor(const PictureRecord& record, int width = 0);

// Writes the whole picture as PNG or SVG, chosen by the name's extension
// (.png or .svg in any case). The file appears complete or not at all: it is
// written beside the target under a temporary name first. Messages: those of
// CheckRecord; "Can't write a picture as \"NAME\": the name must end in .png
// or .svg."; "Can't write the picture \"PATH\"." (the folder is missing or
// not writable, or the disk is full); "Can't draw the picture: CAIRO'S TEXT."
// (out of memory, mostly). A PNG is compressed on up to `threads` threads,
// 0 for one per core; a caller that shares the cores among several
// conversions passes its own share. The bytes are the same either way.
// `width` as for FileSizeFor.
Outcome WritePictureFile(const PictureRecord& record, const std::filesystem::path& path,
                         int threads, int width = 0);

// A region of the picture for a viewer: the time at the heat map's left edge,
// the scale, and the rows shown (all of them fill the height; a narrower
// range shows fewer rows taller).
struct View {
    double startSeconds = 0.0;
    double pixelsPerSecond = 100.0;  // > 0
    int lowRow = 0;
    int highRow = -1;  // -1: the top row
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool Contains(double px, double py) const
    {
        return px >= x && py >= y && px < x + width && py < y + height;
    }
};

// Where things go in a rendered picture of a given pixel size: the heat map
// (plot), the note names to its left, the time axis below it, and the
// legends at the right when there is room.
struct Layout {
    Rect plot;
    Rect legend;  // width 0 when left out
    double startSeconds = 0.0;
    double pixelsPerSecond = 1.0;
    int lowRow = 0;
    int highRow = 0;
    double rowHeight = 1.0;

    double XOf(double seconds) const { return plot.x + (seconds - startSeconds) * pixelsPerSecond; }
    double SecondsAt(double x) const { return startSeconds + (x - plot.x) / pixelsPerSecond; }
    // The pixel row of a row's middle, and the row under a pixel row (may lie
    // outside lowRow..highRow when py is outside the plot).
    double RowCentreY(int row) const { return plot.y + (highRow - row + 0.5) * rowHeight; }
    int RowAt(double py) const;
};

// The layout of a view rendered at width x height, rows pinned to the record.
Layout LayoutFor(const PictureRecord& record, const View& view, int width, int height);

// The view that shows the whole record, every row, across the plot of a
// width x height picture: what the files show. A plot without width gets a
// scale of 1 pixel per second.
View WholeView(const PictureRecord& record, int width, int height);

// A caller's pixels: cairo's ARGB32, premultiplied, one native-endian 32-bit
// word per pixel (QImage::Format_ARGB32_Premultiplied); strideBytes a
// multiple of 4, at least width * 4.
struct PixelBuffer {
    std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int strideBytes = 0;
};

// Renders a view, with the title, axes and legends, into the caller's buffer.
// Only the visible columns and notes are drawn, so the cost follows the
// buffer's size and the columns shown, not the record's length. Checks the
// record's shape only (CheckRecord's messages but the written notes') so
// that it stays cheap for every scroll step; a written note that
// CheckRecord would refuse is left out. Other messages: "The view's scale
// must be positive and its start finite."; "The view's rows must lie within
// the picture."; "The pixel buffer is not usable." (null, empty or a bad
// stride); "Can't draw the picture: ...". On failure the buffer may be
// partly drawn.
Outcome RenderView(const PictureRecord& record, const View& view, PixelBuffer target);

// What lies under a pixel of a rendered view.
struct Hit {
    int row = 0;
    std::string label;
    double seconds = 0.0;
    double beats = 0.0;  // counted from time 0; 0 when the record has no tempo
    int level = -1;      // the cell's level; -1 outside the columns
    int note = -1;       // index of the written note there (the one drawn on top); -1 none
    int channel = -1;    // that note's channel (kLeftOutChannel: not written), its strength then
    int velocity = 0;
};

// The row, time and written note under pixel (x, y) of the view rendered at
// width x height; nullopt outside the heat map or for a record or view that
// RenderView refuses. A written note counts over its whole row.
std::optional<Hit> HitTest(const PictureRecord& record, const View& view, int width, int height,
                           double x, double y);

// The colours, for a viewer's own legend and for tests.
struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    bool operator==(const Rgb&) const = default;
};
// One of 16 distinct colours; channel in 0..15 (others wrap).
Rgb ChannelColour(int channel);
// A written note's colour at a velocity: the channel's colour at 127, fading
// towards a dark grey as the velocity falls (velocity held within 1..127).
Rgb NoteColour(int channel, int velocity);
// A heat map cell's colour: dark to light grey, dimmed below the threshold.
Rgb LevelColour(int level, int thresholdLevel);

}  // namespace sorvanel::picture
