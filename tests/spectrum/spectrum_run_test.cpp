/*
 * Converts synthesised waves from end to end and checks what a run leaves behind: its return
 * value, message boxes, progress values, open memory blocks and the MIDI file on disk. RunFixture
 * writes the wave, runs the conversion and parses the MIDI file back into text lines, which the
 * tests compare. A run walks the wave twice, window by window, polling for a stop request after a
 * window; stopping in the first pass leaves an existing MIDI file alone, while stopping in the
 * second still writes what was recorded. Much of the arithmetic rests on windows of 2756 samples.
 */
#include "spectrum/spectrum_run.h"

#include <gtest/gtest.h>

#include "midi/track_recorder.h"
#include "spectrum/note_tracker.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/midi_reader.h"

namespace sorvanel {
namespace {

using namespace sorvanel::fixtures;

// A run on a wave file in a scratch folder.
struct RunFixture : EngineFixture {
    // Must stay declared before wav and mid: members are initialised in declaration order, and
    // both paths are built from it.
    TempDir dir;
    std::filesystem::path wav = dir / "tmp.wav";
    std::filesystem::path mid = dir / "TMP.MID";

    // Returns the run's own result: 1 when both passes went through, even if the MIDI file could
    // not be written, and 0 after a failure, silence or a confirmed stop.
    int Convert(const Bytes& waveFile)
    {
        WriteFile(wav, waveFile);
        return RunSpectrumConversion(engine, wav, mid);
    }
    MidiFile Midi() const { return ParseMidiFile(ReadFile(mid)); }
    // Note events of the file as "on 57 @ticks" lines, all tracks; only
    // those of one key when given.
    std::vector<std::string> NoteEvents(int key = -1) const
    {
        std::vector<std::string> out;
        for (const auto& track : Midi().tracks) {
            std::uint64_t t = 0;
            for (const MidiEvent& e : track) {
                // A delta counts from the previous event of the track, whatever its kind, so it is
                // added before the filter; adding only the deltas of matching events would make
                // the times too small.
                t += e.delta;
                // The low four bits of the status hold the channel; masking them lets notes of any
                // channel match.
                const int kind = e.status & 0xF0;
                if ((kind == 0x90 || kind == 0x80 || kind == 0xA0) && (key < 0 || e.data[0] == key))
                    out.push_back(std::string(kind == 0x90   ? "on "
                                              : kind == 0x80 ? "off "
                                                             : "pressure ") +
                                  std::to_string(e.data[0]) + " @" + std::to_string(t));
            }
        }
        return out;
    }
};

// Two windows of A (note 57) and two of silence at 11025 Hz, tempo 240.
Bytes ToneThenSilence()
{
    // At tempo 240 a beat lasts a quarter of a second, and 11025 * 60 / 240 = 2756.25 is cut to
    // 2756 samples. The wave is thus exactly four complete windows, 11024 samples, with 127 as the
    // resting level.
    return Wave8(Concat({Sine(440, 2 * 2756), Constant(127, 2 * 2756)}));
}

// The tone's neighbours sound too, weaker (the window is rectangular); the
// tests follow the tone's own note.
TEST(RunSpectrumConversion, ToneBecomesItsNote)
{
    RunFixture r;
    r.settings.timeBase = 0;  // milliseconds
    ASSERT_EQ(r.Convert(ToneThenSilence()), 1);
    EXPECT_TRUE(r.services.BoxTexts().empty()) << ::testing::PrintToString(r.services.BoxTexts());
    const MidiFile f = r.Midi();
    ASSERT_EQ(f.fault, "");
    EXPECT_EQ(f.format, 0);
    // On in window 0; below the threshold in windows 2 and 3: off at window 3
    // (sustain 3), 3 * 2756 samples = 749 ms.
    EXPECT_EQ(r.NoteEvents(57), (std::vector<std::string>{"on 57 @0", "off 57 @749"}));
    EXPECT_EQ(r.NoteEvents(40), std::vector<std::string>{}) << "far from the tone";
    EXPECT_EQ(r.services.LiveBlocks(), 0u) << "everything released after writing";
    // The states belong to the fixture and outlive the run, so a completed run has to hand them
    // back cleared.
    for (const NoteState& n : r.notes) EXPECT_EQ(n, NoteState{});
}

TEST(RunSpectrumConversion, ProgressCountsBothPasses)
{
    // 450 samples at 800 Hz and tempo 240: windows of 200 samples.
    RunFixture r;
    r.Convert(Wave8(Sine(100, 450, 800), 800));
    // The value counts the samples still to walk over both passes, starting at 2 * 450 = 900 and
    // falling by 200 per window. The third window is incomplete, with only 50 samples left, so the
    // second pass starts afresh at 450 instead of 300.
    EXPECT_EQ(r.services.ProgressValues(),
              (std::vector<std::int64_t>{900, 700, 500, 450, 250, 50}));
}

TEST(RunSpectrumConversion, FlushStampsTheEndOfTheLastWindow)
{
    struct Case {
        std::size_t samples;
        int offMs;
    };
    // An exact multiple of the window ends at dataSize; otherwise at the end
    // of the incomplete last window.
    const Case cases[] = {{2 * 2756, 499}, {2 * 2756 + 10, 749}};
    for (const Case& c : cases) {
        RunFixture r;
        r.settings.timeBase = 0;
        // Longer than the wave has windows, so the note cannot end by falling quiet and its
        // note-off has to come from the final flush.
        r.settings.sustain = 19;
        ASSERT_EQ(r.Convert(Wave8(Sine(440, c.samples))), 1);
        const auto events = r.NoteEvents(57);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), "off 57 @" + std::to_string(c.offMs)) << c.samples;
    }
}

