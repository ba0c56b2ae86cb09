// The neural analysis as a conversion of the program: the network's notes
// through everything the spectrum analysis' notes go through (the channel
// table and its programs, the key numbering, the tempo and timebase, the
// track recorder and the MIDI writer with its messages), with the same
// progress field, stop button and question.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "conversion/conversion_state.h"
#include "neural/constants.h"
#include "neural/model.h"
#include "neural/network.h"
#include "neural/pitch_bend.h"
#include "neural/sample_source.h"
#include "neural/stream_events.h"
#include "tempo/beat_tracker.h"

namespace sorvanel::neural {

// The position of the events the recorder gets: samples at the network's
// rate, 22,050 Hz.
inline constexpr std::int32_t kEventSampleRate = kModelSampleRate;

// The rows of the neural analysis' picture: one per key of the network, the
// lowest first, named in the key numbering of keyOffset (0 or 12); a row's
// index is the key less kFirstKey. Its columns are the network's frames,
// kHopSamples apart at kEventSampleRate.
std::vector<picture::PictureRow> KeyPictureRows(int keyOffset);

struct NeuralRunOptions {
    int quantise = 0;  // note times snapped to 1/quantise of a beat at the tempo; 0 off
    // When set, receives every event as soon as it is decided (unquantised),
    // while the source is still read.
    LiveEventSink* live = nullptr;
    // With live: the live events from a shorter look-ahead (FastStream),
    // sooner but not quite the file's; the file stays the offline one.
    bool fast = false;
    // When set, called once the network has run: the beats found in the
    // wave (they may be found meanwhile on another thread; not owned), which
    // the file's tempo map follows and quantise snaps to.
    std::function<const tempo::BeatTrack*()> beats;
    // Pitch bends from the contour in the file (see PlanChannelEvents);
    // Off writes none, and the live events never carry any.
    BendMode bends = BendMode::Off;
};

// Converts `source` into the MIDI file at midiPath with `model`, using the
// engine's settings (the filter moves the note threshold, the sustain the
// frames a note may fall below it: see DecoderOptionsFor), services, threads,
// instruction set, keyOffset (the key numbering), writeWhenStopped and picture (filled with the
// note activations when set). The progress field shows the input's samples still to analyse.
// Returns true when the analysis ran to its end without a stop (the writer was then called: see
// engine.lastWrite); false after a stop (the notes found so far are written when writeWhenStopped)
// or a failure, whose message it shows: a negative tempo gives "Unsuitable wave format", as it does
// for the spectrum analysis.
[[nodiscard]] bool NeuralConversionRun(ConversionState& engine, const Model& model,
                                       SampleSource& source, const NeuralRunOptions& options,
                                       const std::filesystem::path& midiPath);
// The same with a network already built, shared by a batch's files; it
// runs its own instruction set, not the engine's simdLevel.
[[nodiscard]] bool NeuralConversionRun(ConversionState& engine, const Network& network,
                                       SampleSource& source, const NeuralRunOptions& options,
                                       const std::filesystem::path& midiPath);

}  // namespace sorvanel::neural
