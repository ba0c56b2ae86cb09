// The beats of a recording from its onset envelope: the tempo over time
// (changes included), the beats that follow it, and the metre where it is
// clear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tempo/onset_envelope.h"

namespace sorvanel::tempo {

struct BeatOptions {
    double slowestBpm = 50.0;
    double fastestBpm = 220.0;
    // The tempo that a piece with no clear one leans to, and how far (in
    // octaves) the leaning reaches: it settles double or half.
    double preferredBpm = 120.0;
    double preferenceOctaves = 1.0;
    // The leaning's centre moves halfway (in octaves) from preferredBpm to
    // the tempo at which the sound's clear starts come this many to a beat
    // (0: preferredBpm alone), unless they come evenly, as a click's do. The
    // beat is heard where the notes divide it in two or three, so the
    // starts' rate tells a slow piece in eighths from a fast one in quarters,
    // which the pulse's periods alone cannot.
    double startsPerBeat = 2.5;
    // Threads that share the tempogram's windows (the beats are the same for
    // any number).
    unsigned threads = 1;
};

struct BeatTrack {
    std::vector<double> beats;  // seconds, rising
    int beatsPerBar = 0;        // 2, 3 or 4 when the metre is clear, else 0
    int firstDownbeat = 0;      // with a metre: the index of the first bar's first beat
    double medianBpm = 0.0;     // 60 / the median beat interval; 0 without beats

    bool Found() const { return beats.size() >= 2; }
};

// The beats of the envelope; none when it is too short (under 3 s), silent
// or without a clear pulse (noise).
BeatTrack TrackBeats(const OnsetEnvelope& envelope, const BeatOptions& options = {});

// The beats of a sound read a block at a time: `read` fills up to `count`
// mono samples at sampleRate and returns how many, 0 at the end; the flux on
// up to `threads` threads (the beats are the same for any number). None when
// memory runs short (the analysis then keeps the tempo).
BeatTrack TrackBeatsOfSound(int sampleRate,
                            const std::function<std::size_t(float*, std::size_t)>& read,
                            unsigned threads = 1);

// The beats of samples reduced as they were read, the flux on up to
// `threads` threads; none when memory runs short.
BeatTrack TrackBeatsOfReduced(const ReducedSamples& samples, unsigned threads = 1);

// The beats of a streaming flux's sound (its flux finished here), the
// tempogram on up to `threads` threads; none when memory runs short.
BeatTrack TrackBeatsOfFlux(StreamingFlux& flux, unsigned threads = 1);

// The beats of a sound of `length` samples that can be read from any
// position, its flux read and computed in parts at once (see
// SeekingFluxEnvelope); none when memory runs short; nullopt when it is to
// be read in order.
std::optional<BeatTrack> TrackBeatsOfSeekable(
    int sampleRate, std::uint64_t length,
    const std::function<std::unique_ptr<SampleReaderAt>()>& open, unsigned threads);

// The sum of two envelopes of the same frames, each scaled to unit mean
// first (b is resampled to a's frames when their rates differ).
OnsetEnvelope CombineEnvelopes(const OnsetEnvelope& a, const OnsetEnvelope& b);

}  // namespace sorvanel::tempo
