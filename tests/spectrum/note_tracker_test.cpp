/*
 * Checks how magnitudes become recorded notes. All windows are first scanned for a reference peak,
 * the filter turns that peak into a threshold, and TrackNote then maps each magnitude to a
 * velocity and records on, pressure or off events while quietCount measures the hold. NoteScript
 * skips the first steps by setting peak and threshold directly and reads the events back with
 * their times. The last test goes through the full order from samples, where the threshold must be
 * computed after all peaks and before any tracking.
 */
#include "spectrum/note_tracker.h"

#include <gtest/gtest.h>

#include "midi/track_recorder.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/midi_reader.h"

namespace sorvanel {
namespace {

using namespace sorvanel::fixtures;

TEST(NoteTracker, ReferencePeakLeavesOutEachNewMaximum)
{
    struct Case {
        std::vector<float> magnitudes;
        float peak;
    };
    // In the first row 5 becomes the maximum, 3 is counted as peak, 8 becomes the new maximum and
    // is left out, and 7 replaces 3.
    const Case cases[] = {
        {{5, 3, 8, 7}, 7},
        {{1, 2, 3, 4}, 0},  // rising: every one is a new maximum
        {{9}, 0},           // a single note
        {{4, 4, 2}, 2},     // equal to the maximum does not count
    };
    for (const Case& c : cases) {
        float windowMaximum = 0, peak = 0;
        for (float m : c.magnitudes) AccumulatePeak(m, windowMaximum, peak);
        EXPECT_EQ(peak, c.peak);
    }
}

TEST(NoteTracker, Threshold)
{
    // The filter is a percentage of the peak, limited to 0..99: 150 gives 99 and -5 gives 0. The
    // upper limit keeps the threshold below the peak, so the range between them never shrinks to
    // zero.
    const std::pair<int, float> cases[] = {{20, 20.0f},  {0, 0.0f},  {99, 99.0f},
                                           {150, 99.0f}, {-5, 0.0f}, {32767, 99.0f}};
    for (const auto& [filter, threshold] : cases) {
        EngineFixture f;
        f.settings.filter = filter;
        f.engine.run.referencePeak = 100.0f;
        EXPECT_FLOAT_EQ(ComputeThreshold(f.engine), threshold) << filter;
        EXPECT_LT(f.engine.run.threshold, f.engine.run.referencePeak);
    }
}

TEST(NoteTracker, Velocity)
{
    struct Case {
        float m;
        int note;
        int velocity;
    };
    // With threshold 20 and peak 100, the rows fit (m - 20) / 80 * 127 weighted by note / 95 and
    // cut to a whole number: 60 gives 63.5, so 63 at note 95 and 31 at note 47. A magnitude far
    // above the peak gives 127 even at note 0.
    const Case cases[] = {{60, 95, 63}, {60, 47, 31},   {60, 0, 0},     {200, 95, 127},
                          {20, 95, 0},  {100, 95, 127}, {1e30f, 0, 127}};
    for (const Case& c : cases) EXPECT_EQ(NoteVelocity(c.m, 20, 100, c.note), c.velocity) << c.m;
}

// Drives one note through windows with chosen velocities; -1 is a window
// below the threshold.
struct NoteScript {
    EngineFixture f;
    int note;
    std::uint64_t position = 0;

    // A window of 100 samples at 1000 Hz lasts 100 ms, so the window with index i starts at i *
    // 100 in the expected events. Run and recorder each hold a sample rate, and both must be set.
    explicit NoteScript(int n, int sustain = 3) : note(n)
    {
        f.settings.sustain = sustain;
        f.engine.run.sampleRate = 1000;
        f.engine.recorder.sampleRate = 1000;
        f.engine.run.windowLength = 100;
        f.engine.run.referencePeak = 100;
        f.engine.run.threshold = 20;
        EXPECT_TRUE(f.engine.recorder.InitTrackBuffers());
    }
    // A magnitude that gives note 95 exactly this velocity.
    float MagnitudeFor(int velocity) const { return 20.0f + (velocity + 0.5f) * 80.0f / 127.0f; }

