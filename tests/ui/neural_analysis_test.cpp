// The Analyse command with either analysis and key numbering, against the
// test doubles (the analysing state, common to both, is tested with the
// spectrum in main_window_test.cpp): tmp.mid, the progress field, the stop
// question, the picture handed on; the neural analysis without a usable model; the saved wave read
// back as float samples; the about text.
#include "ui/neural_analysis.h"
#include "ui/ui_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>

#include "tests/support/main_window_fixture.h"
#include "tests/support/midi_reader.h"
#include "tests/support/neural_fixture.h"
#include "tests/support/test_model.h"
#include "ui/about_text.h"

namespace sorvanel::testing {
namespace {

using fixtures::Bytes;
using fixtures::Wave8;

// The neural tests' few notes as the desktop records them: 8 bits at 11025 Hz.
Bytes FixtureWave(int repeats = 1)
{
    return Wave8(neural::testing::FixtureSamples8(repeats));
}

// The same notes as a 16-bit stereo wave at 44100 Hz, as Open may hold one:
// the left channel at full strength, the right at half.
Bytes FixtureWave16Stereo()
{
    const std::vector<float> signal = neural::testing::FixtureSignal(44100);
    Bytes samples;
    for (float v : signal)
        for (const double gain : {1.0, 0.5}) {
            const auto s16 = static_cast<std::int16_t>(std::lround(v * gain * 32767.0));
            fixtures::AppendLe(samples, static_cast<std::uint16_t>(s16), 2);
        }
    return fixtures::Riff({fixtures::Chunk("fmt ", fixtures::FmtBody(44100, 16, 2)),
                           fixtures::Chunk("data", samples)});
}

// The keys of the note-ons in tmp.mid.
std::set<int> NoteOnKeys()
{
    const fixtures::MidiFile midi = fixtures::ParseMidiFile(fixtures::ReadFile("tmp.mid"));
    EXPECT_EQ(midi.fault, "");
    std::set<int> keys;
    for (const auto& track : midi.tracks)
        for (const auto& e : track)
            if ((e.status & 0xF0) == 0x90 && e.data.size() == 2 && e.data[1] > 0)
                keys.insert(e.data[0]);
    return keys;
}

class AnalyseTest : public MainWindowTest {
protected:
    AnalyseTest()
    {
        InitChannelTable(settings);
        window.hooks.neuralModel = &TestModels();
        window.hooks.analysisPictured = [this](picture::PictureRecord&& record) {
            pictures.push_back(std::move(record));
        };
    }

    void HoldWave(Bytes bytes)
    {
        int id = -1;
        ASSERT_EQ(device.Open("song.wav", id), kWaveOk);
        device.calls.clear();
        state.waveDevice = id;
        state.waveAvailable = 1;
        state.waveName = "song.wav";
        device.waveBytes = std::move(bytes);
    }

    void Analyse()
    {
        services.events.clear();
        pictures.clear();
        std::filesystem::remove("tmp.mid");
        OnCommand(window, kAnalyseButton, true, 0);
    }

