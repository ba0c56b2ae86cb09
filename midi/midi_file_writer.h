// Writes the track buffers as a Standard MIDI File: format 0 for one
// channel, else format 1 with a tempo track first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "midi/midi_outcome.h"
#include "midi/track_recorder.h"

namespace sorvanel {

// The text of the tempo track, and of the farewell box.
inline constexpr const char* kDefaultContactText =
    "Made with Sorvanel: suggestions and contributions are welcome.";

// How a file with millisecond timing (timeBase 0) says that a tick lasts a
// millisecond; the track events are the same either way.
// Smpte: the division E7 28 (-25 frames per second of 40 ticks) and the
// set-tempo of the settings' tempo; valid, but some players misread it.
// Ticks: a division of 1000 ticks per beat and a set-tempo of 1,000,000
// microseconds per beat, which every player reads.
enum class MilliForm { Smpte, Ticks };
inline constexpr std::uint16_t kMilliTicksPerBeat = 1000;
inline constexpr std::uint32_t kMilliTicksTempoValue = 1000000;  // microseconds per beat

// Microseconds per beat for the set-tempo event: 60000000 / tempo, kept
// within the event's 24 bits (the slowest tempo it can say for tempos of 3
// and below, 0 and negative ones included).
std::uint32_t TempoValue(std::int32_t tempo);

// 1 + the highest channel with notes, or 0.
int MidiChannelCount(const TrackBuffers& tracks);

// Writes the recorder's tracks as the file at path, with the settings'
// tempo and timebase (millisecond timing in milliForm) and contactText in
// the tempo track, and frees the buffers. Shows nothing: the caller shows
// MidiOutcomeText. Written: the file is complete. NoEvents: no channel has
// notes; no file touched, the buffers freed. FileError: the file could not
// be created or a write failed; an earlier file of that name is left as it
// was, and the buffers are kept.
[[nodiscard]] MidiWriteOutcome WriteMidiFile(TrackRecorder& recorder, std::string_view contactText,
                                             const std::filesystem::path& path,
                                             MilliForm milliForm = MilliForm::Smpte);

}  // namespace sorvanel
