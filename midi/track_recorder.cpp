#include "midi/track_recorder.h"

#include <limits>

namespace sorvanel {

namespace {
void ShowRecorderMemoryBox(EngineServices& services)
{
    services.ShowMessageBox("Memory error while recording MIDI file", "!!!---!!!",
                            MessageIcon::Stop);
}
}  // namespace

void FreeTrackBuffers(ConversionEngine& engine)
{
    for (TrackChannel& ch : engine.tracks) {
        engine.services.FreeBlock(ch.buffer);
        ch.buffer = nullptr;
        ch.bufferSize = 0;
    }
}

int InitTrackBuffers(ConversionEngine& engine)
{
    FreeTrackBuffers(engine);
    for (TrackChannel& ch : engine.tracks) ch.bytesUsed = 0;
    for (TrackChannel& ch : engine.tracks) {
        void* block = engine.services.AllocateBlock(MemoryKind::TrackBuffer, kInitialTrackBytes);
        if (!block) {
            ShowRecorderMemoryBox(engine.services);
            return 0;
        }
        ch.buffer = static_cast<std::uint8_t*>(block);
        ch.bufferSize = kInitialTrackBytes;
    }
    return 1;
}

int ChannelForNote(const AnalysisSettings& settings, int note)
{
    for (int c = 0; c < kChannelCount; ++c) {
        const ChannelRange& row = settings.channels[c];
        if (row.fromNote == -1 || row.toNote == -1) continue;
        if (row.fromNote <= note && note <= row.toNote) return c;
    }
    return -1;
}

std::int32_t EffectiveTimeBase(std::int32_t timeBase)
{
    if (timeBase > 0x7FFF) return 0x7FFF;
    if (timeBase < 0) return 48;
    return timeBase;
}

std::uint32_t DeltaTicks(ConversionEngine& engine, int channel, std::uint64_t position)
{
    TrackChannel& ch = engine.tracks[channel];
    const auto rate = static_cast<std::uint64_t>(engine.sampleRate > 0 ? engine.sampleRate : 1);
    // position is below 2^32, so position * 1000 fits in 64 bits.
    const auto ms = static_cast<std::int64_t>(position * 1000 / rate);
    std::int64_t delta = ms - ch.lastEventMs;
    ch.lastEventMs = ms;

    const std::int32_t timeBase = EffectiveTimeBase(engine.settings.timeBase);
    if (timeBase != 0) {
        const std::int64_t perMinute =
            static_cast<std::int64_t>(timeBase) * engine.settings.tempo;
        if (perMinute <= 0 || delta <= 0) return 0;
        if (delta > std::numeric_limits<std::int64_t>::max() / perMinute) return kMaxDelta;
        delta = delta * perMinute / 60000;
    }
    if (delta <= 0) return 0;
    if (delta > static_cast<std::int64_t>(kMaxDelta)) return kMaxDelta;
    return static_cast<std::uint32_t>(delta);
}

int EncodeVarLen(std::uint32_t value, std::uint8_t out[4])
{
    if (value > kMaxDelta) value = kMaxDelta;
    std::uint8_t groups[4];
    int count = 0;
    do {
        groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    for (int i = 0; i < count; ++i) {
        const std::uint8_t g = groups[count - 1 - i];
        out[i] = static_cast<std::uint8_t>(i + 1 < count ? (g | 0x80) : g);
    }
    return count;
}

int PutTrackByte(ConversionEngine& engine, std::uint8_t byte, int channel)
{
    TrackChannel& ch = engine.tracks[channel];
    if (!ch.buffer) return 0;
    const auto used = static_cast<std::size_t>(ch.bytesUsed);
    if (!(ch.bufferSize > used + 1)) {
        const std::size_t newSize = used + kInitialTrackBytes;
        void* grown = ch.bytesUsed >= kMaxTrackBytes
                          ? nullptr
                          : engine.services.GrowBlock(MemoryKind::TrackGrow, ch.buffer, newSize);
        if (!grown) {
            engine.services.Beep();
            ShowRecorderMemoryBox(engine.services);
            return 0;
        }
        ch.buffer = static_cast<std::uint8_t*>(grown);
        ch.bufferSize = newSize;
    }
    ch.buffer[used] = byte;
    ++ch.bytesUsed;
    return 1;
}

int PutTrackVarLen(ConversionEngine& engine, std::uint32_t value, int channel)
{
    std::uint8_t bytes[4];
    const int count = EncodeVarLen(value, bytes);
    for (int i = 0; i < count; ++i)
        if (!PutTrackByte(engine, bytes[i], channel)) return 0;
    return 1;
}

int PutTrackEvent(ConversionEngine& engine, std::uint32_t delta, std::uint8_t statusKind,
                  int channel, const std::uint8_t* data, int count)
{
    if (!PutTrackVarLen(engine, delta, channel)) return 0;
    if (!PutTrackByte(engine, static_cast<std::uint8_t>(statusKind + channel), channel)) return 0;
    for (int i = 0; i < count; ++i)
        if (!PutTrackByte(engine, data[i], channel)) return 0;
    return 1;
}

int RecordNoteOn(ConversionEngine& engine, int note, std::uint64_t position,
                 std::int32_t velocity)
{
    const int channel = ChannelForNote(engine.settings, note);
    if (channel < 0) return 1;
    NoteState& state = engine.notes[note];
    const std::uint8_t kind = (state.onCount != 0 && state.lastVelocity > 64) ? 0xA0 : 0x90;
    const std::uint32_t delta = DeltaTicks(engine, channel, position);
    const std::uint8_t data[2] = {static_cast<std::uint8_t>(note),
                                  static_cast<std::uint8_t>(velocity)};
    if (!PutTrackEvent(engine, delta, kind, channel, data, 2)) return 0;
    engine.tracks[channel].hasEvents = 1;
    state.onCount = 1;
    state.lastVelocity = velocity;
    return 1;
}

int RecordNoteOff(ConversionEngine& engine, int note, std::uint64_t position)
{
    const int channel = ChannelForNote(engine.settings, note);
    if (channel < 0) return 1;
    const std::uint32_t delta = DeltaTicks(engine, channel, position);
    const std::uint8_t data[2] = {static_cast<std::uint8_t>(note), 0};
    if (!PutTrackEvent(engine, delta, 0x80, channel, data, 2)) return 0;
    engine.notes[note].onCount = 0;
    engine.notes[note].lastVelocity = 0;
    return 1;
}

int RecordProgramChange(ConversionEngine& engine, int channel, std::int32_t program)
{
    const std::uint8_t data[1] = {static_cast<std::uint8_t>(program)};
    return PutTrackEvent(engine, 0, 0xC0, channel, data, 1);
}

}  // namespace sorvanel
