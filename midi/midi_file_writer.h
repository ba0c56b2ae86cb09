// Writes the track buffers as a Standard MIDI File: format 0 for one
// channel, else format 1 with a tempo track first.
#pragma once

#include <cstdint>
#include <filesystem>

#include "engine/conversion_engine.h"

namespace sorvanel {

// Microseconds per beat for the set-tempo event: 60000000 / tempo, kept
// within the event's 24 bits (the slowest tempo it can say for tempos of 3
// and below, 0 and negative ones included).
std::uint32_t TempoValue(std::int32_t tempo);

// 1 + the highest channel with notes, or 0.
int MidiChannelCount(const TrackBuffers& tracks);

// Writes the file and frees the track buffers. Returns 1 when the file was
// written, and also when no channel has notes (after "There is no event in
// the MIDI tracks ! Sorry !", no file touched). Returns 0 after "File Error"
// when the file cannot be created or a write fails; an earlier file of that
// name is then left as it was, and the buffers are kept. Sets
// engine.lastWrite.
int WriteMidiFile(ConversionEngine& engine, const std::filesystem::path& path);

}  // namespace sorvanel
