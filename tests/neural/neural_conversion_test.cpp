// The neural analysis as a conversion: its notes through the channel table,
// the key numbering and the MIDI writer; the stop button and the progress
// field; the settings' refusals.
#include "neural/neural_conversion.h"

#include <gtest/gtest.h>

#include <set>

#include "neural/constants.h"
#include "spectrum/spectrum_run.h"
#include "tests/support/midi_reader.h"
#include "tests/support/neural_fixture.h"
#include "tests/support/test_services.h"
#include "tests/support/wave_builder.h"

namespace sorvanel::neural {
namespace {

using namespace sorvanel::fixtures;

struct NeuralRun {
    AnalysisSettings settings;
    NoteStates notes{};
    TestServices services;
    ConversionState engine{settings, notes, services};
    TempDir dir;

    NeuralRun()
    {
        InitChannelTable(settings);
        settings.channels[0] = {0, 60, 0};
        settings.channels[1] = {61, 127, 41};
        NormaliseSettings(settings);
        engine.choices.threads = 2;
    }
    bool Convert(const Model& model, SampleSource& source, int keyOffset)
    {
        engine.choices.keyOffset = keyOffset;
        return NeuralConversionRun(engine, model, source, {}, dir / "out.mid");
    }
    MidiFile Midi() const { return ParseMidiFile(ReadFile(dir / "out.mid")); }
};

// The keys of every note-on in a file, by channel.
std::set<std::pair<int, int>> NoteOns(const MidiFile& midi)
{
    std::set<std::pair<int, int>> keys;
    for (const auto& track : midi.tracks)
        for (const MidiEvent& e : track)
            if ((e.status & 0xF0) == 0x90) keys.insert({e.status & 0x0F, e.data[0]});
    return keys;
}

TEST(NeuralConversion, TheFixturesNotesReachTheirChannelsInEitherKeyNumbering)
{
    SORVANEL_NEED_MODEL(model);
    const std::vector<float> signal = testing::FixtureSignal();
    std::set<std::pair<int, int>> byKeyOffset[2];
    for (const int offset : {0, 12}) {
        NeuralRun r;
        MemorySampleSource source(signal, kModelSampleRate);
        ASSERT_TRUE(r.Convert(model, source, offset))
            << ::testing::PrintToString(r.services.BoxTexts());
        EXPECT_EQ(r.engine.run.lastWrite, MidiWriteOutcome::Written);
        const MidiFile midi = r.Midi();
        ASSERT_EQ(midi.fault, "");
        EXPECT_EQ(midi.format, 1);
        byKeyOffset[offset / 12] = NoteOns(midi);
        // Each played key, as the analysed note key - 12 for the channel table.
        for (const testing::FixtureNote& n : testing::kFixtureNotes) {
            const int note = n.key - 12;
            const int channel = note <= 60 ? 0 : 1;
            EXPECT_TRUE(byKeyOffset[offset / 12].count({channel, note + offset}))
                << "key " << n.key << " with key offset " << offset;
        }
        // The programs of both channels, then the notes.
        EXPECT_EQ(midi.tracks[2][1].status, 0xC1);
        EXPECT_EQ(midi.tracks[2][1].data, (Bytes{41}));
        EXPECT_GE(r.engine.run.lastCounts[0].notes, 3);
    }
    std::set<std::pair<int, int>> shifted;
    for (const auto& [channel, key] : byKeyOffset[0]) shifted.insert({channel, key + 12});
    EXPECT_EQ(shifted, byKeyOffset[1]) << "the standard keys are the analysed ones plus 12";
}

TEST(NeuralConversion, TheStopButtonEndsTheNotesFoundSoFarAndTheirFileIsWritten)
{
    SORVANEL_NEED_MODEL(model);
    const std::vector<float> piece = testing::FixtureSignal();
    std::vector<float> long_;
    for (int i = 0; i < 200; ++i) long_.insert(long_.end(), piece.begin(), piece.end());
    NeuralRun r;
    r.services.stopInputAtPoll[3] = StopInput::Click;
    MemorySampleSource source(long_, kModelSampleRate);
    EXPECT_FALSE(r.Convert(model, source, 12)) << "a stopped run";
    EXPECT_TRUE(r.engine.run.stopRequested);
    EXPECT_EQ(r.services.Transcript(),
              (std::vector<std::string>{"beep", "ask[Sorvanel]: Stop the analysis ?"}));
    const std::vector<std::int64_t> progress = r.services.ProgressValues();
    ASSERT_GE(progress.size(), 2u);
    for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_LE(progress[i], progress[i - 1]);
    EXPECT_LE(progress.front(), static_cast<std::int64_t>(long_.size())) << "samples left";
    // Every note written is ended.
    const MidiFile midi = r.Midi();
    ASSERT_EQ(midi.fault, "");
    int open = 0, ons = 0;
    for (const auto& track : midi.tracks) {
        for (const MidiEvent& e : track) {
            if ((e.status & 0xF0) == 0x90) ++open, ++ons;
            if ((e.status & 0xF0) == 0x80) --open;
        }
    }
    EXPECT_GT(ons, 0);
    EXPECT_EQ(open, 0);

    // A stop with writeWhenStopped off writes nothing.
    NeuralRun quiet;
    quiet.engine.choices.writeWhenStopped = false;
    quiet.services.stopInputAtPoll[3] = StopInput::Click;
    MemorySampleSource again(long_, kModelSampleRate);
    EXPECT_FALSE(quiet.Convert(model, again, 12));
    EXPECT_FALSE(std::filesystem::exists(quiet.dir / "out.mid"));
    EXPECT_EQ(quiet.services.LiveBlocks(), 0u);
}

TEST(NeuralConversion, SilenceAndANegativeTempoGiveTheProgramsMessages)
{
    SORVANEL_NEED_MODEL(model);
    {
        NeuralRun r;
        const std::vector<float> silence(3 * kModelSampleRate, 0.0f);
        MemorySampleSource source(silence, kModelSampleRate);
        EXPECT_TRUE(r.Convert(model, source, 0));
        EXPECT_EQ(r.engine.run.lastWrite, MidiWriteOutcome::NoEvents);
        EXPECT_EQ(r.services.BoxTexts(),
                  std::vector<std::string>{"There is no event in the MIDI tracks ! Sorry !"});
    }
    {
        NeuralRun r;
        r.settings.tempo = -5;
        const std::vector<float> signal = testing::FixtureSignal();
        MemorySampleSource source(signal, kModelSampleRate);
        EXPECT_FALSE(r.Convert(model, source, 0));
        EXPECT_EQ(r.services.BoxTexts(), std::vector<std::string>{"Unsuitable wave format"});
    }
}

// The desktop keeps one engine for both analyses: a spectrum run after a
// neural one must write what it writes on a fresh engine.
TEST(NeuralConversion, ASpectrumRunAfterItWritesWhatAFreshEngineWrites)
{
    SORVANEL_NEED_MODEL(model);
    // At 70 beats a minute a beat is 857.14 ms: deltas taken from the last
    // event and from the start round apart.
    constexpr std::size_t kBeat = 11025 * 60 / 70;
    const Bytes wave = Wave8(Concat({Sine(NoteHz(57), 2 * kBeat), Sine(NoteHz(60), 3 * kBeat),
                                     Sine(NoteHz(64), 2 * kBeat), Constant(128, 2 * kBeat)}));
    NeuralRun fresh;
    fresh.settings.tempo = 70;
    WriteFile(fresh.dir / "in.wav", wave);
    ASSERT_TRUE(RunSpectrumConversion(fresh.engine, fresh.dir / "in.wav", fresh.dir / "fresh.mid"));

    NeuralRun used;
    used.settings.tempo = 70;
    const std::vector<float> signal = testing::FixtureSignal();
    MemorySampleSource source(signal, kModelSampleRate);
    ASSERT_TRUE(used.Convert(model, source, 0));
    WriteFile(used.dir / "in.wav", wave);
    ASSERT_TRUE(RunSpectrumConversion(used.engine, used.dir / "in.wav", used.dir / "after.mid"));
    EXPECT_TRUE(ReadFile(used.dir / "after.mid") == ReadFile(fresh.dir / "fresh.mid"))
        << "the spectrum run took the neural run's timing";
}

}  // namespace
}  // namespace sorvanel::neural
