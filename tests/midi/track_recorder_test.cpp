// The track recorder: variable-length quantities, routing, timing, growth
// and its memory failures.
#include "midi/track_recorder.h"

#include <gtest/gtest.h>

#include "tests/support/recorder_fixture.h"
#include "tests/support/wave_builder.h"

namespace sorvanel {
namespace {

using namespace sorvanel::fixtures;

// A recorder at 11025 Hz with its 16 buffers created and empty channel rows.
struct Recorder : RecorderFixture {
    Recorder()
    {
        // Clears the note ranges, so a note reaches a channel only where the test sets a range
        // itself.
        for (auto& row : settings.channels) row = {-1, -1, -1};
        NormaliseSettings(settings);
        EXPECT_TRUE(recorder.InitTrackBuffers());
    }
    // Returns a copy of the stored part of the buffer, so a result kept by a test stays the same
    // when the buffer later grows or is freed.
    Bytes Buffer(int channel) const
    {
        const TrackChannel& ch = recorder.tracks[channel];
        return Bytes(ch.Bytes(), ch.Bytes() + ch.bytesUsed);
    }
};

TEST(TrackRecorder, VariableLengthQuantities)
{
    // Seven bits to a byte, high group first, with the top bit set on all but the last: 478 = 3 *
    // 128 + 94 gives 0x83, 0x5E. Four bytes hold 28 bits, which is where larger values are pinned.
    const std::pair<std::uint32_t, Bytes> cases[] = {
        {0, {0x00}},
        {0x7F, {0x7F}},
        {0x80, {0x81, 0x00}},
        {478, {0x83, 0x5E}},
        {0x3FFF, {0xFF, 0x7F}},
        {0x4000, {0x81, 0x80, 0x00}},
        {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
        {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},  // beyond 28 bits: the largest
    };
    for (const auto& [value, bytes] : cases) {
        std::uint8_t out[4];
        const int n = EncodeVarLen(value, out);
        EXPECT_EQ(Bytes(out, out + n), bytes) << value;
        // The same value through the recorder must store the same bytes; a new recorder keeps the
        // buffer down to this one value.
        Recorder r;
        ASSERT_TRUE(r.recorder.PutTrackVarLen(value, 3));
        EXPECT_EQ(r.Buffer(3), bytes) << value;
    }
}

TEST(TrackRecorder, Routing)
{
    Recorder r;
    // Note 35 lies in both ranges and 41 only in the second. Setting one end of a row to -1 is
    // enough to take it out of the search.
    r.settings.channels[0] = {0, 40, 0};
    r.settings.channels[1] = {30, 95, 0};
    EXPECT_EQ(ChannelForNote(r.settings, 35), 0) << "the lower channel wins";
    EXPECT_EQ(ChannelForNote(r.settings, 41), 1);
    r.settings.channels[0].toNote = -1;
    EXPECT_EQ(ChannelForNote(r.settings, 35), 1);
    r.settings.channels[1] = {-1, -1, -1};
    EXPECT_EQ(ChannelForNote(r.settings, 35), -1);
}

TEST(TrackRecorder, FirstNoteOnInTicksAndInMilliseconds)
{
    // 2756 samples are 249 ms; 249 * 480 * 240 / 60000 = 478 ticks.
    const std::pair<int, Bytes> cases[] = {{480, {0x83, 0x5E, 0x92, 0x28, 0x64}},
                                           {0, {0x81, 0x79, 0x92, 0x28, 0x64}}};
    // With timebase 0 the delta is in milliseconds: 249 = 1 * 128 + 121 gives 0x81, 0x79. The rest
    // of the event is the same in both cases.
    for (const auto& [timeBase, bytes] : cases) {
        Recorder r;
        r.settings.timeBase = timeBase;
        r.settings.channels[2] = {40, 40, 0};
        ASSERT_TRUE(r.recorder.RecordNoteOn(40, 2756, 100));
        EXPECT_EQ(r.Buffer(2), bytes);
        EXPECT_TRUE(r.recorder.tracks[2].hasEvents);
        EXPECT_EQ(r.recorder.tracks[2].lastEventMs, 249);
        EXPECT_EQ(r.notes[40], (NoteState{1, 100}));

        // A second event from the same window has delta 0.
        ASSERT_TRUE(r.recorder.RecordNoteOff(40, 2756));
        const Bytes after = r.Buffer(2);
        EXPECT_EQ(Bytes(after.end() - 4, after.end()), (Bytes{0x00, 0x82, 0x28, 0x00}));
        EXPECT_EQ(r.notes[40], NoteState{});
    }
}

TEST(TrackRecorder, PressureOrNewNoteOn)
{
    // A note already sounding gets a pressure event if its stored velocity is 65, but a new
    // note-on if it is 64. The new velocity, 90, is the data byte either way.
    const std::pair<int, std::uint8_t> cases[] = {{65, 0xA1}, {64, 0x91}};
    for (const auto& [last, status] : cases) {
        Recorder r;
        r.settings.channels[1] = {0, 95, 0};
        r.notes[50] = {1, last};
        ASSERT_TRUE(r.recorder.RecordNoteOn(50, 0, 90));
        EXPECT_EQ(r.Buffer(1), (Bytes{0x00, status, 50, 90}));
    }
    Recorder r;
    r.settings.channels[1] = {0, 95, 0};
    r.notes[50] = {0, 100};  // off: always a note-on
    ASSERT_TRUE(r.recorder.RecordNoteOn(50, 0, 90));
    EXPECT_EQ(r.Buffer(1)[1], 0x91);
}

TEST(TrackRecorder, NoteInNoRangeIsDroppedWithSuccess)
{
    Recorder r;
    r.settings.channels[0] = {60, 70, 0};
    EXPECT_TRUE(r.recorder.RecordNoteOn(50, 2756, 100));
    EXPECT_TRUE(r.recorder.RecordNoteOff(50, 2756));
    EXPECT_EQ(r.notes[50], NoteState{});
    // The clocks must stay at 0 as well: had a dropped note moved one, the next event on that
    // channel would get too small a delta.
    for (const TrackChannel& ch : r.recorder.tracks) {
        EXPECT_EQ(ch.bytesUsed, 0);
        EXPECT_EQ(ch.lastEventMs, 0);
    }
}

TEST(TrackRecorder, ProgramChange)
{
    Recorder r;
    // A value other than 0 shows that a program change is stored with delta 0 and leaves the clock
    // where it was.
    r.recorder.tracks[9].lastEventMs = 77;
    ASSERT_TRUE(r.recorder.RecordProgramChange(9, 5));
    EXPECT_EQ(r.Buffer(9), (Bytes{0x00, 0xC9, 0x05}));
    EXPECT_EQ(r.recorder.tracks[9].lastEventMs, 77);
    // The file writer relies on this flag to tell a channel with notes from one that has programs
    // alone.
    EXPECT_FALSE(r.recorder.tracks[9].hasEvents);
}

TEST(TrackRecorder, AdvanceChannelClockAtTheLimits)
{
    struct Case {
        const char* name;
        std::int32_t timeBase;
        std::int32_t tempo;
        std::uint32_t rate;
        std::uint64_t position;
        std::uint32_t delta;
    };
    // The first row over 32 signed bits is 2500000 * 1000 / 11025 = 226757, rounded down. One
    // second at tempo 60 is one beat, so the two timebase rows show the timebase in use as their
    // delta. The hour is 3600000 ms * 480 * 240 / 60000 = 6912000 ticks.
    const Case cases[] = {
        {"tempo 0 gives no ticks", 480, 0, 11025, 11025, 0},
        {"negative tempo gives no ticks", 480, -20, 11025, 11025, 0},
        {"position times 1000 beyond 32 bits", 0, 240, 11025, 2500000, 226757},
        {"milliseconds beyond 28 bits are pinned", 0, 240, 11025, 4000000000u, kMaxDelta},
        {"ticks beyond 28 bits are pinned", 32767, 65535, 11025, 4000000000u, kMaxDelta},
        {"timebase above 32767 is taken as 32767", 65535, 60, 1000, 1000, 32767},
        {"negative timebase is taken as 48", -5, 60, 1000, 1000, 48},
        {"one hour at the defaults", 480, 240, 11025, 11025u * 3600, 6912000},
    };
    for (const Case& c : cases) {
        Recorder r;
        // Set after the constructor has normalised the settings, so the out-of-range values reach
        // the clock unchanged.
        r.settings.timeBase = c.timeBase;
        r.settings.tempo = c.tempo;
        r.recorder.sampleRate = static_cast<std::int32_t>(c.rate);
        // The channel's clock starts at 0, so the first delta is the whole time from the start.
        EXPECT_EQ(r.recorder.AdvanceChannelClock(0, c.position), c.delta) << c.name;
    }
}

// Events 7 ms apart at 480 ticks and tempo 240 are 13.44 ticks apart: each
// delta rounded on its own loses the fraction every time, the times from the
// start never more than one tick.
TEST(TrackRecorder, TicksFromTheStartDoNotDrift)
{
    for (const bool fromStart : {false, true}) {
        Recorder r;
        r.recorder.ticksFromStart = fromStart;
        r.recorder.sampleRate = 1000;
        std::uint64_t sum = 0;
        // 1000 events, 7 ms apart, at one sample to the millisecond. Rounding each delta down to
        // 13 loses 0.44 of a tick every time, 440 ticks by the end.
        for (std::uint64_t ms = 7; ms <= 7000; ms += 7)
            sum += r.recorder.AdvanceChannelClock(0, ms);
        const std::uint64_t exact = 7000 * 480 * 240 / 60000;  // 13440
        if (fromStart) {
            EXPECT_EQ(sum, exact);
        } else {
            EXPECT_EQ(sum, 13000u) << "13 ticks for each of the 1000 events";
        }
    }
}

TEST(TrackRecorder, BufferGrowsJustBeforeItsLastByte)
{
    Recorder r;
    Bytes expected;
    // The values wrap at 256; what matters is that the same sequence is still there after the
    // buffer has moved to a larger block.
    for (int i = 0; i < 1023; ++i) {
        ASSERT_TRUE(r.recorder.PutTrackByte(static_cast<std::uint8_t>(i), 4));
        expected.push_back(static_cast<std::uint8_t>(i));
    }
    EXPECT_EQ(r.recorder.tracks[4].buffer.Size(), 1024u);
    EXPECT_EQ(r.services.requestsByKind[MemoryKind::TrackGrow], 0);
    ASSERT_TRUE(r.recorder.PutTrackByte(0xEE, 4));
    expected.push_back(0xEE);
    // The 1024th byte triggers the growth, because the buffer keeps one byte spare. The new size
    // is the 1023 bytes in use plus 1024.
    EXPECT_EQ(r.recorder.tracks[4].buffer.Size(), 2047u);
    EXPECT_EQ(r.services.requestsByKind[MemoryKind::TrackGrow], 1);
    EXPECT_EQ(r.Buffer(4), expected);
}

TEST(TrackRecorder, MemoryFailures)
{
    {
        // Creation: NoTrackMemory, nothing shown; the later channels have
        // no buffer.
        RecorderFixture f;
        // One request is made per channel in order, so the fourth is channel 3's and channels 0 to
        // 2 already have their buffers.
        f.services.failRequestNumber = 4;
        EXPECT_FALSE(f.recorder.InitTrackBuffers());
        EXPECT_EQ(f.recorder.TakeFailure(), MidiWriteOutcome::NoTrackMemory);
        EXPECT_EQ(f.recorder.TakeFailure(), MidiWriteOutcome::NotCalled) << "taken once";
        EXPECT_TRUE(f.recorder.tracks[2].buffer);
        EXPECT_FALSE(f.recorder.tracks[3].buffer);
        EXPECT_FALSE(f.recorder.PutTrackByte(1, 5));
        EXPECT_EQ(f.recorder.TakeFailure(), MidiWriteOutcome::NotCalled)
            << "no buffer: a failure without a cause to show";
        EXPECT_TRUE(f.services.events.empty());
        // Must cope with a half-created set and release the three buffers that exist.
        f.recorder.FreeTrackBuffers();
        EXPECT_EQ(f.services.LiveBlocks(), 0u);
    }
    {
        // Growth: TracksFull, nothing shown; the state of the note is
        // untouched and the bytes already stored stay.
        Recorder r;
        r.settings.channels[0] = {0, 95, 0};
        // Leaves room for one more byte. The delta fills it, the status byte needs growth and
        // fails, so 1023 bytes are in use afterwards: the delta is not taken back.
        r.recorder.tracks[0].bytesUsed = 1022;
        // Just growth requests fail, and only from here on, so the buffers made by the constructor
        // are not affected.
        r.services.failKinds.insert(MemoryKind::TrackGrow);
        EXPECT_FALSE(r.recorder.RecordNoteOn(10, 0, 100));
        EXPECT_EQ(r.recorder.TakeFailure(), MidiWriteOutcome::TracksFull);
        EXPECT_TRUE(r.services.Transcript().empty());
        EXPECT_EQ(r.recorder.tracks[0].bytesUsed, 1023);
        EXPECT_EQ(r.notes[10], NoteState{});
        EXPECT_FALSE(r.recorder.tracks[0].hasEvents);
    }
}

TEST(TrackRecorder, InitReleasesTheOldBuffers)
{
    Recorder r;
    ASSERT_TRUE(r.recorder.PutTrackByte(1, 0));
    ASSERT_TRUE(r.recorder.InitTrackBuffers());
    EXPECT_EQ(r.recorder.tracks[0].bytesUsed, 0);
    // 16 and not 32: the second creation released the first set.
    EXPECT_EQ(r.services.LiveBlocks(), 16u);
    r.recorder.FreeTrackBuffers();
    // Freeing twice must be allowed and leave nothing to release.
    r.recorder.FreeTrackBuffers();
    EXPECT_EQ(r.services.LiveBlocks(), 0u);
}

}  // namespace
}  // namespace sorvanel
