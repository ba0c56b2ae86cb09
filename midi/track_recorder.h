// Encodes note decisions as Standard MIDI File track events, one growable
// buffer per channel, timed by the sample position of the window that made
// them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "midi/midi_outcome.h"
#include "midi/tempo_map.h"
#include "platform/memory_block.h"
#include "platform/services.h"
#include "settings/analysis_settings.h"
#include "settings/note_states.h"

namespace sorvanel {

inline constexpr std::int32_t kInitialTrackBytes = 1024;
// A buffer grows by this much, before a write would leave it without a
// spare byte.
inline constexpr std::int32_t kTrackGrowthBytes = 1024;
inline constexpr std::size_t kTrackSpareBytes = 1;
// The largest channel buffer: beyond it a track chunk's length would not be
// safe to form; reaching it is treated as running out of memory.
inline constexpr std::int32_t kMaxTrackBytes = 0x7FFFF000;
// The largest delta that a four-byte variable-length quantity holds.
inline constexpr std::uint32_t kMaxDelta = 0x0FFFFFFF;
// A note-on for a sounding note whose last velocity was above this is sent
// as key pressure; at or below it the note is struck again.
inline constexpr std::int32_t kKeyPressureMinVelocity = 64;

// The key offset of the standard key numbering: an analysed note plus this
// is its standard key (note 57, 440 Hz, is key 69).
inline constexpr int kStandardKeyOffset = 12;

// One event as it was recorded, for a picture of the analysis.
struct RecordedEvent {
    std::uint64_t position = 0;  // the wave's sample position
    int note = 0;                // the analysed note (routing), not the key written
    int channel = 0;
    std::uint8_t kind = 0;  // kNoteOn, kKeyPressure or kNoteOff
    std::int32_t velocity = 0;
};

// How many notes (note-on events) and channel events a channel holds.
struct ChannelCounts {
    int notes = 0;
    int events = 0;

    bool operator==(const ChannelCounts&) const = default;
};

// One channel's encoded events and timing.
struct TrackChannel {
    MemoryBlock buffer;
    std::int32_t bytesUsed = 0;
    bool hasEvents = false;        // a note-on was recorded
    std::int64_t lastEventMs = 0;  // 64 bits: position * 1000 / rate

    const std::uint8_t* Bytes() const { return buffer.As<std::uint8_t>(); }
};
using TrackBuffers = std::array<TrackChannel, kChannelCount>;

// The first channel 0..15 whose complete range holds the note, or -1.
int ChannelForNote(const AnalysisSettings& settings, int note);
// The channel a note is written on with `keyOffset`: ChannelForNote's, or
// -1 when no row takes it or its key falls outside 0..127 (the recorder then
// writes nothing of it).
int ChannelWrittenFor(const AnalysisSettings& settings, int note, int keyOffset);

// The timebase used for the output: a value above 32767 cannot be a MIDI
// division in ticks, so it is taken as 32767; a negative one as 48.
std::int32_t EffectiveTimeBase(std::int32_t timeBase);

// Encodes a variable-length quantity (value at most kMaxDelta) into out,
// returning the byte count (1..4).
int EncodeVarLen(std::uint32_t value, std::uint8_t out[4]);

// The notes and events in each channel's buffer, read back from its bytes.
std::array<ChannelCounts, kChannelCount> CountTrackEvents(const TrackBuffers& tracks);

// What recording needs: the settings it reads (channel table, tempo,
// timebase), the note states it updates, the services that give memory,
// and the wave's sample rate. It shows nothing: a call that fails leaves
// its cause for TakeFailure, and the caller shows it.
class TrackRecorder {
public:
    TrackRecorder(const AnalysisSettings& settings, NoteStates& notes, EngineServices& services);
    TrackRecorder(const TrackRecorder&) = delete;
    TrackRecorder& operator=(const TrackRecorder&) = delete;

