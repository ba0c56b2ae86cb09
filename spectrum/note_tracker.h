// Decides from the note magnitudes which notes start, change and stop.
#pragma once

#include <cstdint>

#include "conversion/conversion_state.h"

namespace sorvanel {

// The analysed notes, lowestNote to highestNote, kept within 0..95 so that a
// record that was not normalised cannot reach outside the note states.
int FirstAnalysedNote(const AnalysisSettings& settings);
int LastAnalysedNote(const AnalysisSettings& settings);

// First pass: raises engine.referencePeak with the magnitudes of the window
// at `position` that stay below the running maximum of their window.
void MeasurePeaks(ConversionState& engine, std::uint64_t position);

// One magnitude of a first-pass window, in note order: a new maximum of the
// window never counts for the reference peak.
void AccumulatePeak(float m, float& windowMaximum, float& referencePeak);

// Sets and returns engine.threshold: filter per cent of referencePeak. A
// filter outside 0..99 is taken as the nearer end of that range, so that the
// velocity scale always has a positive width.
float ComputeThreshold(ConversionState& engine);

// The filter that the threshold uses: the setting pinned to 0..99.
std::int32_t EffectiveFilter(std::int32_t filter);

// The velocity of a magnitude at or above the threshold, 0..127.
std::int32_t NoteVelocity(float magnitude, float threshold, float referencePeak, int note);

// Second pass: records the note events of the window at `position`.
// Returns true, or false when an event could not be recorded (the recorder
// has shown its message).
[[nodiscard]] bool TrackWindow(ConversionState& engine, std::uint64_t position);

// Ends every note still on (all 96), stamping the note-offs at `position`.
// Returns true, or false like TrackWindow.
[[nodiscard]] bool FlushNotes(ConversionState& engine, std::uint64_t position);

// The decisions of one note in one window of the second pass, given its
// magnitude. Shared by TrackWindow and the fast path.
[[nodiscard]] bool TrackNote(ConversionState& engine, int note, std::uint64_t position,
                             float magnitude);

// MeasurePeaks and TrackWindow for a window whose magnitudes are already
// measured: magnitudes[k] belongs to note FirstAnalysedNote + k, and nullptr
// stands for an incomplete window, which is left out like in the passes.
void MeasurePeaksFrom(ConversionState& engine, const float* magnitudes);
[[nodiscard]] bool TrackWindowFrom(ConversionState& engine, std::uint64_t position,
                                   const float* magnitudes);

}  // namespace sorvanel