TEST(RunSpectrumConversion, ProgramChangesOpenTheTracks)
{
    RunFixture r;
    r.settings.channels[1] = {90, 95, 33};
    NormaliseSettings(r.settings);
    ASSERT_EQ(r.Convert(ToneThenSilence()), 1);
    const MidiFile f = r.Midi();
    ASSERT_EQ(f.fault, "");
    EXPECT_EQ(f.format, 0) << "a program change alone does not count a channel";
    // Two other events come first in the track, hence index 2. Status 0xC0 is a program change on
    // the first channel, and such a message has a single data byte.
    EXPECT_EQ(f.tracks[0][2].status, 0xC0);
    EXPECT_EQ(f.tracks[0][2].data, Bytes{0});
}

TEST(RunSpectrumConversion, FailuresBeforeThePasses)
{
    struct Case {
        const char* name;
        Bytes file;
        std::vector<std::string> messages;
    };
    // The last case passes as 8-bit mono but has a rate of 3 Hz: 3 * 60 / 240 = 0.75 is cut to a
    // window of 0 samples, which could never advance through the wave.
    const Case cases[] = {
        {"not a wave", Bytes{'n', 'o'}, {"Error descending file", "Can't open the tmp file"}},
        {"16-bit",
         Riff({Chunk("fmt ", FmtBody(11025, 16)), Chunk("data", Bytes(100, 0))}),
         {"Unsuitable wave format"}},
        {"stereo",
         Riff({Chunk("fmt ", FmtBody(11025, 8, 2)), Chunk("data", Bytes(100, 0))}),
         {"Unsuitable wave format"}},
        {"a window of no sample", Wave8(Bytes(100, 127), 3), {"Unsuitable wave format"}},
    };
    for (const Case& c : cases) {
        RunFixture r;
        // Old content in the output path shows that a run refused this early neither truncates nor
        // deletes an existing file.
        WriteFile(r.mid, {'o', 'l', 'd'});
        EXPECT_EQ(r.Convert(c.file), 0) << c.name;
        EXPECT_EQ(r.services.BoxTexts(), c.messages) << c.name;
        EXPECT_TRUE(r.services.ProgressValues().empty()) << c.name << ": no pass started";
        EXPECT_EQ(r.services.LiveBlocks(), 0u) << c.name;
        EXPECT_EQ(ReadFile(r.mid), (Bytes{'o', 'l', 'd'})) << c.name;
    }
}