    const AnalysisSettings& settings;
    NoteStates& notes;
    EngineServices& services;
    std::int32_t sampleRate = 0;  // of the wave; positions are its samples
    // Added to the note for the key byte written: 0 writes the note as the
    // key (440 Hz is key 57), kStandardKeyOffset the standard key (440 Hz is
    // key 69).
    int keyOffset = 0;
    // How a delta in ticks is formed: false (the spectrum analysis' way)
    // from the milliseconds since the channel's last event, each delta
    // rounded down on its own; true from both events' times in ticks since
    // the start, so that the roundings of many close events (the neural
    // analysis') never drift the notes from their times.
    bool ticksFromStart = false;
    // When set and not empty (and the timebase is in ticks), event times go
    // through this map rather than the settings' tempo, always from the
    // start; the writer puts the map in the tempo track. Not owned.
    const TempoMap* tempoMap = nullptr;
    TrackBuffers tracks{};
    // When set, every note event recorded is also appended here. Memory that
    // runs short for it ends the log (logIncomplete) and nothing else.
    std::vector<RecordedEvent>* eventLog = nullptr;
    bool logIncomplete = false;

    // Frees any old buffers and creates 16 buffers of kInitialTrackBytes. On
    // failure returns false (NoTrackMemory for TakeFailure); the buffers made
    // so far stay until the next Init or Free.
    [[nodiscard]] bool InitTrackBuffers();
    // Frees every buffer; bytesUsed is left as it is.
    void FreeTrackBuffers();
    // Every channel back to time 0 with no events, before a second pass.
    void ResetChannelTimes();

    // Moves the channel's clock (lastEventMs) on to `position` and returns
    // the delta since its last timed event, in ticks (or in milliseconds for
    // a timeBase of 0). Formed in 64 bits; a negative result gives 0 and one
    // beyond 28 bits kMaxDelta.
    std::uint32_t AdvanceChannelClock(int channel, std::uint64_t position);

    // Each returns true, or false when a buffer could not grow (TracksFull
    // for TakeFailure) or is missing (the buffers are not made, or freed). A
    // note outside every channel's range records nothing and succeeds.
    [[nodiscard]] bool RecordNoteOn(int note, std::uint64_t position, std::int32_t velocity);
    [[nodiscard]] bool RecordNoteOff(int note, std::uint64_t position);
    [[nodiscard]] bool RecordProgramChange(int channel, std::int32_t program);
    // A note event decided elsewhere (the neural analysis): kNoteOn,
    // kKeyPressure or kNoteOff of `note` (routed by the channel table, any
    // value 0..127) with the velocity (0 for kNoteOff). The note states are
    // neither read nor changed.
    [[nodiscard]] bool RecordKeyEvent(std::uint8_t kind, int note, std::uint64_t position,
                                      std::int32_t velocity);
    // The same on a channel chosen by the caller (0..15), whatever the
    // table routes the note to; a key outside 0..127 records nothing.
    [[nodiscard]] bool RecordKeyEventOn(int channel, std::uint8_t kind, int note,
                                        std::uint64_t position, std::int32_t velocity);
    // Another channel message decided elsewhere (control or program change,
    // pitch bend) on `channel`, timed at `position`, with its `count` data
    // bytes (1 or 2). Not logged: the log holds note events.
    [[nodiscard]] bool RecordChannelEvent(int channel, std::uint8_t kind, std::uint64_t position,
                                          const std::uint8_t* data, int count);

    [[nodiscard]] bool PutTrackEvent(std::uint32_t delta, std::uint8_t statusKind, int channel,
                                     const std::uint8_t* data, int count);
    // A note's event on its channel, timed at `position`, with the key
    // note + keyOffset and the velocity byte; logged.
    [[nodiscard]] bool PutKeyEvent(int channel, std::uint8_t kind, int note, std::uint64_t position,
                                   std::int32_t velocity);
    [[nodiscard]] bool PutTrackVarLen(std::uint32_t value, int channel);
    [[nodiscard]] bool PutTrackByte(std::uint8_t byte, int channel);

    // Why the last call that returned false failed: NoTrackMemory or
    // TracksFull, or NotCalled when none failed for want of memory (a missing
    // buffer). Reading it clears it.
    [[nodiscard]] MidiWriteOutcome TakeFailure();

private:
    MidiWriteOutcome failure_ = MidiWriteOutcome::NotCalled;
};

}  // namespace sorvanel
