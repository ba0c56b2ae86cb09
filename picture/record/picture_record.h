// The record that a picture of an analysis is drawn from: the rows (notes),
// the 8-bit levels of each column (window or frame), the threshold, the tempo
// and the notes written. Plain data, without cairo, so that the analyses can
// fill it wherever the drawing is not built.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sorvanel::picture {

inline constexpr int kChannelCount = 16;
inline constexpr int kMaxVelocity = 127;
inline constexpr int kMaxLevel = 255;
// The channel of a note that the analysis found but the channel table left
// out: drawn as an outline, so that a bright row with no bar says why.
inline constexpr int kLeftOutChannel = -1;

// One row of the heat map, that is one note.
struct PictureRow {
    std::string label;      // e.g. "C(1)", "G#(4)"
    bool landmark = false;  // labelled even when not every row has room (each C)
};

// The strength of a written note from `seconds` on: the note-on's velocity,
// then each key-pressure change.
struct PressurePoint {
    double seconds = 0.0;
    int velocity = kMaxVelocity;  // 1..127
};

struct WrittenNote {
    int row = 0;      // index into PictureRecord::rows
    int channel = 0;  // MIDI channel 0..15, or kLeftOutChannel
    double startSeconds = 0.0;
    double endSeconds = 0.0;  // after startSeconds
    // In rising time; the first point's velocity also covers the time before
    // it. Empty: drawn at full strength.
    std::vector<PressurePoint> pressure;
};

// What the analysis fills in. Rows run bottom to top; column c covers the
// seconds [startSeconds + c * secondsPerColumn, startSeconds + (c + 1) *
// secondsPerColumn).
//
// Levels are linear in magnitude relative to a reference that the caller
// chooses, see LevelOf: for the spectrum analysis the run's reference peak,
// so that the threshold (filter per cent of that peak) sits at
// LevelOf(threshold, referencePeak) = filter * 255 / 100 and levels read like
// the velocities the tracker gives; for the neural analysis the activation 0..1 with reference 1.
// The colour scale itself brightens low levels so that weak partials show.
struct PictureRecord {
    std::string title;  // one line: which analysis, which file
    std::string levelCaption = "level, % of the reference";
    std::vector<PictureRow> rows;
    std::size_t columnCount = 0;
    double secondsPerColumn = 0.0;  // > 0
    double startSeconds = 0.0;
    // columnCount * rows.size() of them, column-major: column * rows.size() + row.
    std::vector<std::uint8_t> levels;
    std::uint8_t thresholdLevel = 0;  // cells below it are dimmed; 0 dims nothing
    double tempoBpm = 0.0;            // beats per minute for the time axis; 0: none
    // Beats found in the wave (seconds, rising), drawn as lines across the
    // plot; with beatsPerBar (2..4) every bar's first beat, from the beat
    // firstBarBeat on (and back from it), as a brighter line.
    std::vector<double> beatSeconds;
    int beatsPerBar = 0;
    int firstBarBeat = 0;
    std::vector<WrittenNote> notes;

    // The time just after the last column.
    double EndSeconds() const
    {
        return startSeconds + static_cast<double>(columnCount) * secondsPerColumn;
    }
    std::uint8_t Level(std::size_t column, std::size_t row) const
    {
        return levels[column * rows.size() + row];
    }
};

// The level of a value on the linear scale: round(255 * value / reference),
// held within 0..255; 0 when reference is not positive or value is not a number.
inline std::uint8_t LevelOf(double value, double reference)
{
    if (!(reference > 0.0) || !(value == value)) return 0;
    const double level = kMaxLevel * value / reference + 0.5;
    if (level <= 0.0) return 0;
    if (level >= kMaxLevel) return kMaxLevel;
    return static_cast<std::uint8_t>(level);
}

// A level as a whole per cent of kMaxLevel, as the legend and the viewer
// show it.
inline int LevelPercent(int level)
{
    return static_cast<int>(std::lround(level * 100.0 / kMaxLevel));
}

// One event as the analyses recorded it, for NotesFromEvents: a note-on, a
// key-pressure change or a note-off on a row and channel, at a time.
struct PictureEvent {
    enum class Kind { On, Pressure, Off };
    double seconds = 0.0;
    int row = 0;
    int channel = 0;  // or kLeftOutChannel
    Kind kind = Kind::On;
    int velocity = 0;  // On and Pressure: 1..127
};

// The written notes of a stream of events in time order: each On starts a
// note on its row and channel (ending one still open there), Pressure adds a
// point to the open note, Off ends it; notes still open end at endSeconds.
// A note that would last no time gets a tenth of a millisecond, so it shows.
std::vector<WrittenNote> NotesFromEvents(std::span<const PictureEvent> events, double endSeconds);

}  // namespace sorvanel::picture
