// The tempo map: found beats become the tempo track's events, and notes
// keep their times in seconds under it.
#include "midi/tempo_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

#include "midi/midi_events.h"
#include "midi/midi_file_writer.h"
#include "tests/support/midi_reader.h"
#include "tests/support/recorder_fixture.h"
#include "tests/support/wave_builder.h"

namespace sorvanel {
namespace {

using namespace sorvanel::fixtures;

// A tempo-track event as a sequencer sees it: its tick and what it says.
struct TempoEvent {
    // Counted from the start of the track, not from the event before.
    std::uint32_t tick = 0;
    std::uint8_t type = 0;
    std::uint32_t value = 0;  // microseconds a beat, or the bar's beats

    // Lets a whole list of events be compared in one expectation.
    bool operator==(const TempoEvent&) const = default;
};

MidiFile ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened gives no bytes, so callers check the fault before they use the tracks.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    return ParseMidiFile(bytes);
}

std::vector<TempoEvent> TempoEvents(const MidiFile& f)
{
    std::vector<TempoEvent> out;
    std::uint32_t tick = 0;
    for (const MidiEvent& e : f.tracks.at(0)) {
        // Added before the filter below, since the deltas of skipped events count towards later
        // ticks too.
        tick += e.delta;
        if (e.status != kMetaEvent) continue;
        // The tempo is a 24-bit big-endian number; for a time signature only the first byte, the
        // beats in a bar, is kept.
        if (e.metaType == kMetaSetTempo)
            out.push_back({tick, e.metaType, Be(e.data, 0, 3)});
        else if (e.metaType == kMetaTimeSignature)
            out.push_back({tick, e.metaType, e.data.at(0)});
    }
    return out;
}

// The seconds of every channel event, from the division and the set-tempo
// events of the tempo track (or of the one track of format 0).
std::vector<double> EventSeconds(const MidiFile& f)
{
    std::vector<std::pair<std::uint64_t, std::uint32_t>> tempi;  // tick, microseconds
    std::uint64_t tick = 0;
    for (const MidiEvent& e : f.tracks.at(0)) {
        tick += e.delta;
        if (e.status == kMetaEvent && e.metaType == kMetaSetTempo)
            tempi.emplace_back(tick, Be(e.data, 0, 3));
    }
    const auto seconds = [&](std::uint64_t t) {
        double s = 0.0;
        std::uint64_t at = 0;
        // The MIDI default of 120 a minute, which holds until the first set-tempo.
        std::uint32_t micros = 500000;
        for (const auto& [from, value] : tempi) {
            // A change at t itself adds no time before t. With 500000 from tick 0, 400000 from
            // tick 960 and division 480, tick 1440 is 960 ticks (1.0 s) plus 480 ticks (0.4 s), or
            // 1.4 s.
            if (from >= t) break;
            s += static_cast<double>(from - at) * micros * 1e-6 / f.division;
            at = from;
            micros = value;
        }
        return s + static_cast<double>(t - at) * micros * 1e-6 / f.division;
    };
    std::vector<double> out;
    // Format 0 keeps its notes in the one track; otherwise track 0 holds just the tempo and is
    // passed over.
    for (std::size_t k = f.format == 0 ? 0 : 1; k < f.tracks.size(); ++k) {
        // Deltas start again from zero in each track.
        tick = 0;
        for (const MidiEvent& e : f.tracks[k]) {
            tick += e.delta;
            if (e.status != kMetaEvent) out.push_back(seconds(tick));
        }
    }
    return out;
}

TEST(TempoMap, FoundBeatsBecomeTheTempoTrack)
{
    constexpr std::uint8_t T = kMetaSetTempo;
    constexpr std::uint8_t S = kMetaTimeSignature;
    struct Case {
        const char* what;
        std::vector<double> beats;
        int beatsPerBar;
        int firstDownbeat;
        std::vector<TempoEvent> expected;
    };
    // Ticks are 480 to a beat. In the second case the interval changes at 1.0 s, two beats in,
    // hence tick 960. In the third, the 0.3 s before the first found beat become a short beat of
    // 300000 microseconds, and the downbeat at 0.9 s falls on tick 960; the two beats before it
    // form the bar of 2. One beat gives no interval, so the last map is empty and the settings'
    // 240 a minute applies.
    const Case cases[] = {
        {"steady 120 from 0.5 s: one beat before, one tempo",
         {0.5, 1.0, 1.5, 2.0},
         0,
         0,
         {{0, T, 500000}}},
        {"120 then 150 from 0 s: the change on the third beat",
         {0.0, 0.5, 1.0, 1.4, 1.8},
         0,
         0,
         {{0, T, 500000}, {960, T, 400000}}},
        {"three a bar, the second found beat the downbeat: a bar of 2 first",
         {0.3, 0.9, 1.5, 2.1, 2.7, 3.3},
         3,
         1,
         {{0, T, 300000}, {0, S, 2}, {480, T, 600000}, {960, S, 3}}},
        {"four a bar on the first beat: the bar starts at 0",
         {0.0, 0.6, 1.2, 1.8},
         4,
         0,
         {{0, T, 600000}, {0, S, 4}}},
        {"a beat list too short for a map: the settings' tempo", {1.0}, 4, 0, {{0, T, 250000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecorderFixture r;
        r.settings.timeBase = 480;
        ASSERT_TRUE(r.recorder.InitTrackBuffers());
        const TempoMap map = TempoMapFromBeats(c.beats, c.beatsPerBar, c.firstDownbeat);
        // The recorder gets a pointer, so the map must live until the file is written. An empty
        // map is passed too and must act like none.
        r.recorder.tempoMap = &map;
        ASSERT_TRUE(r.recorder.RecordKeyEvent(kNoteOn, 60, 11025, 100));
        ASSERT_TRUE(r.recorder.RecordKeyEvent(kNoteOff, 60, 22050, 0));
        TempDir dir;
        ASSERT_EQ(WriteMidiFile(r.recorder, kDefaultContactText, dir / "t.mid"),
                  MidiWriteOutcome::Written);
        const MidiFile f = ReadFile(dir / "t.mid");
        ASSERT_EQ(f.fault, "");
        // One channel: format 0 without a map, a tempo track with one.
        EXPECT_EQ(f.format, map.Empty() ? 0 : 1);
        EXPECT_EQ(TempoEvents(f), c.expected);
        // Each found beat on a file beat.
        if (!map.Empty()) {
            for (const double b : c.beats) EXPECT_EQ(map.TickAt(b, 480) % 480, 0) << b;
        }
    }
}

TEST(TempoMap, NotesKeepTheirTimesInSeconds)
{
    // An accelerando from 90 to 150 a minute, with a wobble.
    std::vector<double> beats;
    double t = 0.37;
    for (int k = 0; k < 40; ++k) {
        beats.push_back(t);
        // The steps shrink from 60/90 s to 60/148.5 s; the wobble adds 13 ms to every third one
        // and takes 4 ms off the others.
        t += 60.0 / (90.0 + 1.5 * k) + (k % 3 == 0 ? 0.013 : -0.004);
    }
    const TempoMap map = TempoMapFromBeats(beats, 4, 2);
    std::vector<double> fixedTimes;
    std::vector<double> mappedTimes;
    // Within a tick of either file: both round their ticks down.
    double longestTick = 60.0 / 120 / 480;
    for (const bool mapped : {false, true}) {
        RecorderFixture r;
        r.settings.timeBase = 480;
        r.settings.tempo = 120;
        // Without this, the rounding of each delta would add up along the track and exceed the one
        // tick allowed below.
        r.recorder.ticksFromStart = true;
        ASSERT_TRUE(r.recorder.InitTrackBuffers());
        if (mapped) r.recorder.tempoMap = &map;
        for (int n = 0; n < 60; ++n) {
            // The starts are about 0.39 s apart with some unevenness. The first, at 0, lies before
            // the first beat at 0.37 s, and the last, near 23 s, after the last beat, so times
            // outside the beat list are covered too. Notes last at most 3649 samples and starts
            // are at least 3739 apart, so positions never run backwards.
            const auto on = static_cast<std::uint64_t>(n * 4321 + (n % 7) * 97);
            const int note = 40 + n % 30;
            ASSERT_TRUE(r.recorder.RecordKeyEvent(kNoteOn, note, on, 90));
            ASSERT_TRUE(r.recorder.RecordKeyEvent(kNoteOff, note, on + 3000 + n * 11, 0));
        }
        TempDir dir;
        ASSERT_EQ(WriteMidiFile(r.recorder, kDefaultContactText, dir / "t.mid"),
                  MidiWriteOutcome::Written);
        const MidiFile f = ReadFile(dir / "t.mid");
        ASSERT_EQ(f.fault, "");
        (mapped ? mappedTimes : fixedTimes) = EventSeconds(f);
    }
    // A tick lasts longest at the slowest tempo, so the tolerance is the larger of the fixed 1.04
    // ms and the map's slowest beat divided by 480.
    for (const std::uint32_t m : map.micros) longestTick = std::max(longestTick, m * 1e-6 / 480);
    ASSERT_EQ(mappedTimes.size(), fixedTimes.size());
    // 60 notes with an on and an off each; the sizes are checked first because the loop indexes
    // both lists.
    ASSERT_EQ(mappedTimes.size(), 120u);
    for (std::size_t i = 0; i < fixedTimes.size(); ++i)
        EXPECT_NEAR(mappedTimes[i], fixedTimes[i], longestTick) << i;
}

}  // namespace
}  // namespace sorvanel
