// The fixed sizes of the picture's parts, in pixels, shared by the layout,
// the file size rule and the drawing.
#pragma once

namespace sorvanel::picture {

inline constexpr int kTitleBand = 26;       // above the plot when there is a title
inline constexpr int kTopPad = 8;           // above the plot otherwise
inline constexpr int kNoteAxisWidth = 64;   // note names left of the plot
inline constexpr int kTimeAxisHeight = 46;  // seconds and beats below the plot
inline constexpr int kLegendGap = 14;
inline constexpr int kLegendWidth = 166;
inline constexpr int kRightPad = 8;
// The legends are left out of a view whose plot would be narrower than this.
inline constexpr int kMinPlotBesideLegend = 240;

// A file's heat map: this many pixels per column, but no more per second,
// so that a long record stays an overview that encodes quickly.
inline constexpr double kFileColumnPixels = 2.0;
inline constexpr double kFileMaxPixelsPerSecond = 10.0;
inline constexpr int kFileRowPixels = 11;  // room for every row's name
inline constexpr int kFileMinPlotWidth = 960;
inline constexpr int kFileMinPlotHeight = 440;

inline constexpr double kLabelFontSize = 10.0;
inline constexpr double kTitleFontSize = 13.0;

}  // namespace sorvanel::picture