// These waves pass the format check, yet the run gives up with a message box and a result of 0,
// before it creates a MIDI file. Settings are adjusted before the run, and the channel rows go
// through NormaliseSettings again after a change.
TEST(RunSpectrumConversion, SilenceOrChaos)
{
    struct Case {
        const char* name;
        Bytes file;
        void (*adjust)(AnalysisSettings&);
    };
    // 2755 samples are one short of a window, so no complete window exists to analyse; samples
    // that all equal 127 carry no tone at all.
    const Case cases[] = {
        {"filter 0", ToneThenSilence(), [](AnalysisSettings& s) { s.filter = 0; }},
        {"negative filter", ToneThenSilence(), [](AnalysisSettings& s) { s.filter = -3; }},
        {"a single analysed note", ToneThenSilence(),
         [](AnalysisSettings& s) {
             s.channels[0] = {57, 57, 0};
             NormaliseSettings(s);
         }},
        {"no complete row", ToneThenSilence(),
         [](AnalysisSettings& s) {
             s.channels[0] = {-1, -1, -1};
             NormaliseSettings(s);
         }},
        {"shorter than one window", Wave8(Sine(440, 2755)), [](AnalysisSettings&) {}},
        {"all samples 127", Wave8(Constant(127, 3 * 2756)), [](AnalysisSettings&) {}},
    };
    for (const Case& c : cases) {
        RunFixture r;
        c.adjust(r.settings);
        EXPECT_EQ(r.Convert(c.file), 0) << c.name;
        EXPECT_EQ(r.services.BoxTexts(), std::vector<std::string>{"Silence or Chaos ???"})
            << c.name;
        EXPECT_FALSE(std::filesystem::exists(r.mid)) << c.name;
        EXPECT_EQ(r.services.LiveBlocks(), 0u) << c.name;
    }
}

