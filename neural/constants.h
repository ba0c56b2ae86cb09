// The fixed dimensions of the trained network and of its framing of the
// input: the model was trained on these and computes nothing else.
#pragma once

#include <cstdint>

namespace sorvanel::neural {

inline constexpr int kModelSampleRate = 22050;
inline constexpr int kHopSamples = 256;       // one frame
inline constexpr int kWindowSamples = 43844;  // 2 s less one hop
inline constexpr int kWindowFrames = 172;
inline constexpr int kTrimFrames = 15;  // dropped at each end of a window
inline constexpr int kKeptFrames = kWindowFrames - 2 * kTrimFrames;    // 142
inline constexpr int kOverlapSamples = 2 * kTrimFrames * kHopSamples;  // 7680
inline constexpr int kWindowStep = kWindowSamples - kOverlapSamples;   // 36164
// Zeros ahead of the input, so that a window's first kept frame is centred on
// the first sample of its step.
inline constexpr int kLeadingZeros = kOverlapSamples / 2;  // 3840

inline constexpr int kOctaveCount = 9;
inline constexpr int kBinsPerOctave = 36;
inline constexpr int kCqtTaps = 256;
inline constexpr int kCqtBins = 309;  // the top 309 of 9 * 36
inline constexpr int kHarmonicCount = 8;
inline constexpr int kContourBins = 264;  // 3 per semitone from 27.5 Hz
inline constexpr int kKeyCount = 88;
inline constexpr int kFirstKey = 21;  // standard MIDI numbering, A0
inline constexpr int kLastKey = kFirstKey + kKeyCount - 1;

// Where the harmonic stacking moves each copy of the spectrum, in bins: the
// harmonics 0.5, 1, 2, ... 7 at 36 bins per octave.
inline constexpr int kHarmonicShifts[kHarmonicCount] = {-36, 0, 36, 57, 72, 84, 93, 101};

}  // namespace sorvanel::neural