    void Window(int velocity)
    {
        // Any magnitude under the threshold of 20 serves for a quiet window.
        const float m = velocity < 0 ? 10.0f : MagnitudeFor(velocity);
        EXPECT_TRUE(TrackNote(f.engine, note, position, m));
        position += 100;
    }
    std::vector<std::string> Events() const
    {
        const TrackChannel& ch = f.engine.recorder.tracks[0];
        std::vector<std::uint8_t> bytes(ch.Bytes(), ch.Bytes() + ch.bytesUsed);
        std::string fault;
        std::vector<std::string> out;
        std::uint64_t ms = 0;
        for (const MidiEvent& e : ParseEvents(bytes, 0, bytes.size(), fault)) {
            // The track stores the time since the previous event; adding the deltas up gives
            // absolute times.
            ms += e.delta;
            // The high four bits of a MIDI status byte give the kind and the low four the channel.
            // Anything that is neither note-on nor key pressure is labelled off.
            const char* kind = (e.status & 0xF0) == 0x90   ? "on"
                               : (e.status & 0xF0) == 0xA0 ? "pressure"
                                                           : "off";
            out.push_back(std::string(kind) + " " + std::to_string(e.data[1]) + " @" +
                          std::to_string(ms));
        }
        EXPECT_EQ(fault, "");
        return out;
    }
};

TEST(NoteTracker, ChangesOfStrength)
{
    NoteScript s(95);
    s.f.settings.channels[0] = {0, 95, 0};
    s.f.settings.timeBase = 0;  // deltas in milliseconds
    // The kind of event does not follow the direction of the change: from 100, 80 and 95 the next
    // one is pressure, whether louder or softer, while from 50 the note is started anew.
    for (int v : {100, 80, 95, 50, 70}) s.Window(v);
    EXPECT_EQ(s.Events(),
              (std::vector<std::string>{"on 100 @0", "pressure 80 @100", "pressure 95 @200",
                                        "pressure 50 @300", "on 70 @400"}));
}

TEST(NoteTracker, SmallChangesRecordNothing)
{
    NoteScript s(95);
    s.f.settings.channels[0] = {0, 95, 0};
    s.f.settings.timeBase = 0;
    // Measured against the last recorded value: +10 nothing, -11 an event,
    // +10 nothing, +11 an event.
    for (int v : {60, 70, 49, 59, 60}) s.Window(v);
    // If unrecorded values moved the base, the last 60 would be compared with 59 and give no
    // event; against the recorded 49 it is 11 higher.
    EXPECT_EQ(s.Events(), (std::vector<std::string>{"on 60 @0", "on 49 @200", "on 60 @400"}));
}

TEST(NoteTracker, HoldTable)
{
    // The hold lasts sustain - 1 windows below the threshold, but at least one, which also covers
    // zero and negative settings.
    const std::pair<int, int> cases[] = {{1, 1}, {2, 1}, {3, 2}, {5, 4}, {0, 1}, {-7, 1}};
    for (const auto& [sustain, windowsBelow] : cases) {
        NoteScript s(95, sustain);
        s.f.settings.channels[0] = {0, 95, 0};
        s.f.settings.timeBase = 0;
        s.Window(100);
        for (int w = 1; w <= windowsBelow; ++w) {
            // The count is 1 while the note sounds and rises by one with each window below: with
            // sustain 3 it reads 1, then 2, and the next quiet window ends the note.
            EXPECT_EQ(s.f.notes[95].quietCount, w) << "sustain " << sustain;
            s.Window(-1);
        }
        EXPECT_EQ(s.f.notes[95], NoteState{}) << "sustain " << sustain;
        EXPECT_EQ(s.Events().back(), "off 0 @" + std::to_string(100 * windowsBelow)) << sustain;
    }
}

TEST(NoteTracker, UnchangedWindowsNeitherEndNorResetTheHold)
{
    NoteScript s(95, 3);
    s.f.settings.channels[0] = {0, 95, 0};
    s.f.settings.timeBase = 0;
    s.Window(100);  // window k
    s.Window(-1);   // k + 1
    // The count goes 1, 2, stays at 2 here, and the next quiet window ends the note at 300 ms. A
    // reset at this point would have kept it sounding.
    s.Window(95);   // k + 2, within 10
    s.Window(-1);   // k + 3: the note ends
    EXPECT_EQ(s.Events(), (std::vector<std::string>{"on 100 @0", "off 0 @300"}));
}

TEST(NoteTracker, MagnitudeAtTheThresholdRecordsNothing)
{
    NoteScript s(95);
    s.f.settings.channels[0] = {0, 95, 0};
    s.Window(100);
    // A magnitude equal to the threshold gives velocity 0 and is not treated as a window below it.
    EXPECT_TRUE(TrackNote(s.f.engine, 95, 100, 20.0f));
    EXPECT_EQ(s.f.notes[95].quietCount, 1) << "velocity 0 does not advance the hold";
}

TEST(NoteTracker, NoteInNoChannelStaysOff)
{
    NoteScript s(50);
    s.f.settings.channels[0] = {60, 95, 0};
    s.Window(100);
    // A note outside every channel must leave no state behind, or the flush would later write an
    // off for a note that never started.
    EXPECT_EQ(s.f.notes[50], NoteState{});
    EXPECT_EQ(s.f.engine.recorder.tracks[0].bytesUsed, 0);
}

TEST(NoteTracker, FlushEndsEveryNoteOfAllNinetySix)
{
    NoteScript s(95);
    s.f.settings.channels[0] = {0, 95, 0};
    s.f.settings.timeBase = 0;
    s.f.settings.lowestNote = 40;  // the flush ignores the analysed range
    s.f.settings.highestNote = 50;
    // Both notes lie outside 40..50, so a flush limited to the analysed range would leave them
    // sounding.
    s.f.notes[3] = {2, 40};
    s.f.notes[95] = {1, 90};
    EXPECT_TRUE(FlushNotes(s.f.engine, 700));
    EXPECT_EQ(s.Events(), (std::vector<std::string>{"off 0 @700", "off 0 @700"}));
    for (const NoteState& n : s.f.notes) EXPECT_EQ(n, NoteState{});
}

TEST(NoteTracker, WindowDecisionsFromTheWave)
{
    // A tone at note 57 for two windows, then silence: on in window 0, off
    // after sustain - 1 silent windows.
    EngineFixture f;
    f.settings.filter = 20;
    ASSERT_TRUE(f.UseSamples(Concat({Sine(440, 2 * 2756), Constant(127, 3 * 2756)})));
    BuildSineCosineTables(f.engine);
    // The peak has to cover the whole wave before the threshold is taken from it, hence two
    // separate loops over the same five windows.
    for (std::uint64_t p = 0; p < 5 * 2756; p += 2756) MeasurePeaks(f.engine, p);
    ASSERT_GT(f.engine.run.referencePeak, 0.0f);
    ComputeThreshold(f.engine);
    ASSERT_TRUE(f.engine.recorder.InitTrackBuffers());
    for (std::uint64_t p = 0; p < 5 * 2756; p += 2756) {
        ASSERT_TRUE(TrackWindow(f.engine, p));
        if (p == 0) {
            // The tone is on from its first window: a count of 1 marks a sounding note with no
            // quiet window yet.
            EXPECT_EQ(f.notes[57].quietCount, 1);
        }
    }
    EXPECT_EQ(f.notes[57].quietCount, 0) << "ended by the hold";
}

}  // namespace
}  // namespace sorvanel
