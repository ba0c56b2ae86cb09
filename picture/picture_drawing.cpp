// Draws a laid-out picture with cairo: background, heat map, landmark lines,
// written notes, note names, time axis, legends and title, in that order so
// that the notes lie on the heat map and the labels on everything.
#include "picture/picture_drawing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>

#include "picture/cairo_handles.h"
#include "picture/heat_map.h"
#include "picture/layout_metrics.h"

namespace sorvanel::picture {
namespace {

constexpr Rgb kTextColour{32, 32, 36};
constexpr Rgb kAxisColour{96, 96, 104};
constexpr double kLandmarkLineAlpha = 0.18;
constexpr double kNoteOutlineAlpha = 0.6;
constexpr Rgb kLeftOutColour{255, 255, 255};
constexpr double kLeftOutAlpha = 0.9;
constexpr Rgb kLeftOutMarkColour{96, 96, 104};  // the legend's, on its light background
// A note's bar covers this share of its row, so that the row's own cells
// stay visible above and below it.
constexpr double kNoteBarShare = 0.6;
constexpr double kMinRowForBar = 3.0;  // thinner rows: the bar fills the row
constexpr double kMinBarForOutline = 4.0;
// Also the least distance between two names in DrawNoteAxis, so names of this font size do not
// touch.
constexpr double kRowsAllLabelled = 11.0;  // row height from which every row is named
constexpr double kMinSecondsTickGap = 70.0;
constexpr double kMinBeatsTickGap = 50.0;
constexpr int kMaxTicks = 4000;  // a guard; the gaps above keep far fewer
constexpr double kSecondsPerMinute = 60.0;
constexpr int kLegendBarWidth = 14;
constexpr int kLegendLine = 14;
// Must stay above 1: DrawLegend divides by the bar's height less one.
constexpr int kMinLegendBar = 40;
constexpr int kMaxLegendBar = 140;
constexpr int kPressureRampWidth = 28;

void SetColour(cairo_t* cr, Rgb c, double alpha = 1.0)
{
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

// The advance, not the inked width, so that spaces at the ends count too. It is measured in the
// context's current font, so UseFont has to come first.
double TextWidth(cairo_t* cr, const std::string& text)
{
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    return extents.x_advance;
}

enum class Align { Left, Centre, Right };

// Moves x back by the whole width for Right and by half of it for Centre: a text 30 wide, set
// Right at 100, starts at 70. Draws in the current font and colour.
void Text(cairo_t* cr, double x, double baseline, const std::string& text, Align align)
{
    if (align != Align::Left) {
        const double w = TextWidth(cr, text);
        x -= align == Align::Right ? w : w / 2.0;
    }
    cairo_move_to(cr, x, baseline);
    cairo_show_text(cr, text.c_str());
}

// The font stays set on the context until the next call or an enclosing cairo_restore.
void UseFont(cairo_t* cr, double size, bool bold = false)
{
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

// Narrows the clip already in force. Only cairo_restore widens it again, so callers save the
// context first.
void ClipTo(cairo_t* cr, const Rect& r)
{
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_clip(cr);
}

// Has two ways to the same cells: straight into the pixels of an image surface, or through a
// temporary image of the plot's size that is then painted onto a vector surface. An empty plot
// counts as success, with nothing drawn.
Outcome DrawHeat(cairo_t* cr, cairo_surface_t* image, const PictureRecord& record,
                 const Layout& layout)
{
    const Rect& plot = layout.plot;
    if (plot.width <= 0 || plot.height <= 0) return {};
    if (image) {
        // Finishes cairo's pending drawing, such as the background, before the pixels are written
        // behind its back.
        cairo_surface_flush(image);
        unsigned char* data = cairo_image_surface_get_data(image);
        const int stride = cairo_image_surface_get_stride(image);
        if (!data) return CairoFailure(cairo_surface_status(image));
        // The stride is in bytes, so the row is found on the byte pointer; only then is plot.x
        // added, in pixels of four bytes.
        auto* origin =
            reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(plot.y) * stride) +
            plot.x;
        FillHeatMap(record, layout, origin, static_cast<std::size_t>(stride) / 4);
        // Tells cairo that the pixels changed, so that later drawing blends with them and not with
        // an older copy.
        cairo_surface_mark_dirty_rectangle(image, plot.x, plot.y, plot.width, plot.height);
        return {};
    }
    // Only as large as the plot, so here the plot's corner is the image's first pixel and no
    // offset is added.
    SurfaceHandle cells(cairo_image_surface_create(CAIRO_FORMAT_RGB24, plot.width, plot.height));
    if (cairo_surface_status(cells.get()) != CAIRO_STATUS_SUCCESS)
        return CairoFailure(cairo_surface_status(cells.get()));
    cairo_surface_flush(cells.get());
    auto* origin = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(cells.get()));
    FillHeatMap(record, layout, origin,
                static_cast<std::size_t>(cairo_image_surface_get_stride(cells.get())) / 4);
    cairo_surface_mark_dirty(cells.get());
    cairo_save(cr);
    cairo_set_source_surface(cr, cells.get(), plot.x, plot.y);
    // Keeps the cells' edges sharp if the picture is scaled, where a smoothing filter would blur
    // neighbours together. It is set on the current source, so it has to follow
    // cairo_set_source_surface.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_rectangle(cr, plot.x, plot.y, plot.width, plot.height);
    cairo_fill(cr);
    cairo_restore(cr);
    return {};
}

// A faint line under each landmark row (each C), to follow a row across.
void DrawLandmarkLines(cairo_t* cr, const PictureRecord& record, const Layout& layout)
{
    // On thinner rows a line one pixel wide would hide most of the row.
    if (layout.rowHeight < 2.0) return;
    cairo_save(cr);
    ClipTo(cr, layout.plot);
    cairo_set_source_rgba(cr, 1.0, 1.0, 1.0, kLandmarkLineAlpha);
    cairo_set_line_width(cr, 1.0);
    for (int row = layout.lowRow; row <= layout.highRow; ++row) {
        if (!record.rows[static_cast<std::size_t>(row)].landmark) continue;
        // The row's lower edge, moved to a pixel's middle so that the line fills one pixel row and
        // is not smeared over two. A row 11 high centred at 105.5 ends at 111, so the line lies at
        // 110.5, in the row's last pixel.
        const double y = std::round(layout.RowCentreY(row) + layout.rowHeight / 2.0) - 0.5;
        cairo_move_to(cr, layout.plot.x, y);
        cairo_line_to(cr, layout.plot.x + layout.plot.width, y);
    }
    // One stroke for the whole path, made after the loop has gathered the lines.
    cairo_stroke(cr);
    cairo_restore(cr);
}

// A faint line at each beat found in the wave, a brighter one at each bar.
void DrawBeatLines(cairo_t* cr, const PictureRecord& record, const Layout& layout)
{
    if (record.beatSeconds.empty()) return;
    cairo_save(cr);
    ClipTo(cr, layout.plot);
    cairo_set_line_width(cr, 1.0);
    // Zero stands for no known bars; then every beat gets the faint line.
    const int perBar = record.beatsPerBar >= 2 && record.beatsPerBar <= 4 ? record.beatsPerBar : 0;
    // The colour belongs to a whole stroke, so the beats are drawn in one pass and the bars in a
    // second, at three times the opacity: 0.54 against 0.18.
    for (const bool bars : {false, true}) {
        cairo_set_source_rgba(cr, 1.0, 1.0, 1.0,
                              bars ? 3.0 * kLandmarkLineAlpha : kLandmarkLineAlpha);
        for (std::size_t k = 0; k < record.beatSeconds.size(); ++k) {
            const long fromBar = static_cast<long>(k) - record.firstBarBeat;
            // The remainder is made non-negative, as beats before the first bar count below zero.
            // With four beats per bar and firstBarBeat 5, beat 1 is at -4 and starts a bar, while
            // beat 0 is at -5, which gives 3 and does not.
            const bool barStart = perBar != 0 && ((fromBar % perBar) + perBar) % perBar == 0;
            if (barStart != bars) continue;
            const double x = std::round(layout.XOf(record.beatSeconds[k])) + 0.5;
            cairo_move_to(cr, x, layout.plot.y);
            cairo_line_to(cr, x, layout.plot.y + layout.plot.height);
        }
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

// DrawNotes relies on this before it computes with a note: the row is in view, the channel is a
// real one or kLeftOutChannel, and the times are finite and in order. A note of no length is
// refused.
bool NoteDrawable(const WrittenNote& note, const Layout& layout)
{
    return note.row >= layout.lowRow && note.row <= layout.highRow &&
           note.channel >= kLeftOutChannel && note.channel < kChannelCount &&
           std::isfinite(note.startSeconds) && std::isfinite(note.endSeconds) &&
           note.endSeconds > note.startSeconds;
}

void DrawNotes(cairo_t* cr, const PictureRecord& record, const Layout& layout)
{
    const double visibleFrom = layout.SecondsAt(layout.plot.x);
    const double visibleTo = layout.SecondsAt(layout.plot.x + layout.plot.width);
    // Times are held just outside the plot so that far-off notes give sane
    // coordinates.
    const double margin = 2.0 / layout.pixelsPerSecond;
    // Holding a time two pixels outside the plot, not at its edge, leaves the end of a cut-off
    // note's outline to the clip, so the note doesn't seem to start or stop at the edge.
    auto x = [&](double seconds) {
        return layout.XOf(std::clamp(seconds, visibleFrom - margin, visibleTo + margin));
    };
    // A row of 11 pixels gets a bar of 6.6; a row of 2 is filled.
    const double barHeight =
        layout.rowHeight >= kMinRowForBar ? layout.rowHeight * kNoteBarShare : layout.rowHeight;

    cairo_save(cr);
    ClipTo(cr, layout.plot);
    cairo_set_line_width(cr, 1.0);
    for (const WrittenNote& note : record.notes) {
        if (!NoteDrawable(note, layout)) continue;
        // A note that only touches the edge of the view, ending where it begins, is not in it.
        if (note.endSeconds <= visibleFrom || note.startSeconds >= visibleTo) continue;
        const double top = layout.RowCentreY(note.row) - barHeight / 2.0;
        const double left = x(note.startSeconds);
        // At least a pixel wide, so that a very short note still shows when zoomed out.
        const double right = std::max(x(note.endSeconds), left + 1.0);
        if (note.channel == kLeftOutChannel) {
            // Found, not written: its outline only, the cells showing through.
            SetColour(cr, kLeftOutColour, kLeftOutAlpha);
            // Set in by half a pixel so that the line lies inside the bar's area; the lower limits
            // keep a tiny note from getting a zero or negative size.
            cairo_rectangle(cr, left + 0.5, top + 0.5, std::max(right - left - 1.0, 1.0),
                            std::max(barHeight - 1.0, 1.0));
            cairo_stroke(cr);
            continue;
        }

        // Without pressure points the note is drawn at full velocity.
        if (note.pressure.empty() || right - left < 2.0) {
            // Too narrow to show its changes: the note at its strongest.
            int velocity = note.pressure.empty() ? kMaxVelocity : 1;
            for (const PressurePoint& p : note.pressure) velocity = std::max(velocity, p.velocity);
            SetColour(cr, NoteColour(note.channel, velocity));
            cairo_rectangle(cr, left, top, right - left, barHeight);
            cairo_fill(cr);
        } else {
            const std::size_t count = note.pressure.size();
            for (std::size_t j = 0; j < count; ++j) {
                // The first segment begins with the note even if its first point comes later, so
                // no part of the bar is left unpainted at the start.
                const double from = j == 0 ? note.startSeconds
                                           : std::max(note.startSeconds, note.pressure[j].seconds);
                // A point's colour holds until the next point, and the last one's until the note
                // ends: points at 0 and 0.25 s in a note of 0.5 s give two halves.
                const double to = j + 1 < count
                                      ? std::min(note.endSeconds, note.pressure[j + 1].seconds)
                                      : note.endSeconds;
                // Of two points at the same time the earlier has no length and is skipped, so the
                // later one gives the colour.
                if (!(to > from) || to <= visibleFrom || from >= visibleTo) continue;
                SetColour(cr, NoteColour(note.channel, note.pressure[j].velocity));
                const double segmentLeft = x(from);
                // A segment narrower than a pixel is widened to one; the next segment paints over
                // what it takes too much.
                cairo_rectangle(cr, segmentLeft, top, std::max(x(to) - segmentLeft, 1.0),
                                barHeight);
                cairo_fill(cr);
            }
        }
        // On a smaller bar the dark outline would leave little of the colour that shows channel
        // and strength. With bars at 0.6 of the row, rows need to be about 6.7 pixels high.
        if (barHeight >= kMinBarForOutline && right - left >= kMinBarForOutline) {
            cairo_set_source_rgba(cr, 0.0, 0.0, 0.0, kNoteOutlineAlpha);
            cairo_rectangle(cr, left + 0.5, top + 0.5, right - left - 1.0, barHeight - 1.0);
            cairo_stroke(cr);
        }
    }
    cairo_restore(cr);
}

// Every row's name when rows are tall enough, else the landmarks' names
// that do not run into each other.
void DrawNoteAxis(cairo_t* cr, const PictureRecord& record, const Layout& layout)
{
    UseFont(cr, kLabelFontSize);
    SetColour(cr, kTextColour);
    const bool everyRow = layout.rowHeight >= kRowsAllLabelled;
    // Far above the picture, so that the first name passes the distance test.
    double lastY = -1e9;
    // Runs from the top of the plot down, so y grows and the higher of two crowded names is kept.
    for (int row = layout.highRow; row >= layout.lowRow; --row) {
        const PictureRow& r = record.rows[static_cast<std::size_t>(row)];
        if (!everyRow && !r.landmark) continue;
        const double y = layout.RowCentreY(row);
        // With landmarks 12 rows apart and rows half a pixel high, the names would be 6 pixels
        // apart, so every second one is drawn.
        if (y - lastY < kRowsAllLabelled) continue;
        lastY = y;
        // Each octave's C stands out.
        UseFont(cr, kLabelFontSize, r.landmark);
        // The baseline goes a little below the row's centre, 3.5 pixels at this font size, so that
        // the letters themselves look centred on it.
        Text(cr, layout.plot.x - 6.0, y + kLabelFontSize * 0.35, r.label, Align::Right);
        cairo_rectangle(cr, layout.plot.x - 3.0, std::round(y) - 0.5, 3.0, 1.0);
        cairo_fill(cr);
    }
}

// The smallest step from 1, 2, 5 times a power of ten (and 15, 30 seconds,
// then whole minutes and hours) whose ticks lie `gap` pixels apart.
double SecondsStep(double pixelsPerSecond, double gap)
{
    // Must stay in rising order, as the first step that is wide enough wins. At 10 pixels per
    // second and a gap of 70, 5 s gives 50 pixels and 10 s gives 100, so the step is 10.
    static constexpr std::array<double, 20> kSteps{0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1,
                                                   0.2,   0.5,   1,     2,    5,    10,   15,
                                                   30,    60,    120,   300,  600,  1800};
    for (double step : kSteps)
        if (step * pixelsPerSecond >= gap) return step;
    // Past the table, hours are doubled. The upper limit ends the loop even when the scale is zero
    // and no step could ever be wide enough.
    double step = 3600.0;
    while (step * pixelsPerSecond < gap && step < 1e12) step *= 2.0;
    return step;
}

// Formats a tick's time with just the decimals its step needs, as plain seconds or as
// minutes:seconds.
std::string TimeLabel(double seconds, double step, bool minutes)
{
    // A step of 0.05 has -log10 of about 1.3 and so gets two decimals. The small amount taken off
    // keeps a rounding error at 0.1 or 0.01 from adding a decimal.
    const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    const double scale = std::pow(10.0, decimals);
    // Rounded before it is split into minutes and seconds; otherwise a time just under 120 could
    // print as 1:60 and not as 2:00.
    const double rounded = std::round(std::abs(seconds) * scale) / scale;
    // A tiny negative time that rounds to zero gets no sign, so the label never reads "-0".
    const char* sign = seconds < 0.0 && rounded > 0.0 ? "-" : "";
    char text[64];
    if (minutes) {
        const double whole = std::floor(rounded / kSecondsPerMinute);
        const double rest = rounded - whole * kSecondsPerMinute;
        // The width covers two digits, the point and the decimals, padded with zeros: 65.5 at a
        // step of 0.5 prints as 1:05.5.
        std::snprintf(text, sizeof text, "%s%.0f:%0*.*f", sign, whole,
                      decimals > 0 ? decimals + 3 : 2, decimals, rest);
    } else {
        std::snprintf(text, sizeof text, "%s%.*f", sign, decimals, rounded);
    }
    return text;
}

// A tick's label centred under it, but kept from running past the plot's
// left edge into the axis caption, and past its right edge.
void TickLabel(cairo_t* cr, const Rect& plot, double x, double baseline, const std::string& text)
{
    // A label 20 wide at a tick 2 pixels right of the plot's edge would begin 8 pixels outside it,
    // so it starts at the tick instead. On the right, kRightPad may be used up first.
    const double half = TextWidth(cr, text) / 2.0;
    Align align = Align::Centre;
    if (x - half < plot.x)
        align = Align::Left;
    else if (x + half > plot.x + plot.width + kRightPad)
        align = Align::Right;
    Text(cr, x, baseline, text, align);
}

// Puts seconds in the upper row and beats in the lower one, both inside the kTimeAxisHeight pixels
// below the plot. Both rows find a step that keeps ticks apart, then start at the first multiple
// of it in view.
void DrawTimeAxis(cairo_t* cr, const PictureRecord& record, const Layout& layout)
{
    const Rect& plot = layout.plot;
    if (plot.width <= 0) return;
    const double bottom = plot.y + plot.height;
    const double from = layout.SecondsAt(plot.x);
    const double to = layout.SecondsAt(plot.x + plot.width);
    UseFont(cr, kLabelFontSize);
    SetColour(cr, kTextColour);
    cairo_set_line_width(cr, 1.0);

    const double step = SecondsStep(layout.pixelsPerSecond, kMinSecondsTickGap);
    // Decided once from both ends of the view, so that the labels of one picture share a format.
    const bool minutes = to >= kSecondsPerMinute || from <= -kSecondsPerMinute;
    // From 12.3 s with a step of 5, this is 3, so the first tick is at 15 s.
    const double firstTick = std::ceil(from / step);
    for (int i = 0; i < kMaxTicks; ++i) {
        // Multiplied afresh for each tick, so that rounding errors do not build up as they would
        // by adding the step.
        const double t = (firstTick + i) * step;
        if (t > to) break;
        const double tx = std::round(layout.XOf(t)) + 0.5;
        cairo_move_to(cr, tx, bottom);
        cairo_line_to(cr, tx, bottom + 5.0);
        cairo_stroke(cr);
        TickLabel(cr, plot, tx, bottom + 16.0, TimeLabel(t, step, minutes));
    }
    Text(cr, plot.x - 6.0, bottom + 16.0, "seconds", Align::Right);

    // Without a tempo there are no beats to show, and the division below would fail.
    if (record.tempoBpm <= 0.0) return;
    const double secondsPerBeat = kSecondsPerMinute / record.tempoBpm;
    // Doubling keeps to 1, 2, 4, 8 and so on. At 120 beats a minute and 10 pixels per second a
    // beat is 5 pixels, so 8 beats give 40, too few, and 16 give 80.
    double beatStep = 1.0;
    while (beatStep * secondsPerBeat * layout.pixelsPerSecond < kMinBeatsTickGap && beatStep < 1e12)
        beatStep *= 2.0;
    const double firstBeat = std::ceil(from / secondsPerBeat / beatStep);
    for (int i = 0; i < kMaxTicks; ++i) {
        const double beat = (firstBeat + i) * beatStep;
        const double t = beat * secondsPerBeat;
        if (t > to) break;
        const double tx = std::round(layout.XOf(t)) + 0.5;
        cairo_move_to(cr, tx, bottom + 22.0);
        cairo_line_to(cr, tx, bottom + 27.0);
        cairo_stroke(cr);
        char text[32];
        std::snprintf(text, sizeof text, "%.0f", beat);
        TickLabel(cr, plot, tx, bottom + 38.0, text);
    }
    Text(cr, plot.x - 6.0, bottom + 38.0, "beats", Align::Right);
}

// The colour scale with the threshold marked, the channels that have notes,
// and how a note's strength looks.
void DrawLegend(cairo_t* cr, const PictureRecord& record, const Layout& layout)
{
    const Rect& legend = layout.legend;
    if (legend.width <= 0 || legend.height <= 0) return;
    // Counted over the whole record, not only the part in view, so the legend stays the same while
    // the view moves.
    std::array<int, kChannelCount> notesPerChannel{};
    int leftOut = 0;
    for (const WrittenNote& note : record.notes) {
        if (note.channel >= 0 && note.channel < kChannelCount)
            ++notesPerChannel[static_cast<std::size_t>(note.channel)];
        else if (note.channel == kLeftOutChannel)
            ++leftOut;
    }
    const int used = static_cast<int>(
        std::count_if(notesPerChannel.begin(), notesPerChannel.end(), [](int n) { return n > 0; }));

    cairo_save(cr);
    // Reaches down beside the time axis too, which gives the lines below the scale more room than
    // the plot's height alone.
    cairo_rectangle(cr, legend.x, legend.y, legend.width, legend.height + kTimeAxisHeight);
    cairo_clip(cr);
    UseFont(cr, kLabelFontSize);
    cairo_set_line_width(cr, 1.0);
    const double x = legend.x;
    double y = legend.y + kLabelFontSize;
    SetColour(cr, kTextColour);
    Text(cr, x, y, record.levelCaption, Align::Left);

    // The scale, loudest at the top.
    const int reserved = 3 * kLegendLine + (used + 4 + (leftOut > 0 ? 2 : 0)) * kLegendLine + 24;
    const int bar = std::clamp(legend.height - reserved, kMinLegendBar, kMaxLegendBar);
    const double barTop = y + 8.0;
    for (int i = 0; i < bar; ++i) {
        // Spread over bar - 1 steps, so that the first line is exactly kMaxLevel and the last
        // exactly 0.
        const int level =
            static_cast<int>(std::lround((bar - 1 - i) * double(kMaxLevel) / (bar - 1)));
        SetColour(cr, LevelColour(level, record.thresholdLevel));
        cairo_rectangle(cr, x, barTop + i, kLegendBarWidth, 1.0);
        cairo_fill(cr);
    }
    SetColour(cr, kAxisColour);
    cairo_rectangle(cr, x + 0.5, barTop + 0.5, kLegendBarWidth - 1.0, bar - 1.0);
    cairo_stroke(cr);
    SetColour(cr, kTextColour);
    for (int percent = 0; percent <= 100; percent += 25) {
        // Uses the same bar - 1 span as the colours, so that the marks for 0% and 100% meet the
        // scale's first and last lines.
        const double ty = barTop + (1.0 - percent / 100.0) * (bar - 1);
        cairo_move_to(cr, x + kLegendBarWidth, std::round(ty) + 0.5);
        cairo_line_to(cr, x + kLegendBarWidth + 4.0, std::round(ty) + 0.5);
        cairo_stroke(cr);
        Text(cr, x + kLegendBarWidth + 7.0, ty + kLabelFontSize * 0.35,
             std::to_string(percent) + "%", Align::Left);
    }
    // The threshold: a bold line across the scale, named below it.
    const double thresholdY =
        std::round(barTop + (1.0 - record.thresholdLevel / double(kMaxLevel)) * (bar - 1)) + 0.5;
    cairo_set_line_width(cr, 2.0);
    cairo_move_to(cr, x - 4.0, thresholdY);
    cairo_line_to(cr, x + kLegendBarWidth + 4.0, thresholdY);
    cairo_stroke(cr);
    // From here on y is the baseline of the latest line of text, moved down before each new one.
    y = barTop + bar + kLegendLine;
    cairo_move_to(cr, x, y - 3.5);
    cairo_line_to(cr, x + kLegendBarWidth, y - 3.5);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 1.0);
    Text(cr, x + kLegendBarWidth + 7.0, y,
         "threshold " + std::to_string(LevelPercent(record.thresholdLevel)) + "%", Align::Left);

    y += 2 * kLegendLine;
    Text(cr, x, y, used ? "written notes, by channel" : "no notes written", Align::Left);
    if (used) {
        y += kLegendLine;
        Text(cr, x, y, "(each soft to loud)", Align::Left);
    }
    // Each channel's colour from soft to loud, as its notes are drawn.
    for (int channel = 0; channel < kChannelCount; ++channel) {
        const int count = notesPerChannel[static_cast<std::size_t>(channel)];
        // Skipped channels take no line, in step with `used`, from which the reserved height was
        // worked out.
        if (count == 0) continue;
        y += kLegendLine;
        for (int i = 0; i < kPressureRampWidth; ++i) {
            // Multiplied before the integer division, so that the 28 columns run from 1 at i = 0
            // to exactly kMaxVelocity at i = 27.
            const int velocity = 1 + i * (kMaxVelocity - 1) / (kPressureRampWidth - 1);
            SetColour(cr, NoteColour(channel, velocity));
            cairo_rectangle(cr, x + i, y - 9.0, 1.0, 9.0);
            cairo_fill(cr);
        }
        SetColour(cr, kTextColour);
        Text(cr, x + kPressureRampWidth + 6.0, y,
             "channel " + std::to_string(channel) + ": " + std::to_string(count) +
                 (count == 1 ? " note" : " notes"),
             Align::Left);
    }
    if (leftOut > 0) {
        // An outline on the legend's own background, drawn as on the map.
        y += kLegendLine + 4.0;
        // The map's white outline would hardly show here, so a grey one stands for it.
        SetColour(cr, kLeftOutMarkColour);
        cairo_rectangle(cr, x + 0.5, y - 8.5, kPressureRampWidth - 1.0, 8.0);
        cairo_stroke(cr);
        SetColour(cr, kTextColour);
        Text(cr, x + kPressureRampWidth + 6.0, y,
             std::to_string(leftOut) + (leftOut == 1 ? " note" : " notes") + " left out",
             Align::Left);
        y += kLegendLine;
        Text(cr, x + kPressureRampWidth + 6.0, y, "(no channel's range)", Align::Left);
    }
    cairo_restore(cr);
}

// Clipped to the band above the plot, so that a long title is cut at the picture's edge and
// letters cannot hang into the heat map.
void DrawTitle(cairo_t* cr, const PictureRecord& record, const Layout& layout, int width)
{
    if (record.title.empty()) return;
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, width, layout.plot.y);
    cairo_clip(cr);
    UseFont(cr, kTitleFontSize, true);
    SetColour(cr, kTextColour);
    Text(cr, 8.0, 18.0, record.title, Align::Left);
    cairo_restore(cr);
}

}  // namespace

// Takes the status of a surface or of a context alike; DrawHeat and DrawPicture both report
// through it.
Outcome CairoFailure(cairo_status_t status)
{
    return {Problem::CantDraw,
            std::string("Can't draw the picture: ") + cairo_status_to_string(status) + "."};
}

Outcome DrawPicture(cairo_t* cr, cairo_surface_t* image, const PictureRecord& record,
                    const Layout& layout, int width, int height)
{
    // The outer save and restore hand the context back with its own clip, colour and font, on
    // failure as well.
    cairo_save(cr);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_clip(cr);
    SetColour(cr, kBackgroundColour);
    cairo_paint(cr);
    // Comes before the lines and notes, because it overwrites the plot's pixels and would wipe out
    // what was drawn there earlier.
    Outcome heat = DrawHeat(cr, image, record, layout);
    if (!heat.Ok()) {
        cairo_restore(cr);
        return heat;
    }
    DrawLandmarkLines(cr, record, layout);
    DrawBeatLines(cr, record, layout);
    DrawNotes(cr, record, layout);
    if (layout.plot.width > 0 && layout.plot.height > 0) {
        SetColour(cr, kAxisColour);
        cairo_set_line_width(cr, 1.0);
        // The frame runs through the pixels just outside the plot, so it covers no cells.
        cairo_rectangle(cr, layout.plot.x - 0.5, layout.plot.y - 0.5, layout.plot.width + 1.0,
                        layout.plot.height + 1.0);
        cairo_stroke(cr);
    }
    DrawNoteAxis(cr, record, layout);
    DrawTimeAxis(cr, record, layout);
    DrawLegend(cr, record, layout);
    DrawTitle(cr, record, layout, width);
    cairo_restore(cr);
    // A cairo context keeps its first error and ignores drawing after it, so this one check covers
    // the calls above that returned nothing.
    const cairo_status_t status = cairo_status(cr);
    if (status != CAIRO_STATUS_SUCCESS) return CairoFailure(status);
    return {};
}

}  // namespace sorvanel::picture
