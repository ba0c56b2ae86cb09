// The whole neural analysis of one input: the network over it, the note
// decoding, and optionally the notes snapped to a grid of the tempo.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "neural/network_run.h"
#include "neural/note_decoder.h"
#include "neural/pitch_bend.h"

namespace sorvanel::neural {

struct TranscribeOptions {
    int threads = 0;                    // worker threads; 0 = one per core
    InputSide input = InputSide::Auto;  // how the input reaches the workers (the same notes)
    SimdLevel simdLevel = SimdLevel::Best;
    DecoderOptions decoder;  // see DecoderOptionsFor
    // Note starts and ends snapped to 1/quantise of a beat at
    // beatsPerMinute: 0 = off, 1..16.
    int quantise = 0;
    int beatsPerMinute = 120;
    // Keep the 8-bit note activation of every frame and key.
    bool keepActivations = false;
    // Keep the contour's pitch of every sounding key (for pitch bends).
    bool keepContour = false;
    // When set, receives each event (unquantised) on the caller's thread as
    // soon as the decoder has decided it, while the input is still read;
    // the last ones after the input's end.
    std::function<void(const NoteEvent&)> decided;
};

struct Transcription {
    RunError error = RunError::None;
    std::string message;            // one line, empty without an error
    bool stopped = false;           // the notes found before the stop, all ended
    std::vector<NoteEvent> events;  // in time order, see NoteDecoder::Finish
    std::int64_t endPosition = 0;   // where the analysed input ends, at 22,050 Hz
    std::uint64_t inputSamples = 0;
    RunTimings timings;  // the network's run
    // With keepActivations: per frame its position and 88 activations,
    // picture::LevelOf(activation, 1.0), frame-major.
    std::vector<std::int64_t> framePositions;
    std::vector<std::uint8_t> noteActivations;
    // With keepContour: the pitch of each key in the frames where its note
    // activation reaches the decoder's hold level (see ContourTrack).
    ContourTrack contour;
    bool Ok() const { return error == RunError::None; }
};

// Snaps each note's start and end to the nearest multiple of 1/divisions of
// a beat at beatsPerMinute (divisions 1..16; other values change nothing):
// a note never shrinks to nothing (it keeps at least one step), a note that
// would overlap the next one on its key ends where that one starts, and one
// that would start with it is dropped. Pressure stays inside its note.
std::vector<NoteEvent> QuantiseEvents(const std::vector<NoteEvent>& events, int divisions,
                                      int beatsPerMinute);

// The same with the grid 1/divisions of each interval between `beats`
// (positions at 22,050 Hz, rising, at least 2), the first and last
// intervals going on before and after them.
std::vector<NoteEvent> QuantiseEventsToBeats(const std::vector<NoteEvent>& events, int divisions,
                                             const std::vector<double>& beats);

// Runs the analysis of `source` with `model` (loaded; see RunNetwork for
// progress and stop). On a failure, events is empty and message says why.
[[nodiscard]] Transcription Transcribe(const Model& model, SampleSource& source,
                                       const TranscribeOptions& options,
                                       const ProgressCallback& progress);
// The same with a network already built (its own instruction set; the
// options' simdLevel is not looked at), as a batch shares one between its
// files.
[[nodiscard]] Transcription Transcribe(const Network& network, SampleSource& source,
                                       const TranscribeOptions& options,
                                       const ProgressCallback& progress);

}  // namespace sorvanel::neural
