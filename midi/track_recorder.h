// Encodes note decisions as Standard MIDI File track events, one growable
// buffer per channel.
#pragma once

#include <cstdint>

#include "engine/conversion_engine.h"

namespace sorvanel {

inline constexpr std::int32_t kInitialTrackBytes = 1024;
// The largest channel buffer: beyond it a track chunk's length would not be
// safe to form; reaching it is treated as running out of memory.
inline constexpr std::int32_t kMaxTrackBytes = 0x7FFFF000;
// The largest delta that a four-byte variable-length quantity holds.
inline constexpr std::uint32_t kMaxDelta = 0x0FFFFFFF;

// Frees any old buffers and creates 16 buffers of 1024 bytes. On failure
// shows the recorder's memory box (without a beep) and returns 0.
int InitTrackBuffers(ConversionEngine& engine);
// Frees every buffer; bytesUsed is left as it is.
void FreeTrackBuffers(ConversionEngine& engine);

// The first channel 0..15 whose complete range holds the note, or -1.
int ChannelForNote(const AnalysisSettings& settings, int note);

// The timebase used for the output: a value above 32767 cannot be a MIDI
// division in ticks, so it is taken as 32767; a negative one as 48.
std::int32_t EffectiveTimeBase(std::int32_t timeBase);

// The delta since the channel's last timed event, in ticks (or in
// milliseconds for a timeBase of 0), and moves lastEventMs on. Formed in 64
// bits; a negative result gives 0 and one beyond 28 bits gives kMaxDelta.
std::uint32_t DeltaTicks(ConversionEngine& engine, int channel, std::uint64_t position);

// Each returns 1, or 0 when a buffer could not be created or grown.
int RecordNoteOn(ConversionEngine& engine, int note, std::uint64_t position,
                 std::int32_t velocity);
int RecordNoteOff(ConversionEngine& engine, int note, std::uint64_t position);
int RecordProgramChange(ConversionEngine& engine, int channel, std::int32_t program);

int PutTrackEvent(ConversionEngine& engine, std::uint32_t delta, std::uint8_t statusKind,
                  int channel, const std::uint8_t* data, int count);
int PutTrackVarLen(ConversionEngine& engine, std::uint32_t value, int channel);
int PutTrackByte(ConversionEngine& engine, std::uint8_t byte, int channel);

// Encodes a variable-length quantity (value at most kMaxDelta) into out,
// returning the byte count (1..4).
int EncodeVarLen(std::uint32_t value, std::uint8_t out[4]);

}  // namespace sorvanel
