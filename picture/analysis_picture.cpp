// The picture's operations: checking a record, laying it out, writing it as
// PNG or SVG, rendering a view into a caller's pixels, and the hit test.
#include "picture/analysis_picture.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

#include "picture/cairo_handles.h"
#include "picture/layout_metrics.h"
#include "picture/picture_drawing.h"
#include "picture/png_encoder.h"
#include "platform/atomic_file.h"
#include "platform/utf8_path.h"

namespace sorvanel::picture {
namespace {

Outcome Refusal(Problem problem, std::string message)
{
    return {problem, std::move(message)};
}

// The checks that stay cheap enough for every scroll step.
Outcome CheckShape(const PictureRecord& record)
{
    // Runs first because the size check below divides by the row count, and other functions index
    // rows on the strength of this test.
    if (record.rows.empty()) return Refusal(Problem::BadRecord, "The picture has no rows.");
    if (record.columnCount == 0) return Refusal(Problem::BadRecord, "The picture has no columns.");
    // The negated comparison also refuses NaN, which fails every ordering test.
    if (!(record.secondsPerColumn > 0.0) || !std::isfinite(record.secondsPerColumn))
        return Refusal(Problem::BadRecord, "The picture's seconds per column must be positive.");
    const std::size_t rows = record.rows.size();
    // Dividing first keeps the product from wrapping: columnCount * rows is computed only once it
    // is known to fit, so a huge columnCount cannot match a small vector by overflow.
    if (record.columnCount > record.levels.max_size() / rows ||
        record.levels.size() != record.columnCount * rows) {
        return Refusal(Problem::BadRecord, "The picture has " +
                                               std::to_string(record.levels.size()) +
                                               " levels for " + std::to_string(record.columnCount) +
                                               " columns of " + std::to_string(rows) + " rows.");
    }
    // EndSeconds is tested too, since finite inputs can still combine into an infinite end, and
    // the scale and file width are derived from it.
    if (!std::isfinite(record.startSeconds) || !std::isfinite(record.tempoBpm) ||
        record.tempoBpm < 0.0 || !std::isfinite(record.EndSeconds())) {
        return Refusal(
            Problem::BadRecord,
            "The picture's start time and tempo must be finite, the tempo not negative.");
    }
    return {};
}

// `index` counts from 0 and only serves the message, which counts from 1. `rows` must be the
// record's row count.
Outcome CheckNote(const WrittenNote& note, std::size_t index, std::size_t rows)
{
    const std::string which = "Written note " + std::to_string(index + 1) + ": ";
    if (note.row < 0 || static_cast<std::size_t>(note.row) >= rows)
        return Refusal(Problem::BadRecord,
                       which + "row " + std::to_string(note.row) + " is not in the picture.");
    if ((note.channel < 0 || note.channel >= kChannelCount) && note.channel != kLeftOutChannel)
        return Refusal(Problem::BadRecord, which + "channel " + std::to_string(note.channel) +
                                               " is not in 0..15 (or -1, left out).");
    if (!std::isfinite(note.startSeconds) || !std::isfinite(note.endSeconds) ||
        !(note.endSeconds > note.startSeconds))
        return Refusal(Problem::BadRecord, which + "times must be finite and end after the start.");
    // Starting at minus infinity lets any finite first point pass. Equal times are accepted: 1.0,
    // 1.0, 2.0 passes, while 1.0, 0.5 is refused. A note without points passes as well.
    double previous = -INFINITY;
    for (const PressurePoint& p : note.pressure) {
        if (!std::isfinite(p.seconds) || p.seconds < previous || p.velocity < 1 ||
            p.velocity > kMaxVelocity)
            return Refusal(Problem::BadRecord,
                           which + "pressure points must rise in time, velocities in 1..127.");
        previous = p.seconds;
    }
    return {};
}

// Needs a record that passed CheckShape, because without rows `top` would be -1. With 88 rows, a
// highRow of -1 becomes 87, and lowRow 87 then shows a single row; lowRow 80 with highRow 79 is
// refused.
Outcome CheckView(const PictureRecord& record, const View& view)
{
    if (!(view.pixelsPerSecond > 0.0) || !std::isfinite(view.pixelsPerSecond) ||
        !std::isfinite(view.startSeconds))
        return Refusal(Problem::BadView, "The view's scale must be positive and its start finite.");
    const int top = static_cast<int>(record.rows.size()) - 1;
    const int high = view.highRow < 0 ? top : view.highRow;
    if (view.lowRow < 0 || view.lowRow > high || high > top)
        return Refusal(Problem::BadView, "The view's rows must lie within the picture.");
    return {};
}

// The bytes that cairo streams out, into the atomic file; a failed write
// makes cairo stop with a write error.
cairo_status_t WriteToFile(void* closure, const unsigned char* data, unsigned int length)
{
    // The closure is the AtomicFile that DrawFile hands to cairo along with this callback.
    auto* file = static_cast<AtomicFile*>(closure);
    file->Write(data, length);
    return file->Failed() ? CAIRO_STATUS_WRITE_ERROR : CAIRO_STATUS_SUCCESS;
}

enum class FileKind { Png, Svg };

// Draws the file's picture and streams it into `file`; cantWrite when a
// write fails.
Outcome DrawFile(const PictureRecord& record, FileKind kind, int threads, int width,
                 AtomicFile& file, const Outcome& cantWrite)
{
    // The same size goes into the view and the layout, so the scale that WholeView computes fits
    // exactly the plot that LayoutFor places.
    const PictureSize size = FileSizeFor(record, width);
    const Layout layout =
        LayoutFor(record, WholeView(record, size.width, size.height), size.width, size.height);

    // A PNG is drawn in memory and reaches the file only after encoding, whereas the SVG surface
    // sends its bytes through WriteToFile. It keeps a pointer to `file`, which therefore has to
    // outlive the surface.
    SurfaceHandle surface(
        kind == FileKind::Png
            ? cairo_image_surface_create(CAIRO_FORMAT_RGB24, size.width, size.height)
            : cairo_svg_surface_create_for_stream(WriteToFile, &file, size.width, size.height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return CairoFailure(cairo_surface_status(surface.get()));
    {
        // The inner scope releases the context before the surface is flushed or finished below.
        ContextHandle context(cairo_create(surface.get()));
        // Only the image surface has pixels to write into directly, so the SVG path passes null.
        Outcome drawn = DrawPicture(context.get(), kind == FileKind::Png ? surface.get() : nullptr,
                                    record, layout, size.width, size.height);
        if (!drawn.Ok()) return drawn;
    }
    cairo_status_t status = CAIRO_STATUS_SUCCESS;
    if (kind == FileKind::Png) {
        // The encoder is faster than cairo's own writer, which uses libpng's
        // slowest settings on one thread.
        cairo_surface_flush(surface.get());
        // Cairo requires the flush above before its pixel memory is read directly, as the encoder
        // does.
        std::vector<std::uint8_t> png;
        if (threads <= 0) {
            // hardware_concurrency may return 0 when the count is unknown; one thread is used
            // then.
            const unsigned cores = std::thread::hardware_concurrency();
            threads = cores > 0 ? static_cast<int>(cores) : 1;
        }
        if (!EncodePng(cairo_image_surface_get_data(surface.get()), size.width, size.height,
                       cairo_image_surface_get_stride(surface.get()), threads, png))
            return CairoFailure(CAIRO_STATUS_NO_MEMORY);
        file.Write(png.data(), png.size());
        if (file.Failed()) status = CAIRO_STATUS_WRITE_ERROR;
    } else {
        // Finishing makes cairo emit the rest of the document, so a failed write may show only
        // now. The status is read afterwards, and the caller must not commit before this point.
        cairo_surface_finish(surface.get());
        status = cairo_surface_status(surface.get());
    }
    // Both branches report a failed write with the same status, so the user gets the message
    // naming the file instead of cairo's text.
    if (status == CAIRO_STATUS_WRITE_ERROR) return cantWrite;
    if (status != CAIRO_STATUS_SUCCESS) return CairoFailure(status);
    return {};
}

}  // namespace

Outcome CheckRecord(const PictureRecord& record)
{
    Outcome shape = CheckShape(record);
    if (!shape.Ok()) return shape;
    for (std::size_t i = 0; i < record.notes.size(); ++i) {
        Outcome note = CheckNote(record.notes[i], i, record.rows.size());
        if (!note.Ok()) return note;
    }
    return {};
}

int Layout::RowAt(double py) const
{
    // Rows count upwards while pixels count downwards. With highRow 87, plot.y 30 and rowHeight
    // 11, py 55 gives floor(25 / 11) = 2, so row 85. Floor matters above the plot: py 29 gives -1
    // and row 88, where truncation would wrongly give 87.
    return highRow - static_cast<int>(std::floor((py - plot.y) / rowHeight));
}

Layout LayoutFor(const PictureRecord& record, const View& view, int width, int height)
{
    Layout layout;
    const int top = record.title.empty() ? kTopPad : kTitleBand;
    // The legend is kept only if the plot beside it stays wide enough; otherwise it is dropped and
    // the plot takes over its space and gap.
    const int besideLegend = width - kNoteAxisWidth - kLegendGap - kLegendWidth - kRightPad;
    const bool legend = besideLegend >= kMinPlotBesideLegend;
    layout.plot.x = kNoteAxisWidth;
    layout.plot.y = top;
    layout.plot.width = std::max(0, legend ? besideLegend : width - kNoteAxisWidth - kRightPad);
    layout.plot.height = std::max(0, height - top - kTimeAxisHeight);
    if (legend) {
        layout.legend = {layout.plot.x + layout.plot.width + kLegendGap, top, kLegendWidth,
                         layout.plot.height};
    }
    layout.startSeconds = view.startSeconds;
    layout.pixelsPerSecond = view.pixelsPerSecond;
    const int topRow = std::max(0, static_cast<int>(record.rows.size()) - 1);
    layout.lowRow = std::clamp(view.lowRow, 0, topRow);
    // lowRow has to be settled first, as it is the lower bound here; that keeps highRow from
    // falling below it and the row count at 1 or more.
    layout.highRow = view.highRow < 0 ? topRow : std::clamp(view.highRow, layout.lowRow, topRow);
    // A plot without height counts as 1 pixel, so rowHeight stays positive and RowAt can divide by
    // it. Rows 0 to 39 on 440 pixels are 11 pixels each.
    layout.rowHeight =
        std::max(layout.plot.height, 1) / static_cast<double>(layout.highRow - layout.lowRow + 1);
    return layout;
}

View WholeView(const PictureRecord& record, int width, int height)
{
    // Only the plot's width is needed, and that does not depend on the view, so a default one will
    // do.
    const Layout layout = LayoutFor(record, View{}, width, height);
    View view;
    view.startSeconds = record.startSeconds;
    const double duration = record.EndSeconds() - record.startSeconds;
    view.pixelsPerSecond =
        layout.plot.width > 0 && duration > 0.0 ? layout.plot.width / duration : 1.0;
    return view;
}

PictureSize FileSizeFor(const PictureRecord& record, int width)
{
    if (!CheckShape(record).Ok()) return {};
    const int decorations = kNoteAxisWidth + kLegendGap + kLegendWidth + kRightPad;
    // The smaller of the two limits wins: 20000 columns over 200 seconds would want 40000 pixels
    // at 2 per column, but 10 per second holds them to 2000.
    const double wanted =
        std::min(static_cast<double>(record.columnCount) * kFileColumnPixels,
                 (record.EndSeconds() - record.startSeconds) * kFileMaxPixelsPerSecond);
    // A requested width covers the whole picture, so the decorations are taken off here and added
    // back in the result. The computed width is clamped while still a double, because converting
    // an out-of-range double to int is undefined.
    const int plotWidth = width > 0
                              ? std::clamp(width, kMinFileWidth, kMaxFileWidth) - decorations
                              : static_cast<int>(std::clamp(wanted, double(kFileMinPlotWidth),
                                                            double(kMaxFileWidth - decorations)));
    const double rows = static_cast<double>(record.rows.size()) * kFileRowPixels;
    // Far more rows than notes exist would still give a bounded height.
    const int plotHeight =
        static_cast<int>(std::clamp(rows, double(kFileMinPlotHeight), double(kMaxFileWidth)));
    // The same top band and time axis as in LayoutFor, so the layout gets back exactly plotHeight
    // for its plot.
    const int top = record.title.empty() ? kTopPad : kTitleBand;
    return {plotWidth + decorations, top + plotHeight + kTimeAxisHeight};
}

Outcome WritePictureFile(const PictureRecord& record, const std::filesystem::path& path,
                         int threads, int width)
{
    // The name and the record are checked before the file is created, so a refusal never gets as
    // far as the disk.
    const std::string extension = LowerUtf8Extension(path);
    if (extension != ".png" && extension != ".svg") {
        return Refusal(Problem::BadName, "Can't write a picture as \"" +
                                             Utf8FromPath(path.filename()) +
                                             "\": the name must end in .png or .svg.");
    }
    Outcome valid = CheckRecord(record);
    if (!valid.Ok()) return valid;

    // Built up front because creating, writing and committing can each fail with this same
    // outcome.
    const Outcome cantWrite =
        Refusal(Problem::CantWrite, "Can't write the picture \"" + Utf8FromPath(path) + "\".");
    // The file appears complete or not at all.
    AtomicFile file;
    if (!file.Create(path)) return cantWrite;
    const Outcome drawn = DrawFile(record, extension == ".png" ? FileKind::Png : FileKind::Svg,
                                   threads, width, file, cantWrite);
    if (!drawn.Ok()) return drawn;
    if (!file.Commit()) return cantWrite;
    return {};
}

Outcome RenderView(const PictureRecord& record, const View& view, PixelBuffer target)
{
    Outcome shape = CheckShape(record);
    if (!shape.Ok()) return shape;
    Outcome viewOk = CheckView(record, view);
    if (!viewOk.Ok()) return viewOk;
    // Comparing strideBytes / 4 with the width avoids overflowing width * 4, and also refuses
    // negative strides. A width of 100 needs at least 400 bytes; 402 fails the remainder test.
    if (!target.pixels || target.width <= 0 || target.height <= 0 || target.strideBytes % 4 != 0 ||
        target.strideBytes / 4 < target.width)
        return Refusal(Problem::BadBuffer, "The pixel buffer is not usable.");

    // The surface draws straight into the caller's memory without a copy, so the buffer must stay
    // valid until this function returns.
    SurfaceHandle surface(cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(target.pixels), CAIRO_FORMAT_ARGB32, target.width,
        target.height, target.strideBytes));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return Refusal(Problem::BadBuffer, "The pixel buffer is not usable.");
    const Layout layout = LayoutFor(record, view, target.width, target.height);
    ContextHandle context(cairo_create(surface.get()));
    Outcome drawn =
        DrawPicture(context.get(), surface.get(), record, layout, target.width, target.height);
    // Flushed even when drawing failed, since the caller reads the pixels directly.
    cairo_surface_flush(surface.get());
    return drawn;
}

std::optional<Hit> HitTest(const PictureRecord& record, const View& view, int width, int height,
                           double x, double y)
{
    if (!CheckShape(record).Ok() || !CheckView(record, view).Ok()) return std::nullopt;
    // The width and height must be those of the rendering, so that this layout puts every row and
    // second where RenderView did.
    const Layout layout = LayoutFor(record, view, width, height);
    if (!layout.plot.Contains(x, y)) return std::nullopt;
    Hit hit;
    // Rounding in the division can push a pixel at the plot's edge one row too far; the clamp
    // keeps the index valid.
    hit.row = std::clamp(layout.RowAt(y), layout.lowRow, layout.highRow);
    hit.label = record.rows[static_cast<std::size_t>(hit.row)].label;
    hit.seconds = layout.SecondsAt(x);
    // At 120 beats per minute, 3 seconds are 6 beats.
    hit.beats = record.tempoBpm > 0.0 ? hit.seconds * record.tempoBpm / 60.0 : 0.0;
    // Kept as a double until the range is tested, because converting a negative or huge value to
    // size_t is undefined. A hit 0.26 seconds after the start with 0.1 second columns gives 2.
    const double column = std::floor((hit.seconds - record.startSeconds) / record.secondsPerColumn);
    if (column >= 0.0 && column < static_cast<double>(record.columnCount))
        hit.level =
            record.Level(static_cast<std::size_t>(column), static_cast<std::size_t>(hit.row));
    // The last note drawn is the one on top.
    for (std::size_t i = record.notes.size(); i-- > 0;) {
        const WrittenNote& note = record.notes[i];
        // The notes have not been through CheckNote here. Unusable channels are skipped, and a row
        // outside the picture can never equal hit.row.
        if (note.row != hit.row || note.channel < kLeftOutChannel || note.channel >= kChannelCount)
            continue;
        // The end is exclusive, so where one note ends at 2.0 and the next starts there, only the
        // later one is hit.
        if (!(hit.seconds >= note.startSeconds && hit.seconds < note.endSeconds)) continue;
        hit.note = static_cast<int>(i);
        hit.channel = note.channel;
        // Stands for a note without pressure points.
        hit.velocity = kMaxVelocity;
        for (const PressurePoint& p : note.pressure) {
            // The last point at or before the hit wins, and the first also covers any time before
            // it. With 80 at 1.0 and 50 at 2.0, a hit at 0.9 or 1.5 gives 80, and one at 2.0 gives
            // 50.
            if (&p != &note.pressure.front() && p.seconds > hit.seconds) break;
            hit.velocity = p.velocity;
        }
        break;
    }
    return hit;
}

}  // namespace sorvanel::picture