    std::vector<picture::PictureRecord> pictures;
};

TEST_F(AnalyseTest, EachAnalysisWritesTmpMidInTheChosenKeysAndHandsOnItsPicture)
{
    SORVANEL_NEED_TEST_MODEL();
    struct Case {
        const char* name;
        AnalysisChoice analysis;
        Bytes wave;
        std::set<int> analysedKeys;  // that must be written with the keys as analysed
        const char* title;
        std::size_t rows;
        std::int64_t progressFrom;  // at most: the positions left to walk at the start
    };
    const Case cases[] = {
        // Note 57 (440 Hz) for a second; rows for the channel table's notes
        // 36..80; both passes counted down.
        {"spectrum",
         AnalysisChoice::Spectrum,
         Wave8(fixtures::Sine(fixtures::NoteHz(57), 11025)),
         {57},
         "Spectrum analysis of song.wav",
         45,
         2 * 11025},
        // The fixture's keys within the channel table (36..80 as analysed), 88 keys drawn.
        {"neural",
         AnalysisChoice::Neural,
         FixtureWave(),
         {48, 52, 55, 64, 72},
         "Neural analysis of song.wav",
         88,
         24255},  // 2.2 s at 11025 Hz
        // The neural analysis hears other waves at their own resolution.
        {"neural, 16-bit stereo",
         AnalysisChoice::Neural,
         FixtureWave16Stereo(),
         {48, 52, 55, 64, 72},
         "Neural analysis of song.wav",
         88,
         97020},  // 2.2 s at 44100 Hz
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(ChooseAnalysis(window, c.analysis), c.analysis);
        std::set<int> keysOf[2];
        for (const KeyChoice keys : {KeyChoice::Analysed, KeyChoice::Standard}) {
            HoldWave(c.wave);
            ChooseKeys(window, keys);
            Analyse();

            EXPECT_EQ(services.BoxTexts(), std::vector<std::string>{});
            EXPECT_TRUE(state.midiAvailable);
            EXPECT_FALSE(std::filesystem::exists("tmp.wav"));
            EXPECT_EQ(controls.Text(kMidiNameField), "tmp.mid");
            // The progress field counts down the samples still to analyse.
            const std::vector<std::int64_t> progress = services.ProgressValues();
            ASSERT_FALSE(progress.empty());
            EXPECT_TRUE(std::is_sorted(progress.rbegin(), progress.rend()));
            EXPECT_LE(progress.front(), c.progressFrom);
            keysOf[keys == KeyChoice::Standard] = NoteOnKeys();

            ASSERT_EQ(pictures.size(), 1u);
            const picture::PictureRecord& p = pictures[0];
            EXPECT_EQ(p.title, c.title);
            EXPECT_EQ(p.rows.size(), c.rows);
            EXPECT_GT(p.columnCount, 0u);
            EXPECT_FALSE(p.notes.empty());
            EXPECT_EQ(window.engine.choices.picture, nullptr)
                << "the record lived for the run only";
        }
        for (int key : c.analysedKeys) EXPECT_TRUE(keysOf[0].count(key)) << key;
        std::set<int> shifted;
        for (int key : keysOf[0]) shifted.insert(key + 12);
        EXPECT_EQ(shifted, keysOf[1]) << "standard keys are the analysed ones plus 12";
    }
}

// The menu's pitch bend choice reaches the neural run: none when off,
// bends after the range when chosen.
TEST_F(AnalyseTest, TheChosenPitchBendsReachTheNeuralRunsFile)
{
    SORVANEL_NEED_TEST_MODEL();
    // A4 with a 5 Hz vibrato of half a semitone each way.
    Bytes vibrato;
    double phase = 0.0;
    for (int i = 0; i < 2 * 11025; ++i) {
        const double cents = 50.0 * std::sin(2 * 3.14159265358979 * 5.0 * i / 11025.0);
        phase += 440.0 * std::pow(2.0, cents / 1200.0) / 11025.0;
        const double value = i < 2000 ? 0.0 : std::sin(2 * 3.14159265358979 * phase);
        vibrato.push_back(static_cast<std::uint8_t>(std::lround(127.0 + 80.0 * value)));
    }
    ASSERT_EQ(ChooseAnalysis(window, AnalysisChoice::Neural), AnalysisChoice::Neural);
    const auto statuses = [] {
        std::multiset<int> kinds;
        const fixtures::MidiFile midi = fixtures::ParseMidiFile(fixtures::ReadFile("tmp.mid"));
        for (const auto& track : midi.tracks)
            for (const auto& e : track) kinds.insert(e.status & 0xF0);
        return kinds;
    };
    for (const neural::BendMode mode : {neural::BendMode::Off, neural::BendMode::Single}) {
        state.bends = mode;
        HoldWave(Wave8(vibrato));
        Analyse();
        ASSERT_TRUE(state.midiAvailable);
        const std::multiset<int> kinds = statuses();
        if (mode == neural::BendMode::Off) {
            EXPECT_EQ(kinds.count(0xE0) + kinds.count(0xB0), 0u);
        } else {
            EXPECT_EQ(kinds.count(0xB0), 6u) << "RPN 0 on the one channel";
            EXPECT_GT(kinds.count(0xE0), 10u);
        }
    }
}

// With the start-up table the neural analysis writes every note it finds
// (a lone A1 lies below it) and the settings stay the start-up ones; a
// table of the user's own keeps its range.
TEST_F(AnalyseTest, TheNeuralRunWithTheStartUpTableWritesEveryNote)
{
    SORVANEL_NEED_TEST_MODEL();
    Bytes saw;
    for (int i = 0; i < 2 * 11025; ++i) {
        const double phase = std::fmod(i * 55.0 / 11025.0, 1.0);
        saw.push_back(static_cast<std::uint8_t>(std::lround(127.0 + 60.0 * (2.0 * phase - 1.0))));
    }
    ASSERT_EQ(ChooseAnalysis(window, AnalysisChoice::Neural), AnalysisChoice::Neural);
    HoldWave(Wave8(saw));
    const AnalysisSettings startUp = settings;
    Analyse();
    EXPECT_EQ(NoteOnKeys(), std::set<int>{21}) << "A1 as analysed: key 21";
    EXPECT_EQ(settings, startUp);

    settings.channels[0] = {36, 81, 0};  // the user's own
    NormaliseSettings(settings);
    HoldWave(Wave8(saw));
    Analyse();
    EXPECT_EQ(services.BoxTexts(),
              std::vector<std::string>{"There is no event in the MIDI tracks ! Sorry !"});
}

TEST_F(AnalyseTest, TheStopQuestionStopsANeuralRunOrLetsItGoOn)
{
    SORVANEL_NEED_TEST_MODEL();
    ASSERT_EQ(ChooseAnalysis(window, AnalysisChoice::Neural), AnalysisChoice::Neural);
    for (const bool confirm : {true, false}) {
        SCOPED_TRACE(confirm ? "confirmed" : "cancelled");
        HoldWave(FixtureWave(120));  // four and a half minutes
        services.stopInputAtPoll.clear();
        services.stopInputAtPoll[services.pollCount + 2] = StopInput::Click;
        services.answers = {confirm};
        Analyse();

        std::vector<std::string> asked;
        for (const std::string& line : services.Transcript())
            if (line != "beep") asked.push_back(line);
        // After Cancel the click goes on to the button.
        std::vector<std::string> expected{"ask[Sorvanel]: Stop the analysis ?"};
        if (!confirm) expected.push_back("pass on");
        EXPECT_EQ(asked, expected);
        // A confirmed stop writes the notes found so far, as a stop in the
        // spectrum analysis' second pass does, but the run did not complete.
        EXPECT_EQ(state.midiAvailable, !confirm);
        EXPECT_TRUE(std::filesystem::exists("tmp.mid"));
        EXPECT_FALSE(std::filesystem::exists("tmp.wav"));
        const std::vector<std::int64_t> progress = services.ProgressValues();
        ASSERT_GE(progress.size(), 2u);
        EXPECT_EQ(progress.back() > 0, confirm) << "a stopped run has samples left";
        ASSERT_EQ(pictures.size(), 1u);
    }
}

TEST_F(AnalyseTest, WithoutAUsableModelTheNeuralAnalysisIsRefusedAndConvertsNothing)
{
    fixtures::TempDir damaged;
    fixtures::WriteText(damaged / "model.json", "{ not json");
    NeuralModelSlot missing(dir / "no model here");
    NeuralModelSlot refused(damaged.path());
    struct Case {
        const char* name;
        NeuralModelSlot* slot;
        std::string message;
    };
    const Case cases[] = {
        {"no slot", nullptr, "The neural analysis needs its model, which is not installed."},
        {"empty folder", &missing,
         "The neural analysis needs its model, which is not installed (no model.json in " +
             (dir / "no model here").string() + ")."},
        {"damaged", &refused, "The neural analysis' model cannot be used: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.hooks.neuralModel = c.slot;
        EXPECT_FALSE(NeuralAnalysisAvailable(window));
        // A remembered choice falls back to the spectrum.
        EXPECT_EQ(ChooseAnalysis(window, AnalysisChoice::Neural), AnalysisChoice::Spectrum);
        EXPECT_EQ(state.analysis, AnalysisChoice::Spectrum);

        // Were it chosen all the same, the run says why and converts nothing.
        state.analysis = AnalysisChoice::Neural;
        HoldWave(FixtureWave());
        state.midiAvailable = 1;
        Analyse();
        const std::vector<std::string> boxes = services.BoxTexts();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].rfind(c.message, 0), 0u) << boxes[0];
        EXPECT_FALSE(state.midiAvailable);
        EXPECT_FALSE(std::filesystem::exists("tmp.mid"));
        EXPECT_FALSE(std::filesystem::exists("tmp.wav"));
        EXPECT_TRUE(pictures.empty());
        if (c.slot) {
            EXPECT_EQ(c.slot->Installed(), c.slot == &refused);
        }
    }
}

TEST_F(AnalyseTest, ANeuralRunOfAWaveThatWasNotSavedSaysItCannotOpenIt)
{
    SORVANEL_NEED_TEST_MODEL();
    ASSERT_EQ(ChooseAnalysis(window, AnalysisChoice::Neural), AnalysisChoice::Neural);
    HoldWave(FixtureWave());
    device.saveError = 77;
    // An older tmp.wav is never converted in place of the wave held.
    fixtures::WriteFile("tmp.wav", FixtureWave());
    Analyse();
    EXPECT_EQ(services.BoxTexts(),
              (std::vector<std::string>{FakeWaveDevice::TextOf(77), "Can't open the tmp file"}));
    EXPECT_FALSE(state.midiAvailable);
    EXPECT_FALSE(std::filesystem::exists("tmp.mid"));
}

// Little-endian bytes of the given values, each `width` bytes wide.
Bytes Le(std::initializer_list<std::int64_t> values, int width)
{
    Bytes out;
    for (std::int64_t v : values) fixtures::AppendLe(out, static_cast<std::uint32_t>(v), width);
    return out;
}

Bytes FloatBytes(std::initializer_list<float> values)
{
    Bytes out;
    for (float v : values) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        fixtures::AppendLe(out, bits, 4);
    }
    return out;
}

