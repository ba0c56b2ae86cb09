// How strongly each of the 96 notes sounds in one analysis window: one term
// of a discrete Fourier transform at the note's equal-tempered frequency.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "conversion/conversion_state.h"

namespace sorvanel {

// f(n) = 440 * 2^((n - 57) / 12) Hz rounded to 0.01 Hz, in single precision.
const std::array<float, kNoteCount>& NoteFrequencyTable();

// The phase advance per sample of a note, 2 pi f(n) / sampleRate, formed in
// double and stored in single precision.
float AngleStep(int note, std::int32_t sampleRate);

// Allocates and fills the cosine and sine tables for the run's window
// length; when memory is short shows "Memory problem... Sorvanel will be
// very slow !" and leaves the tables not ready, so kernels are computed on
// the spot.
void BuildSineCosineTables(ConversionState& engine);
// The same with the rows of notes firstNote..lastNote (within 0..95) only,
// as a run reads no others; the other rows stay unwritten. With the
// engine's tableCache the tables come from it (filled there once for the
// rate, window and notes); without memory there, as without it.
void BuildSineCosineTables(ConversionState& engine, int firstNote, int lastNote);

// Frees the tables if they are held; safe to call twice.
void ReleaseSineCosineTables(ConversionState& engine);

// The bytes of each table for a window length: one row of the window's
// length and one spare value for each of the 96 notes.
std::size_t SineCosineTableBytes(std::int32_t windowLength);

// Decoded amplitude of a sample byte: b - 127.
inline float SampleAmplitude(std::uint8_t b)
{
    return static_cast<float>(static_cast<int>(b) - 127);
}

// The length of the vector of a window's cosine and sine sums, rounded as
// the reference does: the square in double, stored in single precision, its
// root in double. Shared by every way of measuring, so they cannot drift.
inline float MagnitudeOfSums(float x, float y)
{
    const auto q = static_cast<float>(static_cast<double>(x) * x + static_cast<double>(y) * y);
    return q == 0.0f ? 0.0f : static_cast<float>(std::sqrt(static_cast<double>(q)));
}

// The magnitude of `note` (0..95) in the window starting at `position`.
// Returns false, with no magnitude, when the window reaches past the end of
// the data.
[[nodiscard]] bool NoteMagnitude(const ConversionState& engine, int note, std::uint64_t position,
                                 float& magnitude);

}  // namespace sorvanel
