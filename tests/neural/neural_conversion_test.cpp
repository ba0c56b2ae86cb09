// The neural analysis as a conversion: its notes through the channel table,
// the key numbering and the MIDI writer; the stop button and the progress
// field; the settings' refusals.
#include "neural/neural_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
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

// A4 with a 5 Hz vibrato of half a semitone each way, and three harmonics.
std::vector<float> VibratoSignal()
{
    constexpr double kPi = 3.14159265358979323846;
    std::vector<float> out(static_cast<std::size_t>(kModelSampleRate * 2));
    double phase = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = static_cast<double>(i) / kModelSampleRate;
        const bool sounds = t >= 0.2 && t < 1.7;
        const double cents = 50.0 * std::sin(2 * kPi * 5.0 * t);
        phase += 2 * kPi * 440.0 * std::pow(2.0, cents / 1200.0) / kModelSampleRate;
        double value = 0.0;
        for (int h = 1; h <= 3; ++h) value += std::sin(h * phase) / h;
        out[i] = sounds ? static_cast<float>(0.3 * value) : 0.0f;
    }
    return out;
}

// Each track's events with absolute ticks.
std::vector<std::vector<std::pair<std::uint64_t, MidiEvent>>> Timed(const MidiFile& midi)
{
    std::vector<std::vector<std::pair<std::uint64_t, MidiEvent>>> tracks;
    for (const auto& track : midi.tracks) {
        std::uint64_t tick = 0;
        tracks.emplace_back();
        for (const MidiEvent& e : track) tracks.back().push_back({tick += e.delta, e});
    }
    return tracks;
}

// basic-pitch's weights hold this vibrato as one note; ours strike it again at
// some of its swells, which would test the model rather than the bends.
TEST(NeuralConversion, BendsOffWritesNoneAndSingleAddsTheRangeTheBendsAndResetsToTheSameNotes)
{
    SORVANEL_NEED_BASIC_PITCH_MODEL(model);
    const std::vector<float> signal = VibratoSignal();
    std::vector<std::vector<std::pair<std::uint64_t, MidiEvent>>> files[2];
    for (const BendMode mode : {BendMode::Off, BendMode::Single}) {
        NeuralRun r;
        MemorySampleSource source(signal, kModelSampleRate);
        NeuralRunOptions options;
        options.bends = mode;
        r.engine.choices.keyOffset = 12;
        ASSERT_TRUE(NeuralConversionRun(r.engine, model, source, options, r.dir / "out.mid"));
        const MidiFile midi = r.Midi();
        ASSERT_EQ(midi.fault, "");
        files[mode == BendMode::Off ? 0 : 1] = Timed(midi);
    }
    const auto kind = [](const MidiEvent& e) { return e.status & 0xF0; };
    // The key events' times and bytes (their deltas differ: bends come between).
    const auto keyEvents = [&kind](const std::vector<std::pair<std::uint64_t, MidiEvent>>& track) {
        std::vector<std::pair<std::uint64_t, MidiEvent>> keys;
        for (auto [tick, e] : track) {
            e.delta = 0;
            if (kind(e) == 0x80 || kind(e) == 0x90 || kind(e) == 0xA0) keys.push_back({tick, e});
        }
        return keys;
    };
    ASSERT_EQ(files[0].size(), files[1].size());
    for (const auto& track : files[0])
        for (const auto& [tick, e] : track)
            EXPECT_TRUE(kind(e) != 0xB0 && kind(e) != 0xE0) << "a bend or controller with off";
    for (std::size_t t = 0; t < files[0].size(); ++t)
        EXPECT_EQ(keyEvents(files[0][t]), keyEvents(files[1][t])) << "track " << t;

    // Channel 0's track (the only one): its program, the range at tick 0,
    // then notes with bends; every note's Off is followed by the bend back
    // to the centre.
    ASSERT_EQ(files[1].size(), 1u);
    const auto& bent = files[1][0];
    std::size_t first = 0;
    while (first < bent.size() && kind(bent[first].second) != 0xB0) ++first;
    ASSERT_GT(bent.size(), first + 6);
    EXPECT_EQ(bent[first - 1].second.status, 0xC0);
    const std::vector<std::vector<std::uint8_t>> rpn = {{101, 0}, {100, 0},   {6, 2},
                                                        {38, 0},  {101, 127}, {100, 127}};
    for (std::size_t i = 0; i < rpn.size(); ++i) {
        EXPECT_EQ(bent[first + i].first, 0u);
        EXPECT_EQ(bent[first + i].second.status, 0xB0);
        EXPECT_EQ(bent[first + i].second.data, rpn[i]);
    }
    int bends = 0;
    bool sounding = false;
    for (std::size_t i = 0; i < bent.size(); ++i) {
        const MidiEvent& e = bent[i].second;
        if (kind(e) == 0x90) sounding = true;
        if (kind(e) == 0x80) {
            sounding = false;
            ASSERT_LT(i + 1, bent.size());
            EXPECT_EQ(bent[i + 1].first, bent[i].first);
            EXPECT_EQ(bent[i + 1].second.status, 0xE0);
            EXPECT_EQ(bent[i + 1].second.data, (std::vector<std::uint8_t>{0x00, 0x40})) << "reset";
        } else if (kind(e) == 0xE0 && sounding) {
            ++bends;
        }
    }
    // 1.5 s of vibrato: at least a bend per quarter cycle, well under one per frame.
    EXPECT_GE(bends, 20);
    EXPECT_LE(bends, 1.5 * 44);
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