TEST(WaveMemorySource, EverySampleFormatReadsAsFloatsWithTheChannelsAveraged)
{
    struct Case {
        const char* name;
        SampleType type;
        std::uint16_t channels;
        Bytes data;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {"8-bit", SampleType::UInt8, 1, {128, 0, 255, 64}, {0.0f, -1.0f, 127.0f / 128, -0.5f}},
        {"16-bit",
         SampleType::Int16,
         1,
         Le({0, -32768, 32767, 16384}, 2),
         {0.0f, -1.0f, 32767.0f / 32768, 0.5f}},
        {"24-bit",
         SampleType::Int24,
         1,
         Le({-8388608, 4194304, -1}, 3),
         {-1.0f, 0.5f, -1.0f / 8388608}},
        {"32-bit", SampleType::Int32, 1, Le({-2147483648LL, 1073741824}, 4), {-1.0f, 0.5f}},
        {"float", SampleType::Float32, 1, FloatBytes({0.25f, -2.0f}), {0.25f, -2.0f}},
        {"16-bit stereo",
         SampleType::Int16,
         2,
         Le({16384, -16384, 32767, 32767, -32768, 0}, 2),
         {0.0f, 32767.0f / 32768, -0.5f}},
        {"8-bit, three channels",
         SampleType::UInt8,
         3,
         {0, 128, 128, 160, 160, 160},
         {-1.0f / 3, 0.25f}},
        {"no frame", SampleType::Int16, 2, {1, 2, 3}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaveMemory wave;
        wave.type = c.type;
        wave.channels = c.channels;
        wave.sampleRate = 8000;
        wave.data = c.data;
        WaveMemorySource source(wave);
        EXPECT_EQ(source.SampleRate(), 8000);
        EXPECT_EQ(source.Length(), std::optional<std::uint64_t>(c.expected.size()));
        // Read in pieces of two, as the run reads in blocks.
        std::vector<float> got;
        float piece[2];
        while (const std::size_t n = source.Read(piece, 2)) got.insert(got.end(), piece, piece + n);
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.expected[i]) << i;
        EXPECT_EQ(source.Read(piece, 2), 0u);
    }
    WaveMemory fast;
    fast.sampleRate = 3000000000u;
    EXPECT_EQ(WaveMemorySource(fast).SampleRate(), 0) << "beyond an int: refused by the run";
}

TEST(AboutText, SaysWhereTheModelComesFromUnderWhichLicenceAndWhereItIs)
{
    fixtures::TempDir empty;
    NeuralModelSlot missing(empty.path());
    struct Case {
        const char* name;
        NeuralModelSlot* slot;
        std::string where;
    };
    const Case cases[] = {
        {"installed", &TestModels(), "installed in " + std::string(SORVANEL_TEST_MODEL_DIR) + "."},
        {"missing", &missing, "No model is installed, so only the note spectrum analysis can be"},
        {"none looked for", nullptr, "No model is installed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.slot == &TestModels() && !TestModels().Get()) continue;
        const std::string text = AboutText(c.slot);
        for (const std::string& part :
             {std::string("Sorvanel 1.00"), std::string(UiMessageText(UiMessage::ContextMenuHint)),
              std::string("basic-pitch by Spotify"), std::string("Apache License, Version 2.0"),
              std::string("LICENSE"), c.where})
            EXPECT_NE(text.find(part), std::string::npos) << text << "\nlacks: " << part;
    }
}

}  // namespace
}  // namespace sorvanel::testing
