/*
 * Turns note magnitudes into a threshold and then into note events. The first pass feeds one
 * window after another to MeasurePeaks or MeasurePeaksFrom, which raise the shared referencePeak;
 * ComputeThreshold must run next, because TrackNote compares against its result. The second pass
 * goes through TrackWindow or TrackWindowFrom, and FlushNotes ends the notes still on. The From
 * variants take ready magnitudes instead of measuring them. In the tracking functions 0 means a
 * recording call failed and 1 means carry on.
 */
#include "engine/note_tracker.h"

#include <cstdlib>

#include "engine/note_spectrum.h"
#include "midi/track_recorder.h"

namespace sorvanel {

int FirstAnalysedNote(const AnalysisSettings& settings)
{
    return settings.lowestNote < 0 ? 0 : settings.lowestNote;
}

int LastAnalysedNote(const AnalysisSettings& settings)
{
    return settings.highestNote > kNoteCount - 1 ? kNoteCount - 1 : settings.highestNote;
}

void MeasurePeaks(ConversionEngine& engine, std::uint64_t position)
{
    float windowMaximum = 0.0f;
    const int last = LastAnalysedNote(engine.settings);
    for (int note = FirstAnalysedNote(engine.settings); note <= last; ++note) {
        float m = 0.0f;
        if (!NoteMagnitude(engine, note, position, m)) continue;
        AccumulatePeak(m, windowMaximum, engine.referencePeak);
    }
}

// The reference grows from a value that follows a larger one in the same window: 3, 5, 4 gives 4,
// while 3, 4, 5 leaves it alone. A single analysed note therefore cannot set it.
void AccumulatePeak(float m, float& windowMaximum, float& referencePeak)
{
    if (m > windowMaximum) windowMaximum = m;
    if (m < windowMaximum && m > referencePeak) referencePeak = m;
}

std::int32_t EffectiveFilter(std::int32_t filter)
{
    if (filter < 0) return 0;
    if (filter > 99) return 99;
    return filter;
}

float ComputeThreshold(ConversionEngine& engine)
{
    const double filter = EffectiveFilter(engine.settings.filter);
    engine.threshold =
        static_cast<float>(filter * static_cast<double>(engine.referencePeak) * 0.01);
    return engine.threshold;
}

// Scales the excess over the threshold by pitch: threshold 10, reference 50, magnitude 30 and note
// 47 give 31.75, cut to 31.
std::int32_t NoteVelocity(float magnitude, float threshold, float referencePeak, int note)
{
    constexpr double K = 1.0 / 96.0;
    const double t = threshold;
    const double v = ((static_cast<double>(magnitude) - t) * 127.0 * (note + 1)) /
                     (static_cast<double>(referencePeak) - t) * K;
    // Pinned before the conversion, which could not hold a larger value.
    if (!(v < 128.0)) return 127;
    return static_cast<std::int32_t>(v);
}

int TrackNote(ConversionEngine& engine, int note, std::uint64_t position, float m)
{
    NoteState& state = engine.notes[note];
    if (m < engine.threshold) {
        if (state.onCount == 0) return 1;
        ++state.onCount;
        if (state.onCount >= engine.settings.sustain) return RecordNoteOff(engine, note, position);
        return 1;
    }
    const std::int32_t velocity =
        NoteVelocity(m, engine.threshold, engine.referencePeak, note);
    // Leaves the state untouched, so a note barely over the threshold neither advances nor clears
    // its quiet count.
    if (velocity == 0) return 1;
    // A sounding note last sent at 60 ignores 70 but records 71.
    if (state.onCount != 0 && std::abs(velocity - state.lastVelocity) <= 10) return 1;
    return RecordNoteOn(engine, note, position, velocity);
}

int TrackWindow(ConversionEngine& engine, std::uint64_t position)
{
    const int last = LastAnalysedNote(engine.settings);
    for (int note = FirstAnalysedNote(engine.settings); note <= last; ++note) {
        float m = 0.0f;
        if (!NoteMagnitude(engine, note, position, m)) continue;
        if (!TrackNote(engine, note, position, m)) return 0;
    }
    return 1;
}

void MeasurePeaksFrom(ConversionEngine& engine, const float* magnitudes)
{
    // A null window counts as unmeasured and leaves the peak as it was; otherwise entry 0 belongs
    // to the first analysed note.
    if (!magnitudes) return;
    float windowMaximum = 0.0f;
    const int first = FirstAnalysedNote(engine.settings);
    const int last = LastAnalysedNote(engine.settings);
    for (int note = first; note <= last; ++note)
        AccumulatePeak(magnitudes[note - first], windowMaximum, engine.referencePeak);
}

int TrackWindowFrom(ConversionEngine& engine, std::uint64_t position, const float* magnitudes)
{
    if (!magnitudes) return 1;
    const int first = FirstAnalysedNote(engine.settings);
    const int last = LastAnalysedNote(engine.settings);
    for (int note = first; note <= last; ++note)
        if (!TrackNote(engine, note, position, magnitudes[note - first])) return 0;
    return 1;
}

int FlushNotes(ConversionEngine& engine, std::uint64_t position)
{
    // Walks the whole table, not the analysed range, so a note left on outside that range is ended
    // too.
    for (int note = 0; note < kNoteCount; ++note) {
        if (engine.notes[note].onCount != 0 && !RecordNoteOff(engine, note, position)) return 0;
    }
    return 1;
}

}  // namespace sorvanel
