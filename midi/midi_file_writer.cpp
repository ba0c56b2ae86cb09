// The MIDI file writer: the header, the tempo track and one track per
// channel, written atomically.
#include "midi/midi_file_writer.h"

#include <cstdio>
#include <string>

#include "midi/midi_events.h"
#include "platform/atomic_file.h"

namespace sorvanel {

namespace {

// The byte writers: each byte also counts in trackByteCount.
class MidiOut {
public:
    explicit MidiOut(AtomicFile& file) : file_(file) {}

    // Every writer below goes through here, so trackByteCount stays in step with the file. Only
    // EndTrack bypasses it, because patching a length must not add to the count.
    void Bytes(const void* data, std::size_t count)
    {
        file_.Write(data, count);
        trackByteCount += static_cast<std::uint32_t>(count);
    }
    void Byte(std::uint8_t b) { Bytes(&b, 1); }
    void Be16(std::uint16_t v)
    {
        const std::uint8_t b[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
        Bytes(b, 2);
    }
    void Be32(std::uint32_t v)
    {
        const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24),
                                   static_cast<std::uint8_t>(v >> 16),
                                   static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
        Bytes(b, 4);
    }
    // Seven bits per byte, high group first, with the top bit set on all but the last byte: 200
    // becomes 0x81 0x48. Four bytes hold values up to 0x0FFFFFFF.
    void VarLen(std::uint32_t v)
    {
        std::uint8_t b[4];
        Bytes(b, static_cast<std::size_t>(EncodeVarLen(v, b)));
    }
    // The text length is in bytes and takes no terminator. An 11-byte track name at delta 0 gives
    // 00 FF 01 0B and the text, 15 bytes in all.
    void WriteMetaEvent(std::uint32_t delta, std::uint8_t type, std::string_view text)
    {
        VarLen(delta);
        Byte(kMetaEvent);
        Byte(type);
        VarLen(static_cast<std::uint32_t>(text.size()));
        Bytes(text.data(), text.size());
    }
    // The event stores the tempo in three bytes, high byte first, so the value must fit 24 bits;
    // TempoValue caps its result for this. 500000 is written as 07 A1 20.
    void WriteSetTempo(std::uint32_t tempoValue)
    {
        const std::uint8_t b[7] = {0x00,
                                   kMetaEvent,
                                   kMetaSetTempo,
                                   0x03,
                                   static_cast<std::uint8_t>(tempoValue >> 16),
                                   static_cast<std::uint8_t>(tempoValue >> 8),
                                   static_cast<std::uint8_t>(tempoValue)};
        Bytes(b, sizeof b);
    }
    void WriteEndOfTrack()
    {
        const std::uint8_t b[4] = {0x00, kMetaEvent, kMetaEndOfTrack, 0x00};
        Bytes(b, sizeof b);
    }

    // "MTrk" and a placeholder length; the count starts after it.
    void BeginTrack()
    {
        Bytes("MTrk", 4);
        // The position is taken after the tag and before the placeholder, so that EndTrack
        // overwrites exactly those four bytes.
        lengthAt_ = file_.Tell();
        Be32(0);
        // The reset must follow Be32, which has itself counted four bytes; the chunk length covers
        // neither the tag nor the length field.
        trackByteCount = 0;
    }
    // Call this after WriteEndOfTrack, since the end event belongs to the chunk's length. The next
    // BeginTrack replaces lengthAt_, so tracks cannot be nested.
    void EndTrack()
    {
        const std::uint8_t b[4] = {static_cast<std::uint8_t>(trackByteCount >> 24),
                                   static_cast<std::uint8_t>(trackByteCount >> 16),
                                   static_cast<std::uint8_t>(trackByteCount >> 8),
                                   static_cast<std::uint8_t>(trackByteCount)};
        file_.WriteAt(lengthAt_, b, 4);
    }