TEST(RunSpectrumConversion, StopInTheFirstPass)
{
    RunFixture r;
    WriteFile(r.mid, {'o', 'l', 'd'});
    // Polls count from 1 and follow a window, so the second poll comes after two progress values.
    // No answer is scripted here, and the question then counts as confirmed: the transcript ends
    // without "pass on".
    r.services.stopInputAtPoll[2] = StopInput::Click;
    EXPECT_EQ(r.Convert(ToneThenSilence()), 0);
    EXPECT_EQ(r.services.Transcript(),
              (std::vector<std::string>{"cursor: wait", "cursor: arrow", "beep",
                                        "ask[Sorvanel]: Stop the analysis ?"}));
    EXPECT_EQ(r.services.ProgressValues().size(), 2u);
    EXPECT_EQ(ReadFile(r.mid), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(r.services.LiveBlocks(), 0u);
}

TEST(RunSpectrumConversion, StopInTheSecondPassWritesWhatWasRecorded)
{
    RunFixture r;
    r.settings.timeBase = 0;
    r.settings.sustain = 19;
    // Poll 5 follows the first window of the second pass: the note sounding
    // ends at the start of the next window.
    r.services.stopInputAtPoll[5] = StopInput::Key;
    // The result is 0 although a file is written, so a caller cannot take 0 to mean that no MIDI
    // file exists.
    EXPECT_EQ(r.Convert(ToneThenSilence()), 0);
    // The second window starts at sample 2756, which is 249.97 ms, cut to 249.
    EXPECT_EQ(r.NoteEvents(57), (std::vector<std::string>{"on 57 @0", "off 57 @249"}));
    EXPECT_EQ(r.services.ProgressValues().size(), 5u);
}

TEST(RunSpectrumConversion, CancelledStopPassesTheInputOn)
{
    RunFixture r;
    r.services.stopInputAtPoll[1] = StopInput::Key;
    r.services.stopInputAtPoll[2] = StopInput::Other;
    r.services.stopInputAtPoll[5] = StopInput::Click;
    // One refusal for each question. The key at poll 1 and the click at poll 5 both ask and are
    // passed on once refused; the other input at poll 2 is passed on without a question, so it
    // uses up no answer. Four windows in two passes give the eight progress values.
    r.services.answers = {false, false};
    EXPECT_EQ(r.Convert(ToneThenSilence()), 1);
    EXPECT_EQ(r.services.Transcript(),
              (std::vector<std::string>{"cursor: wait", "cursor: arrow", "beep",
                                        "ask[Sorvanel]: Stop the analysis ?", "pass on", "pass on",
                                        "beep", "ask[Sorvanel]: Stop the analysis ?", "pass on"}));
    EXPECT_EQ(r.services.ProgressValues().size(), 8u) << "every window walked";
    EXPECT_TRUE(std::filesystem::exists(r.mid));
}

TEST(RunSpectrumConversion, WriterOutcomeDoesNotChangeTheResult)
{
    RunFixture r;
    // The analysed notes lie in no channel's range: nothing is recorded.
    r.settings.channels[0] = {90, 95, 0};
    NormaliseSettings(r.settings);
    // Set by hand after NormaliseSettings, so that the analysis covers the tone's note 57 while
    // the only channel range starts at 90. The first pass then finds a tone, but the second has no
    // channel to record it on.
    r.settings.lowestNote = 36;
    r.settings.highestNote = 80;
    EXPECT_EQ(r.Convert(ToneThenSilence()), 1);
    EXPECT_EQ(r.services.BoxTexts(),
              std::vector<std::string>{"There is no event in the MIDI tracks ! Sorry !"});
    EXPECT_EQ(r.engine.run.lastWrite, MidiWriteOutcome::NoEvents);

    RunFixture w;
    // The folder is never created, so the file cannot be opened for writing; the run still returns
    // 1 and only lastWrite tells the failure.
    w.mid = w.dir / "missing-folder" / "TMP.MID";
    EXPECT_EQ(w.Convert(ToneThenSilence()), 1);
    EXPECT_EQ(w.services.BoxTexts(), std::vector<std::string>{"File Error"});
    EXPECT_EQ(w.engine.run.lastWrite, MidiWriteOutcome::FileError);
}

TEST(RunSpectrumConversion, MemoryFailures)
{
    struct Case {
        const char* name;
        MemoryKind kind;
        int failAtKind;  // 1-based rank among requests of that kind; 0: all
        std::vector<std::string> messages;
        int result;
        bool fileWritten;
    };
    const std::string recorderBox = "Memory error while recording MIDI file";
    // Losing the wave ends the run with two boxes, one for the allocation and one for the file
    // that could not be opened. Losing a table only costs speed: the run warns, carries on and
    // must give the same note events. Losing a track buffer ends the run, whether it is the first
    // or the sixteenth.
    const Case cases[] = {
        {"wave record",
         MemoryKind::WaveRecord,
         0,
         {"Can't allocate memory", "Can't open the tmp file"},
         0,
         false},
        {"samples",
         MemoryKind::WaveSamples,
         0,
         {"Memory allocation error", "Can't open the tmp file"},
         0,
         false},
        {"cosine table",
         MemoryKind::CosineTable,
         0,
         {"Memory problem... Sorvanel will be very slow !"},
         1,
         true},
        {"sine table",
         MemoryKind::SineTable,
         0,
         {"Memory problem... Sorvanel will be very slow !"},
         1,
         true},
        {"first track buffer", MemoryKind::TrackBuffer, 1, {recorderBox}, 0, false},
        {"last track buffer", MemoryKind::TrackBuffer, 16, {recorderBox}, 0, false},
    };
    for (const Case& c : cases) {
        RunFixture r;
        r.settings.timeBase = 0;
        // Fail the request of this kind with the given rank, by counting a
        // clean run's requests first.
        if (c.failAtKind == 0) {
            r.services.failKinds.insert(c.kind);
        } else {
            // The probe uses the same settings and wave as the real run, so both make the same
            // requests in the same order up to the one that fails.
            RunFixture probe;
            probe.settings.timeBase = 0;
            probe.Convert(ToneThenSilence());
            int seen = 0;
            // seen rises only on requests of the wanted kind, because && skips the increment for
            // the others. If the kinds ran wave, table, track, track, rank 2 of track would be
            // index 3, and so request number 4.
            for (std::size_t i = 0; i < probe.services.requestOrder.size(); ++i)
                if (probe.services.requestOrder[i] == c.kind && ++seen == c.failAtKind)
                    r.services.failRequestNumber = static_cast<int>(i) + 1;
            // Stops the test if the rank was never reached; otherwise the run would go through
            // without a failure and the checks below would mislead.
            ASSERT_GT(r.services.failRequestNumber, 0) << c.name;
        }
        EXPECT_EQ(r.Convert(ToneThenSilence()), c.result) << c.name;
        EXPECT_EQ(r.services.BoxTexts(), c.messages) << c.name;
        EXPECT_EQ(std::filesystem::exists(r.mid), c.fileWritten) << c.name;
        if (c.fileWritten) {
            EXPECT_EQ(r.NoteEvents(57), (std::vector<std::string>{"on 57 @0", "off 57 @749"}))
                << c.name;
        }
        // The wave and the tables are released; track buffers may stay for
        // the next run.
        EXPECT_FALSE(r.engine.run.wave) << c.name;
        EXPECT_FALSE(r.engine.run.tables.cosine) << c.name;
        // Buffers kept for reuse would count as live blocks, so they are freed before the leak
        // check.
        r.engine.recorder.FreeTrackBuffers();
        EXPECT_EQ(r.services.LiveBlocks(), 0u) << c.name;
    }
}

TEST(RunSpectrumConversion, RecordingFailsInTheSecondPass)
{
    // A tone that comes and goes gives a note-on and a note-off every two
    // windows, 8 bytes; the buffer's first growth comes after 1023 bytes.
    Bytes samples;
    // 140 pairs of 8 bytes make 1120 bytes, enough to pass the 1023 that fit before the first
    // growth.
    for (int i = 0; i < 140; ++i) samples = Concat({samples, Sine(440, 2756), Constant(127, 2756)});
    RunFixture r;
    // One quiet window is enough to end the note, so each silent window yields a note-off.
    r.settings.sustain = 1;
    r.services.failKinds.insert(MemoryKind::TrackGrow);
    EXPECT_EQ(r.Convert(Wave8(samples)), 0);
    EXPECT_EQ(r.services.Transcript(),
              (std::vector<std::string>{"cursor: wait", "cursor: arrow", "beep",
                                        "box[!!!---!!!]: Memory error while recording MIDI file"}));
    EXPECT_FALSE(std::filesystem::exists(r.mid));
    // 140 pairs are 280 windows, and two full passes would report 560 progress values; fewer means
    // that the second pass was cut short.
    EXPECT_LT(r.services.ProgressValues().size(), 280u * 2) << "the run ended at once";
    EXPECT_FALSE(r.engine.run.wave);
    EXPECT_FALSE(r.engine.run.tables.cosine);
    EXPECT_EQ(r.notes[57].quietCount, 1) << "the sounding note stays marked for the next run";
}

TEST(RunSpectrumConversion, FlushFailureIsPassedOn)
{
    EngineFixture f;
    // FlushNotes is called without a run here, so the rate that a loaded wave would supply is set
    // by hand.
    f.engine.run.sampleRate = 11025;
    ASSERT_TRUE(f.engine.recorder.InitTrackBuffers());
    // With no time elapsed a note-off takes 4 bytes, one for the delta and three for the message.
    // The first brings the buffer from 1019 to 1023 bytes, and the second needs the growth that is
    // made to fail.
    f.engine.recorder.tracks[0].bytesUsed = 1019;
    f.services.failKinds.insert(MemoryKind::TrackGrow);
    f.notes[40] = {1, 50};
    f.notes[41] = {1, 50};
    EXPECT_FALSE(FlushNotes(f.engine, 0));
    EXPECT_EQ(f.notes[40], NoteState{}) << "the first note-off fitted";
    // A note whose note-off was not recorded keeps its state; only a recorded one is cleared.
    EXPECT_EQ(f.notes[41], (NoteState{1, 50}));
}

TEST(RunSpectrumConversion, NoteStatesAreNotResetBetweenRuns)
{
    RunFixture r;
    r.settings.timeBase = 0;
    r.notes[90] = {1, 100};  // left sounding by an earlier, failed run
    // The channel range takes in note 90 so that its note-off can be recorded, while highestNote,
    // lowered to 80 afterwards, keeps the analysis from touching it. Only the final flush can end
    // it, at 4 * 2756 = 11024 samples, or 999 ms.
    r.settings.channels[0] = {36, 95, 0};
    NormaliseSettings(r.settings);
    r.settings.highestNote = 80;
    ASSERT_EQ(r.Convert(ToneThenSilence()), 1);
    const auto events = r.NoteEvents();
    EXPECT_NE(std::find(events.begin(), events.end(), "off 90 @999"), events.end())
        << ::testing::PrintToString(events);
}

}  // namespace
}  // namespace sorvanel
