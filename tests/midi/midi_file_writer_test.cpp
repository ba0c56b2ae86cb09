// The MIDI file writer: a byte-exact golden, formats, division and tempo,
// and the files it must not write or damage.
#include "midi/midi_file_writer.h"

#include <gtest/gtest.h>

#include "midi/midi_events.h"
#include "midi/track_recorder.h"
#include "tests/support/midi_reader.h"
#include "tests/support/recorder_fixture.h"
#include "tests/support/small_disk.h"
#include "tests/support/wave_builder.h"

namespace sorvanel {
namespace {

using namespace sorvanel::fixtures;

// Writes recorded channel data to real files, then checks the bytes themselves or what a reader
// parses from them. Each test builds a Writer, which creates the recorder's buffers and a scratch
// folder, fills channels through Notes or program changes, and compares the outcome and the file
// after the write. The failure tests also look at what is left behind: the earlier file, the
// folder's entries and the recorder's buffers. Recording has to come before the write, because a
// successful write frees the buffers.
struct Writer : RecorderFixture {
    TempDir dir;
    // Built from dir, so it must stay declared below it: members are initialised in declaration
    // order.
    std::filesystem::path path = dir / "TMP.MID";
    std::string contactText = kDefaultContactText;

    // The scratch folder goes in `base`.
    explicit Writer(const std::filesystem::path& base = std::filesystem::temp_directory_path())
        : dir(base)
    {
        // EXPECT, since a fatal ASSERT returns from its function and cannot be used in a
        // constructor.
        EXPECT_TRUE(recorder.InitTrackBuffers());
    }
    MidiWriteOutcome Write(const std::filesystem::path& to)
    {
        return WriteMidiFile(recorder, contactText, to);
    }
    // Marks the channel as having notes and stores a note-on in it.
    void Notes(int channel)
    {
        const std::uint8_t data[2] = {60, 100};
        EXPECT_TRUE(recorder.PutTrackEvent(0, kNoteOn, channel, data, 2));
        recorder.tracks[channel].hasEvents = true;
    }
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        return names;
    }
};

TEST(MidiFileWriter, FormatZeroGolden)
{
    Writer w;
    w.Notes(0);
    ASSERT_EQ(w.Write(w.path), MidiWriteOutcome::Written);
    // The track length of 30 is 7 bytes of tempo, 15 of name, 4 of note and 4 of end marker. The
    // last zero lies after the track and outside that length, so the file has 14 + 8 + 30 + 1 = 53
    // bytes. Tempo 0x03D090 is 250000 microseconds a beat, or 240 a minute.
    const Bytes expected = Concat({
        {0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0},
        {'M', 'T', 'r', 'k', 0, 0, 0, 26 + 4},
        {0x00, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90},
        {0x00, 0xFF, 0x01, 0x0B, 'S', 'o', 'r', 'v', 'a', 'n', 'e', 'l', '.', '0', '0'},
        {0x00, 0x90, 60, 100},
        {0x00, 0xFF, 0x2F, 0x00},
        {0x00},
    });
    EXPECT_EQ(ReadFile(w.path), expected);
    EXPECT_EQ(expected.size(), 49u + 4);
    EXPECT_FALSE(w.recorder.tracks[0].buffer) << "buffers freed";
    EXPECT_TRUE(w.services.events.empty());
}

TEST(MidiFileWriter, ChannelCountAndFormat)
{
    struct Case {
        std::vector<int> noteChannels;
        bool programsEverywhere;
        int format;
        int tracks;
    };
    // Tracks run up to the highest channel with notes, silent ones below it included, plus the
    // tempo track: channel 3 alone gives 1 + 4 = 5, channel 15 gives 17. Program changes do not
    // count, so notes on channel 0 alone stay format 0 with one track.
    const Case cases[] = {
        {{0, 3}, false, 1, 5},
        {{3}, false, 1, 5},
        {{0}, true, 0, 1},
        {{15}, false, 1, 17},
    };
    for (const Case& c : cases) {
        Writer w;
        for (int ch = 0; c.programsEverywhere && ch < kChannelCount; ++ch)
            ASSERT_TRUE(w.recorder.RecordProgramChange(ch, 7));
        for (int ch : c.noteChannels) w.Notes(ch);
        ASSERT_EQ(w.Write(w.path), MidiWriteOutcome::Written);
        const MidiFile f = ParseMidiFile(ReadFile(w.path));
        ASSERT_EQ(f.fault, "");
        EXPECT_EQ(f.format, c.format);
        EXPECT_EQ(f.trackCount, c.tracks);
        EXPECT_EQ(f.division, 480);
    }
}

TEST(MidiFileWriter, FormatOneTracks)
{
    Writer w;
    w.contactText = "contact line";
    ASSERT_TRUE(w.recorder.RecordProgramChange(2, 5));
    w.Notes(0);
    w.Notes(3);
    ASSERT_EQ(w.Write(w.path), MidiWriteOutcome::Written);
    const Bytes bytes = ReadFile(w.path);
    const MidiFile f = ParseMidiFile(bytes);
    ASSERT_EQ(f.fault, "");
    ASSERT_EQ(f.tracks.size(), 5u);

    const auto& tempoTrack = f.tracks[0];
    ASSERT_EQ(tempoTrack.size(), 3u);
    EXPECT_EQ(tempoTrack[0].data, (Bytes{0x03, 0xD0, 0x90}));
    EXPECT_EQ(tempoTrack[1].metaType, 0x01);
    EXPECT_EQ(std::string(tempoTrack[1].data.begin(), tempoTrack[1].data.end()), "contact line");

    // Channel 1: only its name and the end; its length field reads 19.
    ASSERT_EQ(f.tracks[2].size(), 2u);
    EXPECT_EQ(std::string(f.tracks[2][0].data.begin(), f.tracks[2][0].data.end()), "Sorvanel.01");
    const std::string text(bytes.begin(), bytes.end());
    // The inner find lands in channel 0's track, so the next MTrk is channel 1's. Its length sits
    // 4 bytes on, after the tag: 15 bytes of name event and 4 of end marker make 19.
    const std::size_t second = text.find("MTrk", text.find("Sorvanel.00"));
    EXPECT_EQ(Be(bytes, second + 4, 4), 19u);
    // Channel 2: its program change between name and end.
    ASSERT_EQ(f.tracks[3].size(), 3u);
    EXPECT_EQ(f.tracks[3][1].status, 0xC2);
    EXPECT_EQ(f.tracks[4][1].status, 0x93);
}

TEST(MidiFileWriter, TrackNames)
{
    Writer w;
    w.Notes(10);
    ASSERT_EQ(w.Write(w.path), MidiWriteOutcome::Written);
    const MidiFile f = ParseMidiFile(ReadFile(w.path));
    ASSERT_EQ(f.fault, "");
    auto name = [&](int ch) {
        // Track 0 holds the tempo, so channel ch is track ch + 1, and its name is the first event.
        const auto& d = f.tracks[static_cast<std::size_t>(ch) + 1][0].data;
        return std::string(d.begin(), d.end());
    };
    EXPECT_EQ(name(0), "Sorvanel.00");
    EXPECT_EQ(name(9), "Sorvanel.09");
    EXPECT_EQ(name(10), "Sorvanel.10");
}

TEST(MidiFileWriter, TempoAndDivision)
{
    using enum MilliForm;
    struct Case {
        std::int32_t tempo;
        std::int32_t timeBase;
        MilliForm milliForm;
        Bytes setTempo;
        std::uint16_t division;
    };
    // Set-tempo is 60000000 / tempo in 24 bits: 120 gives 500000 (0x07A120), while 3 would give
    // 20000000 and is pinned at 0xFFFFFF. Timebase 0 becomes the SMPTE division 0xE728, 25 frames
    // of 40 ticks, which is 1000 ticks a second. A set top bit would mark SMPTE, hence 0x7FFF for
    // 65535.
    const Case cases[] = {
        {120, 480, Smpte, {0x07, 0xA1, 0x20}, 480},
        {240, 0, Smpte, {0x03, 0xD0, 0x90}, 0xE728},
        {4, 96, Smpte, {0xE4, 0xE1, 0xC0}, 96},
        {3, 96, Smpte, {0xFF, 0xFF, 0xFF}, 96},  // slower than the event can say
        {0, 96, Smpte, {0xFF, 0xFF, 0xFF}, 96},
        {240, 65535, Smpte, {0x03, 0xD0, 0x90}, 0x7FFF},  // never an SMPTE division by accident
        // Millisecond ticks for players: 1000 ticks per beat of a second,
        // whatever the tempo; a timebase in ticks is not touched.
        {240, 0, Ticks, {0x0F, 0x42, 0x40}, 1000},
        {37, 0, Ticks, {0x0F, 0x42, 0x40}, 1000},
        {120, 480, Ticks, {0x07, 0xA1, 0x20}, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "tempo " << c.tempo << ", timebase " << c.timeBase
                                          << (c.milliForm == Ticks ? ", ticks" : ""));
        Writer w;
        w.settings.tempo = c.tempo;
        w.settings.timeBase = c.timeBase;
        w.Notes(0);
        // Called directly because the Write helper leaves the millisecond form at its default.
        ASSERT_EQ(WriteMidiFile(w.recorder, w.contactText, w.path, c.milliForm),
                  MidiWriteOutcome::Written);
        const MidiFile f = ParseMidiFile(ReadFile(w.path));
        ASSERT_EQ(f.fault, "");
        EXPECT_EQ(f.division, c.division);
        EXPECT_EQ(f.tracks[0][0].data, c.setTempo);
    }
}

TEST(MidiFileWriter, NothingToWrite)
{
    Writer w;
    WriteFile(w.path, {1, 2, 3});
    ASSERT_TRUE(w.recorder.RecordProgramChange(0, 1));  // programs alone are no notes
    EXPECT_EQ(w.Write(w.path), MidiWriteOutcome::NoEvents);
    EXPECT_TRUE(w.services.BoxTexts().empty()) << "the caller shows the outcome";
    EXPECT_EQ(ReadFile(w.path), (Bytes{1, 2, 3}));
    // The constructor created the buffers, so zero live blocks means this outcome releases them
    // too, unlike a file error.
    EXPECT_EQ(w.services.LiveBlocks(), 0u);
}

TEST(MidiFileWriter, FileCannotBeCreated)
{
    Writer w;
    w.Notes(0);
    EXPECT_EQ(w.Write(w.dir / "no-such-folder" / "TMP.MID"), MidiWriteOutcome::FileError);
    EXPECT_TRUE(w.services.BoxTexts().empty());
    EXPECT_TRUE(w.recorder.tracks[0].buffer) << "kept for the next run";
}

// A write that fails half way (the disk is full) leaves the earlier file as
// it was and no temporary file behind.
TEST(MidiFileWriter, FailedWriteKeepsTheEarlierFile)
{
    const SmallDisk disk;
    if (!disk.Unavailable().empty()) GTEST_SKIP() << disk.Unavailable();
    Writer w(disk.Base());
    const Bytes earlier = {'o', 'l', 'd'};
    WriteFile(w.path, earlier);
    // 4 channels of 1000 four-byte events make 16000 bytes, well over the 4096 allowed below.
    for (int ch = 0; ch < 4; ++ch) {
        for (int i = 0; i < 1000; ++i) w.Notes(ch);
    }
    // Room for one cluster of a small volume: the file needs several.
    MidiWriteOutcome result = MidiWriteOutcome::NotCalled;
    {
        // Scoped so that the limit object is gone before the checks below read the folder.
        FileSizeLimit room(disk, 4096);
        ASSERT_TRUE(room.ok());
        result = w.Write(w.path);
    }

    EXPECT_EQ(result, MidiWriteOutcome::FileError);
    EXPECT_TRUE(w.services.BoxTexts().empty());
    EXPECT_EQ(ReadFile(w.path), earlier);
    EXPECT_EQ(w.Files(), std::vector<std::string>{"TMP.MID"});
}

}  // namespace
}  // namespace sorvanel