    std::uint32_t trackByteCount = 0;

private:
    AtomicFile& file_;
    std::int64_t lengthAt_ = 0;
};

std::string TrackName(int channel)
{
    char name[16];
    std::snprintf(name, sizeof name, "Sorvanel.%02d", channel);
    return name;
}

}  // namespace

// Microseconds per beat from beats per minute: 120 gives 500000. Tempos 1 to 3 would exceed 24
// bits (3 gives 20000000) and are capped, as are zero and negative ones, which also keeps the
// division defined.
std::uint32_t TempoValue(std::int32_t tempo)
{
    constexpr std::uint32_t kSlowest = 0xFFFFFF;
    if (tempo <= 0) return kSlowest;
    const std::uint32_t value = 60000000u / static_cast<std::uint32_t>(tempo);
    return value > kSlowest ? kSlowest : value;
}

// The highest channel with events plus one, not the number of channels in use: events on channels
// 0 and 3 alone give 4. Zero means that no channel has any.
int MidiChannelCount(const TrackBuffers& tracks)
{
    for (int c = kChannelCount - 1; c >= 0; --c)
        if (tracks[c].hasEvents) return c + 1;
    return 0;
}

// The recorder's buffers are freed when there is nothing to write and after a successful commit;
// both FileError returns leave them held.
MidiWriteOutcome WriteMidiFile(TrackRecorder& recorder, std::string_view contactText,
                               const std::filesystem::path& path, MilliForm milliForm)
{
    const int channelCount = MidiChannelCount(recorder.tracks);
    if (channelCount == 0) {
        recorder.FreeTrackBuffers();
        return MidiWriteOutcome::NoEvents;
    }
    // Format 0 therefore needs events on channel 0 alone. Events only on channel 5 still give
    // format 1, with six channel tracks.
    const int format = channelCount == 1 ? 0 : 1;

    AtomicFile file;
    if (!file.Create(path)) return MidiWriteOutcome::FileError;
    MidiOut out(file);
    const std::int32_t timeBase = EffectiveTimeBase(recorder.settings.timeBase);

    out.Bytes("MThd", 4);
    out.Be32(6);
    out.Be16(static_cast<std::uint16_t>(format));
    // Format 1 has the tempo track in front, so four channels declare five tracks. This must match
    // the number of BeginTrack calls below.
    out.Be16(static_cast<std::uint16_t>(format == 0 ? 1 : channelCount + 1));
    const bool milliTicks = timeBase == 0 && milliForm == MilliForm::Ticks;
    if (timeBase != 0) {
        out.Be16(static_cast<std::uint16_t>(timeBase));
    } else if (milliTicks) {
        out.Be16(kMilliTicksPerBeat);
    } else {
        // -25 frames per second, 40 ticks per frame: one tick per millisecond.
        out.Byte(0xE7);
        out.Byte(0x28);
    }

    // With 1000 ticks per beat a beat must last a second for a tick to be
    // a millisecond.
    const std::uint32_t tempoValue =
        milliTicks ? kMilliTicksTempoValue : TempoValue(recorder.settings.tempo);
    if (format == 1) {
        out.BeginTrack();
        out.WriteSetTempo(tempoValue);
        out.WriteMetaEvent(0, kMetaText, contactText);
        out.WriteEndOfTrack();
        out.EndTrack();
    }
    for (int ch = 0; ch < channelCount; ++ch) {
        const TrackChannel& track = recorder.tracks[ch];
        out.BeginTrack();
        // A single-track file has no tempo track, so its only track carries the tempo, ahead of
        // any recorded event.
        if (format == 0) out.WriteSetTempo(tempoValue);
        out.WriteMetaEvent(0, kMetaText, TrackName(ch));
        // A channel below the highest used one may be empty; it still gets its name and end event,
        // keeping the header's track count true. The events written before this have delta 0 and
        // so do not shift the recorded ones.
        if (track.buffer && track.bytesUsed != 0)
            out.Bytes(track.Bytes(), static_cast<std::size_t>(track.bytesUsed));
        out.WriteEndOfTrack();
        out.EndTrack();
    }
    // A closing byte after the last track, which readers ignore.
    out.Byte(0x00);

    if (!file.Commit()) return MidiWriteOutcome::FileError;
    recorder.FreeTrackBuffers();
    return MidiWriteOutcome::Written;
}

}  // namespace sorvanel
