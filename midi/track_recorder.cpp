// The track recorder: note decisions into channel buffers of MIDI events.
#include "midi/track_recorder.h"

#include <limits>
#include <new>

#include "midi/midi_events.h"

namespace sorvanel {

namespace {

// Turns note decisions into MIDI track bytes, one buffer per channel. An event is routed by the
// analysed note, its sample position becomes a delta against the channel's clock, and delta,
// status and data bytes are appended one at a time; note events then go to the optional log. The
// buffers must exist before anything is recorded, and a channel's events must come in time order,
// as they share one clock. A false result passes up unchanged through every layer, with a memory
// cause kept until it is taken.
constexpr std::int64_t kMillisecondsPerMinute = 60000;

void LogEvent(TrackRecorder& recorder, const RecordedEvent& event)
{
    // After the first failed append nothing more is logged, so the log stays an unbroken beginning
    // of the recording rather than one with gaps.
    if (!recorder.eventLog || recorder.logIncomplete) return;
    try {
        recorder.eventLog->push_back(event);
    } catch (const std::bad_alloc&) {
        recorder.logIncomplete = true;
    }
}

}  // namespace

int ChannelForNote(const AnalysisSettings& settings, int note)
{
    for (int c = 0; c < kChannelCount; ++c) {
        const ChannelRange& row = settings.channels[c];
        if (row.fromNote == -1 || row.toNote == -1) continue;
        // Both ends belong to the range and the lowest channel wins: with rows 0..60 and 60..127,
        // note 60 goes to the first.
        if (row.fromNote <= note && note <= row.toNote) return c;
    }
    return -1;
}

int ChannelWrittenFor(const AnalysisSettings& settings, int note, int keyOffset)
{
    // The limit applies to the key, the routing to the note: with an offset of 12, note 115 gives
    // key 127 and is written, while 116 gives 128 and is not.
    const int key = note + keyOffset;
    if (key < 0 || key > kMaxDataByte) return -1;
    return ChannelForNote(settings, note);
}

std::int32_t EffectiveTimeBase(std::int32_t timeBase)
{
    constexpr std::int32_t kLargestTicksPerBeat = 0x7FFF;
    constexpr std::int32_t kFallbackTicksPerBeat = 48;
    if (timeBase > kLargestTicksPerBeat) return kLargestTicksPerBeat;
    if (timeBase < 0) return kFallbackTicksPerBeat;
    // 0 passes through unchanged, since it selects millisecond timing.
    return timeBase;
}

int EncodeVarLen(std::uint32_t value, std::uint8_t out[4])
{
    // 28 bits make at most four groups of 7, which is all that both arrays hold.
    if (value > kMaxDelta) value = kMaxDelta;
    std::uint8_t groups[4];
    int count = 0;
    // The test comes last so that 0 still yields one byte.
    do {
        groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    // The groups were gathered lowest first and go out highest first, with the top bit set on all
    // but the last: 200 gives groups 48, 01 and is written as 81 48.
    for (int i = 0; i < count; ++i) {
        const std::uint8_t g = groups[count - 1 - i];
        out[i] = static_cast<std::uint8_t>(i + 1 < count ? (g | 0x80) : g);
    }
    return count;
}

std::array<ChannelCounts, kChannelCount> CountTrackEvents(const TrackBuffers& tracks)
{
    std::array<ChannelCounts, kChannelCount> counts{};
    for (int c = 0; c < kChannelCount; ++c) {
        const TrackChannel& ch = tracks[c];
        const std::uint8_t* bytes = ch.Bytes();
        const auto end = static_cast<std::size_t>(ch.bytesUsed);
        std::size_t at = 0;
        // FreeTrackBuffers keeps bytesUsed, so a count above 0 does not prove that there are bytes
        // to read.
        while (bytes && at < end) {
            while (at < end && (bytes[at] & 0x80) != 0) ++at;  // the delta's leading bytes
            ++at;                                              // and its last
            if (at >= end) break;
            const std::uint8_t kind = bytes[at] & 0xF0;
            // PutTrackEvent writes a status byte for each event, so the step is status plus data.
            // A kind of another length needs its own case here, or the walk loses its place.
            at += kind == kProgramChange ? 2 : 3;
            ++counts[c].events;
            if (kind == kNoteOn) ++counts[c].notes;
        }
    }
    return counts;
}

TrackRecorder::TrackRecorder(const AnalysisSettings& s, NoteStates& n, EngineServices& e)
    : settings(s), notes(n), services(e)
{
}

void TrackRecorder::FreeTrackBuffers()
{
    for (TrackChannel& ch : tracks) ch.buffer.Release();
}

bool TrackRecorder::InitTrackBuffers()
{
    FreeTrackBuffers();
    // All counts are cleared before the first allocation, so a failure halfway leaves no old count
    // behind. The channel clocks are not touched here; ResetChannelTimes does that.
    for (TrackChannel& ch : tracks) ch.bytesUsed = 0;
    for (TrackChannel& ch : tracks) {
        ch.buffer = MemoryBlock::Allocate(services, MemoryKind::TrackBuffer, kInitialTrackBytes);
        if (!ch.buffer) {
            failure_ = MidiWriteOutcome::NoTrackMemory;
            return false;
        }
    }
    return true;
}

MidiWriteOutcome TrackRecorder::TakeFailure()
{
    const MidiWriteOutcome failure = failure_;
    failure_ = MidiWriteOutcome::NotCalled;
    return failure;
}

void TrackRecorder::ResetChannelTimes()
{
    for (TrackChannel& ch : tracks) {
        ch.lastEventMs = 0;
        ch.hasEvents = false;
    }
}

std::uint32_t TrackRecorder::AdvanceChannelClock(int channel, std::uint64_t position)
{
    TrackChannel& ch = tracks[channel];
    // A rate that is not set counts as 1, which avoids a division by zero.
    const auto rate = static_cast<std::uint64_t>(sampleRate > 0 ? sampleRate : 1);
    // position is below 2^32, so position * 1000 fits in 64 bits.
    const auto ms = static_cast<std::int64_t>(position * 1000 / rate);
    const std::int64_t lastMs = ch.lastEventMs;
    std::int64_t delta = ms - lastMs;
    // The clock moves before the early returns below, so a delta cut to 0 or kMaxDelta is not made
    // up for by the next event.
    ch.lastEventMs = ms;

    const std::int32_t timeBase = EffectiveTimeBase(settings.timeBase);
    if (timeBase != 0 && tempoMap && !tempoMap->Empty()) {
        delta = tempoMap->TickAt(static_cast<double>(ms) / 1000.0, timeBase) -
                tempoMap->TickAt(static_cast<double>(lastMs) / 1000.0, timeBase);
    } else if (timeBase != 0) {
        // Ticks per minute: timebase 480 at tempo 120 gives 57600, so 500 ms become 500 * 57600 /
        // 60000 = 480 ticks.
        const std::int64_t perMinute = static_cast<std::int64_t>(timeBase) * settings.tempo;
        if (perMinute <= 0 || delta <= 0) return 0;
        // The largest time that can be multiplied by perMinute without overflowing 64 bits.
        const std::int64_t limit = std::numeric_limits<std::int64_t>::max() / perMinute;
        // delta is positive here, so lastMs is below ms and the one test of ms covers both
        // products.
        if (ticksFromStart) {
            // Both times in ticks from the start: the roundings never add up.
            if (ms > limit) return kMaxDelta;
            delta = ms * perMinute / kMillisecondsPerMinute -
                    lastMs * perMinute / kMillisecondsPerMinute;
        } else {
            if (delta > limit) return kMaxDelta;
            // The fraction is lost at each event: at 5760 ticks per minute, ten steps of 15 ms
            // give 1 tick each, 10 in all, where the branch above reaches 14.
            delta = delta * perMinute / kMillisecondsPerMinute;
        }
    }
    if (delta <= 0) return 0;
    if (delta > static_cast<std::int64_t>(kMaxDelta)) return kMaxDelta;
    return static_cast<std::uint32_t>(delta);
}

bool TrackRecorder::PutTrackByte(std::uint8_t byte, int channel)
{
    TrackChannel& ch = tracks[channel];
    if (!ch.buffer) return false;
    const auto used = static_cast<std::size_t>(ch.bytesUsed);
    // At least one byte must stay free after the write: in a buffer of 1024 the byte at 1022 still
    // fits, while the one at 1023 first asks for 2047.
    if (!(ch.buffer.Size() > used + kTrackSpareBytes)) {
        const bool grown = ch.bytesUsed < kMaxTrackBytes &&
                           ch.buffer.Grow(MemoryKind::TrackGrow, used + kTrackGrowthBytes);
        if (!grown) {
            failure_ = MidiWriteOutcome::TracksFull;
            return false;
        }
    }
    ch.buffer.As<std::uint8_t>()[used] = byte;
    ++ch.bytesUsed;
    return true;
}

bool TrackRecorder::PutTrackVarLen(std::uint32_t value, int channel)
{
    std::uint8_t bytes[4];
    const int count = EncodeVarLen(value, bytes);
    for (int i = 0; i < count; ++i)
        if (!PutTrackByte(bytes[i], channel)) return false;
    return true;
}

bool TrackRecorder::PutTrackEvent(std::uint32_t delta, std::uint8_t statusKind, int channel,
                                  const std::uint8_t* data, int count)
{
    if (!PutTrackVarLen(delta, channel)) return false;
    // The channel fills the low four bits of the status, so it must be 0..15: kind 90 (hex) on
    // channel 3 becomes 93.
    if (!PutTrackByte(static_cast<std::uint8_t>(statusKind + channel), channel)) return false;
    for (int i = 0; i < count; ++i)
        if (!PutTrackByte(data[i], channel)) return false;
    return true;
}

bool TrackRecorder::PutKeyEvent(int channel, std::uint8_t kind, int note, std::uint64_t position,
                                std::int32_t velocity)
{
    const std::uint32_t delta = AdvanceChannelClock(channel, position);
    const std::uint8_t data[2] = {static_cast<std::uint8_t>(note + keyOffset),
                                  static_cast<std::uint8_t>(velocity)};
    if (!PutTrackEvent(delta, kind, channel, data, 2)) return false;
    // Logged only once all its bytes are in, so the log holds no event that the buffer lacks.
    LogEvent(*this, {position, note, channel, kind, velocity});
    return true;
}

bool TrackRecorder::RecordNoteOn(int note, std::uint64_t position, std::int32_t velocity)
{
    const int channel = ChannelForNote(settings, note);
    if (channel < 0) return true;
    NoteState& state = notes[note];
    // RecordNoteOn leaves quietCount at 1 and RecordNoteOff at 0. After a velocity of 80 the next
    // call sends key pressure; after 64 it sends a new note-on.
    const std::uint8_t kind =
        (state.quietCount != 0 && state.lastVelocity > kKeyPressureMinVelocity) ? kKeyPressure
                                                                                : kNoteOn;
    if (!PutKeyEvent(channel, kind, note, position, velocity)) return false;
    tracks[channel].hasEvents = true;
    // The state changes only after a successful write, and the velocity kept here decides the kind
    // of the next event.
    state.quietCount = 1;
    state.lastVelocity = velocity;
    return true;
}

bool TrackRecorder::RecordNoteOff(int note, std::uint64_t position)
{
    const int channel = ChannelForNote(settings, note);
    if (channel < 0) return true;
    if (!PutKeyEvent(channel, kNoteOff, note, position, 0)) return false;
    notes[note].quietCount = 0;
    notes[note].lastVelocity = 0;
    return true;
}

bool TrackRecorder::RecordKeyEvent(std::uint8_t kind, int note, std::uint64_t position,
                                   std::int32_t velocity)
{
    const int channel = ChannelForNote(settings, note);
    if (channel < 0) return true;
    return RecordKeyEventOn(channel, kind, note, position, velocity);
}

bool TrackRecorder::RecordKeyEventOn(int channel, std::uint8_t kind, int note,
                                     std::uint64_t position, std::int32_t velocity)
{
    const int key = note + keyOffset;
    // Returning before the clock moves keeps the next written event's delta counted from the last
    // one written.
    if (key < 0 || key > kMaxDataByte) return true;
    if (!PutKeyEvent(channel, kind, note, position, kind == kNoteOff ? 0 : velocity)) return false;
    if (kind == kNoteOn) tracks[channel].hasEvents = true;
    return true;
}

bool TrackRecorder::RecordChannelEvent(int channel, std::uint8_t kind, std::uint64_t position,
                                       const std::uint8_t* data, int count)
{
    // Shares the channel's clock with the notes, so the two kinds must be recorded together in
    // time order.
    return PutTrackEvent(AdvanceChannelClock(channel, position), kind, channel, data, count);
}

bool TrackRecorder::RecordProgramChange(int channel, std::int32_t program)
{
    const std::uint8_t data[1] = {static_cast<std::uint8_t>(program)};
    // A delta of 0 that leaves the clock alone, so the first timed event after it keeps its full
    // delta.
    return PutTrackEvent(0, kProgramChange, channel, data, 1);
}

}  // namespace sorvanel
