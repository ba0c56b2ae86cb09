// The note tracker: the reference peak of the first pass, the threshold,
// and the second pass's decisions for each note.
#include "spectrum/note_tracker.h"

#include <algorithm>
#include <cstdlib>

#include "conversion/velocity_rule.h"
#include "spectrum/note_spectrum.h"
#include "spectrum/spectrum_picture.h"

namespace sorvanel {

int FirstAnalysedNote(const AnalysisSettings& settings)
{
    // A lowest note above the highest is not corrected: the loops over the analysed notes then
    // simply do not run.
    return settings.lowestNote < 0 ? 0 : settings.lowestNote;
}

int LastAnalysedNote(const AnalysisSettings& settings)
{
    return settings.highestNote > kNoteCount - 1 ? kNoteCount - 1 : settings.highestNote;
}

void MeasurePeaks(ConversionState& engine, std::uint64_t position)
{
    // Starts again for each window, while referencePeak carries on over the whole run.
    float windowMaximum = 0.0f;
    const int last = LastAnalysedNote(engine.settings);
    for (int note = FirstAnalysedNote(engine.settings); note <= last; ++note) {
        float m = 0.0f;
        // Whether this fails depends on the position, not on the note, so an incomplete window
        // adds nothing at all.
        if (!NoteMagnitude(engine, note, position, m)) continue;
        AccumulatePeak(m, windowMaximum, engine.run.referencePeak);
    }
}

// Only a magnitude below the loudest so far in its window can raise the reference. The magnitudes
// 5, 3, 8, 6 raise it to 3 and then to 6, while 3, 5, 8 leave it alone. The result depends on the
// order, so both passes over the notes must go upwards.
void AccumulatePeak(float m, float& windowMaximum, float& referencePeak)
{
    if (m > windowMaximum) windowMaximum = m;
    if (m < windowMaximum && m > referencePeak) referencePeak = m;
}

std::int32_t EffectiveFilter(std::int32_t filter)
{
    return std::clamp(filter, kFilterMin, kFilterMax);
}

float ComputeThreshold(ConversionState& engine)
{
    const double filter = EffectiveFilter(engine.settings.filter);
    // The filter is a percentage of the reference peak: an effective filter of 20 and a peak of
    // 500 give 100. The first pass must be over, or the peak is not final.
    engine.run.threshold =
        static_cast<float>(filter * static_cast<double>(engine.run.referencePeak) * 0.01);
    return engine.run.threshold;
}

std::int32_t NoteVelocity(float magnitude, float threshold, float referencePeak, int note)
{
    // The scale rises with the note: at the reference peak a note reaches
    // (note + 1) / 96 of 127, the top note all of it.
    constexpr double kPerNote = 1.0 / kNoteCount;
    const double t = threshold;
    // With threshold 100 and peak 500, a magnitude of 300 on note 47 gives half of 127, halved
    // again by 48 / 96: 31.75, so velocity 31. If peak and threshold are equal the divisor is
    // zero, and the infinity or NaN fails the comparison below and returns 127.
    const double v = ((static_cast<double>(magnitude) - t) * 127.0 * (note + 1)) /
                     (static_cast<double>(referencePeak) - t) * kPerNote;
    // Pinned before the conversion, which could not hold a larger value.
    if (!(v < 128.0)) return 127;
    // The fraction is cut off, so anything under 1 becomes 0, which TrackNote does not record as a
    // note-on.
    return static_cast<std::int32_t>(v);
}

bool TrackNote(ConversionState& engine, int note, std::uint64_t position, float m)
{
    NoteState& state = engine.notes[note];
    if (m < engine.run.threshold) {
        // A count of zero means there is nothing to end, so a quiet window leaves the note alone.
        if (state.quietCount == 0) return true;
        ++state.quietCount;
        // The current window is already counted: from a count of 1 with sustain 3, the second
        // quiet window records the note-off.
        if (state.quietCount >= engine.settings.sustain)
            return engine.recorder.RecordNoteOff(note, position);
        return true;
    }
    const std::int32_t velocity =
        NoteVelocity(m, engine.run.threshold, engine.run.referencePeak, note);
    if (velocity == 0) return true;
    // A small change of velocity in a note already counted does not strike it again; only a step
    // larger than kVelocityHysteresis does.
    if (state.quietCount != 0 && std::abs(velocity - state.lastVelocity) <= kVelocityHysteresis)
        return true;
    return engine.recorder.RecordNoteOn(note, position, velocity);
}

bool TrackWindow(ConversionState& engine, std::uint64_t position)
{
    const int first = FirstAnalysedNote(engine.settings);
    const int last = LastAnalysedNote(engine.settings);
    // May be null, in which case no picture is drawn. Entry 0 belongs to the first analysed note,
    // not to note 0.
    std::uint8_t* levels = AnalysisPictureColumn(engine, position);
    for (int note = first; note <= last; ++note) {
        float m = 0.0f;
        if (!NoteMagnitude(engine, note, position, m)) continue;
        if (levels) levels[note - first] = picture::LevelOf(m, engine.run.referencePeak);
        // A failed recording ends the window at once, and the notes above are not tracked.
        if (!TrackNote(engine, note, position, m)) return false;
    }
    return true;
}

void MeasurePeaksFrom(ConversionState& engine, const float* magnitudes)
{
    // Null stands for the incomplete window at the end, which MeasurePeaks skips too.
    if (!magnitudes) return;
    float windowMaximum = 0.0f;
    const int first = FirstAnalysedNote(engine.settings);
    const int last = LastAnalysedNote(engine.settings);
    for (int note = first; note <= last; ++note)
        AccumulatePeak(magnitudes[note - first], windowMaximum, engine.run.referencePeak);
}

bool TrackWindowFrom(ConversionState& engine, std::uint64_t position, const float* magnitudes)
{
    if (!magnitudes) return true;
    // Must be the note the magnitudes were measured from, since entry 0 is read as this one.
    const int first = FirstAnalysedNote(engine.settings);
    const int last = LastAnalysedNote(engine.settings);
    std::uint8_t* levels = AnalysisPictureColumn(engine, position);
    for (int note = first; note <= last; ++note) {
        const float m = magnitudes[note - first];
        if (levels) levels[note - first] = picture::LevelOf(m, engine.run.referencePeak);
        if (!TrackNote(engine, note, position, m)) return false;
    }
    return true;
}

bool FlushNotes(ConversionState& engine, std::uint64_t position)
{
    // Goes through all 96 notes rather than the analysed range, and stops at the first note-off
    // that cannot be recorded.
    for (int note = 0; note < kNoteCount; ++note) {
        if (engine.notes[note].quietCount != 0 && !engine.recorder.RecordNoteOff(note, position))
            return false;
    }
    return true;
}

}  // namespace sorvanel
