/*
 * Checks a device that opens, records, plays and saves waves by id and tells a sink how each
 * recording or playback ended. DeviceFixture collects those notifications and the recorded blocks.
 * Notifications travel through the Qt event loop, so the tests pump it before they look at what
 * arrived, or before they conclude that nothing did. The first tests need no sound hardware; the
 * sound path tests run against a PulseAudio server with a pipe as microphone, and skip themselves
 * when it is not there.
 */
#include "platform/qt/qt_wave_device.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QMediaDevices>
#include <QTimer>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <span>
#include <thread>
#include <vector>

#include "platform/riff_wave.h"
#include "spectrum/spectrum_run.h"
#include "tests/support/mic_feeder.h"
#include "tests/support/qt_pump.h"
#include "tests/support/test_services.h"
#include "tests/support/wave_builder.h"

namespace sorvanel {
namespace {

using namespace sorvanel::fixtures;
using Flag = WaveDevice::Notification;

// One notification as the sink got it; the order in the vector is the order of arrival.
struct Received {
    Flag flag;
    int deviceId;
};

// The condition is never true, so the loop runs for the whole time. Checks that nothing was
// notified need this, since a queued notification would otherwise stay unseen.
void Pump(int ms)
{
    PumpUntil([] { return false; }, ms);
}

// A device whose notifications are collected.
struct DeviceFixture {
    // Both sinks capture this, so the fixture has to stay where it was constructed.
    explicit DeviceFixture(QtWaveDevice::Options options = {}) : device(std::move(options))
    {
        device.SetNotifySink([this](Flag flag, int id) { received.push_back({flag, id}); });
        EXPECT_TRUE(device.SetRecordedSink([this](int id, std::span<const std::uint8_t> samples) {
            // Blocks are appended in order of arrival, so the result can be compared byte for byte
            // with the wave the device keeps.
            recorded[id].insert(recorded[id].end(), samples.begin(), samples.end());
            ++recordedBlocks;
        }));
    }
    QtWaveDevice device;
    std::vector<Received> received;
    // The samples the recorded sink got, by device.
    std::map<int, Bytes> recorded;
    int recordedBlocks = 0;
};

// Null devices take Record and PlayFromStart down the missing-device path, whatever hardware the
// machine has.
QtWaveDevice::Options NoSoundDevices()
{
    QtWaveDevice::Options options;
    options.inputDevice = [] { return QAudioDevice(); };
    options.outputDevice = [] { return QAudioDevice(); };
    return options;
}

TEST(QtWaveDevice, OpensSavesAndClosesWaveFiles)
{
    TempDir dir;
    // This format differs from that of a new wave, so a Save that converted or reset the format
    // would show in the comparison.
    const Bytes stereo =
        Riff({Chunk("fmt ", FmtBody(22050, 16, 2)), Chunk("data", Bytes(4000, 0x11))});
    WriteFile(dir / "in.wav", stereo);
    DeviceFixture f(NoSoundDevices());

    int first = -1;
    int second = -1;
    ASSERT_EQ(f.device.Open((dir / "in.wav").string(), first), kWaveOk);
    ASSERT_EQ(f.device.Open("", second), kWaveOk);
    EXPECT_GT(first, 0);
    EXPECT_GT(second, 0);
    // Ids stay positive even when held in a signed 16-bit number.
    EXPECT_LT(second, 0x8000);
    EXPECT_NE(first, second);

    // The opened wave is written back as it was read; the new one is empty
    // 8-bit mono at 11025 samples per second.
    ASSERT_EQ(f.device.Save(first, (dir / "out.wav").string()), kWaveOk);
    EXPECT_EQ(ReadFile(dir / "out.wav"), stereo);
    ASSERT_EQ(f.device.Save(second, (dir / "new.wav").string()), kWaveOk);
    EXPECT_EQ(ReadFile(dir / "new.wav"), Wave8({}));
    // Saving over the file the wave came from.
    ASSERT_EQ(f.device.Save(first, (dir / "in.wav").string()), kWaveOk);
    EXPECT_EQ(ReadFile(dir / "in.wav"), stereo);

    EXPECT_EQ(f.device.Close(first), kWaveOk);
    // Close ends the life of the id: from here on it is refused like one that was never given out.
    EXPECT_EQ(f.device.Close(first), kWaveErrorInvalidDevice);
    EXPECT_EQ(f.device.Save(first, (dir / "gone.wav").string()), kWaveErrorInvalidDevice);
    EXPECT_EQ(f.device.Close(second), kWaveOk);
    Pump(30);
    EXPECT_TRUE(f.received.empty());
}

TEST(QtWaveDevice, EveryFailureHasACodeAndAText)
{
    TempDir dir;
    WriteFile(dir / "notes.txt", Bytes{'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', 'e'});
    WriteFile(dir / "adpcm.wav",
              Riff({Chunk("fmt ", FmtBody(11025, 4, 1, 2)), Chunk("data", Bytes(100))}));
    WriteFile(dir / "nodata.wav", Riff({Chunk("fmt ", FmtBody())}));
    DeviceFixture f(NoSoundDevices());
    int held = -1;
    ASSERT_EQ(f.device.Open("", held), kWaveOk);

    struct Case {
        const char* name;
        WaveDeviceError code;
        WaveDeviceError expected;
    };
    // Starts at 0 so that the check for -1 below proves that a failed Open writes to it.
    int id = 0;
    // The calls run here, in the order written, while the array is initialized; the loop below
    // only compares the stored codes. They share one device and one held wave, so a failure that
    // damaged either would show in later rows or in the checks at the end.
    const Case cases[] = {
        {"open a missing file", f.device.Open((dir / "missing.wav").string(), id),
         kWaveErrorFileOpen},
        {"open a folder", f.device.Open(dir.path().string(), id), kWaveErrorFileOpen},
        {"open a text file", f.device.Open((dir / "notes.txt").string(), id), kWaveErrorNotWave},
        {"open a compressed wave", f.device.Open((dir / "adpcm.wav").string(), id),
         kWaveErrorCompressed},
        {"open a wave without data", f.device.Open((dir / "nodata.wav").string(), id),
         kWaveErrorNoData},
        {"record without an input", f.device.Record(held, 30000), kWaveErrorNoInput},
        {"play without an output", f.device.PlayFromStart(held), kWaveErrorNoOutput},
        {"save into a missing folder", f.device.Save(held, (dir / "no" / "x.wav").string()),
         kWaveErrorSaveFailed},
        {"save without a name", f.device.Save(held, ""), kWaveErrorSaveFailed},
        {"record on no device", f.device.Record(-1, 30000), kWaveErrorInvalidDevice},
        {"play on no device", f.device.PlayFromStart(-1), kWaveErrorInvalidDevice},
        {"stop no device", f.device.Stop(77), kWaveErrorInvalidDevice},
        {"save no device", f.device.Save(-1, (dir / "x.wav").string()), kWaveErrorInvalidDevice},
        {"close no device", f.device.Close(-1), kWaveErrorInvalidDevice},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, c.expected) << c.name;
        const std::string text = f.device.ErrorText(c.code);
        EXPECT_FALSE(text.empty()) << c.name;
        EXPECT_LE(text.size(), 127u) << c.name;
    }
    EXPECT_EQ(id, -1) << "a failed open names no device";
#ifndef _WIN32
    // Reading a pipe would block the window until someone writes to it.
    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    EXPECT_EQ(f.device.Open((dir / "pipe.wav").string(), id), kWaveErrorFileOpen);
#endif
    // Save reports the missing folder and does not create it.
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));

    // The device stays usable after all of it.
    EXPECT_FALSE(f.device.IsActive(held));
    EXPECT_EQ(f.device.Stop(held), kWaveOk);
    EXPECT_EQ(f.device.Save(held, (dir / "still.wav").string()), kWaveOk);
    Pump(30);
    EXPECT_TRUE(f.received.empty()) << "failed starts notify nothing";
}

TEST(QtWaveDevice, WithoutASoundServerRecordAndPlayFailWithTheirTexts)
{
    // The system's own devices: this is the case of a machine without sound.
    if (!QMediaDevices::defaultAudioInput().isNull() ||
        !QMediaDevices::defaultAudioOutput().isNull())
        GTEST_SKIP()
            << "a sound device is listed; the missing-device path is covered with injected devices";
    // Reached only when neither a default input nor a default output is listed. The default
    // options leave the choice of devices to the device itself.
    DeviceFixture f;
    int id = -1;
    ASSERT_EQ(f.device.Open("", id), kWaveOk);
    EXPECT_EQ(f.device.Record(id, 30000), kWaveErrorNoInput);
    EXPECT_EQ(f.device.PlayFromStart(id), kWaveErrorNoOutput);
    EXPECT_FALSE(f.device.IsActive(id));
}

// --- the real sound path -------------------------------------------------
// Through a PulseAudio test server with a pipe for a microphone, on POSIX.
#ifndef _WIN32

// The keys of the note-on events (velocity above 0) of a Standard MIDI File.
std::vector<int> NoteOns(const Bytes& midi)
{
    std::vector<int> keys;
    // The header chunk takes 14 bytes: a 4-byte tag, a 4-byte length and 6 bytes of data. The
    // track chunks follow it.
    std::size_t pos = 14;
    while (pos + 8 <= midi.size()) {
        // The length is big-endian: bytes 00 00 01 02 give 258.
        const std::size_t length = (std::size_t{midi[pos + 4]} << 24) |
                                   (std::size_t{midi[pos + 5]} << 16) |
                                   (std::size_t{midi[pos + 6]} << 8) | midi[pos + 7];
        // A length that runs past the end of the file is cut to it, so a truncated track is read
        // as far as it goes.
        const std::size_t end = std::min(midi.size(), pos + 8 + length);
        std::size_t p = pos + 8;
        std::uint8_t status = 0;
        // Reads a variable-length number, seven bits per byte, high bits first; a clear top bit
        // marks the last byte. For 81 48 (hex), v is 1, then 1 * 128 + 72 = 200. It moves p past
        // the bytes read.
        auto vlq = [&] {
            std::uint32_t v = 0;
            while (p < end) {
                const std::uint8_t b = midi[p++];
                v = (v << 7) | (b & 0x7F);
                if (!(b & 0x80)) break;
            }
            return v;
        };
        while (p < end) {
            vlq();  // delta time
            if (p >= end) break;
            // Running status: a byte with a clear top bit is already data, and the previous status
            // still applies to it.
            if (midi[p] & 0x80) status = midi[p++];
            if (status == 0xFF) {
                ++p;  // meta type
                // The right side is evaluated first, so p already stands behind the length bytes
                // when the length is added to it.
                p += vlq();
            } else if (status == 0xF0 || status == 0xF7) {
                p += vlq();
            } else {
                const int kind = status & 0xF0;
                // Program change and channel pressure carry one data byte, the other channel
                // messages two. A wrong count would shift the reading of the rest of the track.
                const int dataBytes = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
                if (p + static_cast<std::size_t>(dataBytes) > end) break;
                // A note-on with velocity 0 means note-off and is not counted.
                if (kind == 0x90 && midi[p + 1] > 0) keys.push_back(midi[p]);
                p += static_cast<std::size_t>(dataBytes);
            }
        }
        // The next chunk is found from the declared length, not from p, so leaving a track early
        // does not misplace the one after it.
        pos = pos + 8 + length;
    }
    return keys;
}

bool Contains(const std::vector<int>& keys, int key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Finds the pipe microphone and the null sink of the test server before each test. A skip in SetUp
// also keeps the test body from running, so the bodies can rely on both devices being present.
class QtWaveDeviceSoundPath : public testing::Test {
protected:
    void SetUp() override
    {
        fifo_ = MicFifo();
        if (fifo_.empty())
            GTEST_SKIP()
                << "SORVANEL_MIC_FIFO is not set: no test sound server with a pipe microphone";
        // The pipe's source and the null sink by name, so that a developer's
        // own microphone and speakers are left out of it.
        for (const QAudioDevice& d : QMediaDevices::audioInputs())
            if (d.description().contains(QString::fromStdString(fifo_))) mic_ = d;
        for (const QAudioDevice& d : QMediaDevices::audioOutputs())
            if (d.id() == "speakers") speakers_ = d;
        if (mic_.isNull()) GTEST_SKIP() << "no source of the sound server reads " << fifo_;
        if (speakers_.isNull()) GTEST_SKIP() << "the sound server has no sink named speakers";
    }
    // Options that record from the pipe and play to the null sink.
    QtWaveDevice::Options TestDevices() const
    {
        QtWaveDevice::Options options;
        // The device is captured by value, so the options do not depend on the fixture's members.
        options.inputDevice = [d = mic_] { return d; };
        options.outputDevice = [d = speakers_] { return d; };
        return options;
    }
    std::string fifo_;
    QAudioDevice mic_;
    QAudioDevice speakers_;
};

TEST_F(QtWaveDeviceSoundPath, RecordsAToneThatTheAnalysisFinds)
{
    constexpr int kNote = 57;  // A, 440 Hz
    struct Way {
        const char* name;
        std::optional<QAudioFormat> capture;
    };
    QAudioFormat floatStereo;
    floatStereo.setSampleFormat(QAudioFormat::Float);
    floatStereo.setChannelCount(2);
    floatStereo.setSampleRate(48000);
    // The second way forces a conversion: the device captures float stereo, yet the wave has to
    // pass the same checks as one captured directly.
    const Way ways[] = {{"in the recording format", std::nullopt},
                        {"captured as float stereo 48 kHz", floatStereo}};
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        QtWaveDevice::Options options = TestDevices();
        options.captureFormat = way.capture;
        DeviceFixture f(options);
        int id = -1;
        ASSERT_EQ(f.device.Open("", id), kWaveOk);
        const WaveDeviceError started = f.device.Record(id, 30000);
        ASSERT_EQ(started, kWaveOk) << f.device.ErrorText(started);
        EXPECT_TRUE(f.device.IsActive(id));
        {
            MicFeeder feeder(fifo_, Sine(NoteHz(kNote), 2 * kRecordSampleRate));
            ASSERT_TRUE(feeder.Ok()) << "cannot write to " << fifo_;
            // The tone lasts two seconds; 2300 ms leaves time for it to pass through the pipe, and
            // the pump after it lets the last blocks arrive.
            PumpUntil([&] { return false; }, 2300);
            feeder.Join();
        }
        Pump(300);
        EXPECT_TRUE(f.received.empty()) << "no notification before the recording ends";
        // Samples take one byte each, so this many bytes are one second of sound.
        EXPECT_GT(f.recorded[id].size(), kRecordSampleRate) << "handed out while recording";
        EXPECT_GT(f.recordedBlocks, 1);
        ASSERT_EQ(f.device.Stop(id), kWaveOk);
        EXPECT_FALSE(f.device.IsActive(id));
        EXPECT_TRUE(f.received.empty()) << "the notification is queued, not sent from inside Stop";
        ASSERT_TRUE(PumpUntil([&] { return !f.received.empty(); }, 2000));
        // Goes on pumping after the first notification, so that a second one for the same
        // recording would be caught by the size check.
        Pump(50);
        ASSERT_EQ(f.received.size(), 1u);
        EXPECT_EQ(f.received[0].flag, Flag::Aborted);
        EXPECT_EQ(f.received[0].deviceId, id);

        const WaveMemory* wave = f.device.Wave(id);
        ASSERT_NE(wave, nullptr);
        EXPECT_GT(wave->data.size(), kRecordSampleRate) << "over a second of the two fed";
        // Equality also requires that whatever was captured last before Stop was handed to the
        // sink.
        EXPECT_TRUE(f.recorded[id] == wave->data) << "the recorded sink got the wave itself";

        TempDir dir;
        ASSERT_EQ(f.device.Save(id, (dir / "tmp.wav").string()), kWaveOk);
        AnalysisSettings settings;
        InitChannelTable(settings);
        NoteStates notes{};
        TestServices services;
        ConversionState engine(settings, notes, services);
        // Sends the recording through the whole analysis: the saved wave is converted to a MIDI
        // file, whose note-on keys are then read back.
        ASSERT_TRUE(RunSpectrumConversion(engine, dir / "tmp.wav", dir / "TMP.MID"))
            << testing::PrintToString(services.BoxTexts());
        const std::vector<int> keys = NoteOns(ReadFile(dir / "TMP.MID"));
        // Only the presence of the note is required; additional keys found by the analysis do not
        // fail the test.
        EXPECT_TRUE(Contains(keys, kNote)) << testing::PrintToString(keys);
        EXPECT_EQ(f.device.Close(id), kWaveOk);
    }
}

TEST_F(QtWaveDeviceSoundPath, ARecordingEndsByItselfAtItsLimit)
{
    // With sound arriving, at the limit exactly; with a silent pipe, a short
    // while after it, with whatever arrived.
    for (const bool feed : {true, false}) {
        SCOPED_TRACE(feed ? "fed" : "silent pipe");
        QtWaveDevice::Options options = TestDevices();
        // Room for a busy machine when fed; a short wait when silent.
        options.graceMs = feed ? 3000 : 500;
        DeviceFixture f(options);
        int id = -1;
        ASSERT_EQ(f.device.Open("", id), kWaveOk);
        QElapsedTimer clock;
        clock.start();
        ASSERT_EQ(f.device.Record(id, 1000), kWaveOk);
        std::optional<MicFeeder> feeder;
        if (feed) {
            // Two seconds are fed for a limit of one, so the device itself has to cut the
            // recording.
            feeder.emplace(fifo_, Sine(440, 2 * kRecordSampleRate));
            ASSERT_TRUE(feeder->Ok()) << "cannot write to " << fifo_;
        }
        // The 5000 ms outlast the longest expected end: the limit of 1000 ms plus 3000 ms of
        // grace.
        ASSERT_TRUE(PumpUntil([&] { return !f.received.empty(); }, 5000));
        // Read before Join, so that waiting for the feeder does not count as recording time.
        const qint64 elapsed = clock.elapsed();
        if (feeder) feeder->Join();
        Pump(50);
        ASSERT_EQ(f.received.size(), 1u);
        EXPECT_EQ(f.received[0].flag, Flag::Successful);
        EXPECT_FALSE(f.device.IsActive(id));
        EXPECT_TRUE(f.recorded[id] == f.device.Wave(id)->data) << "up to the limit exactly";
        if (feed) {
            // A limit of 1000 ms at one byte per sample is exactly kRecordSampleRate bytes.
            EXPECT_EQ(f.device.Wave(id)->data.size(), kRecordSampleRate);
            EXPECT_GE(elapsed, 800);
        } else {
            EXPECT_LE(f.device.Wave(id)->data.size(), kRecordSampleRate);
            // The limit of 1000 ms plus 500 ms of grace makes 1500 ms; the bound leaves 100 ms for
            // timer tolerance.
            EXPECT_GE(elapsed, 1400);
        }
        EXPECT_EQ(f.device.Stop(id), kWaveOk);
        Pump(50);
        EXPECT_EQ(f.received.size(), 1u) << "a Stop after the end has nothing to interrupt";
    }
}

TEST_F(QtWaveDeviceSoundPath, PlaysToTheEndThenAgainAndStopsOnRequest)
{
    TempDir dir;
    WriteFile(dir / "tone.wav", Wave8(Sine(440, kRecordSampleRate / 2)));
    DeviceFixture f(TestDevices());
    int id = -1;
    ASSERT_EQ(f.device.Open((dir / "tone.wav").string(), id), kWaveOk);

    // The second round shows that playing starts over: from the position where the first one
    // ended, it would finish at once and miss the 350 ms bound.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        f.received.clear();
        QElapsedTimer clock;
        clock.start();
        ASSERT_EQ(f.device.PlayFromStart(id), kWaveOk);
        ASSERT_TRUE(PumpUntil([&] { return !f.received.empty(); }, 5000));
        EXPECT_GE(clock.elapsed(), 350) << "half a second of sound takes its time";
        EXPECT_EQ(f.received[0].flag, Flag::Successful);
        EXPECT_EQ(f.received[0].deviceId, id);
    }

    f.received.clear();
    ASSERT_EQ(f.device.PlayFromStart(id), kWaveOk);
    Pump(100);
    ASSERT_EQ(f.device.Stop(id), kWaveOk);
    // Longer than the half-second tone, so a notification of a normal end arriving after the abort
    // would be counted too.
    Pump(1000);
    ASSERT_EQ(f.received.size(), 1u);
    EXPECT_EQ(f.received[0].flag, Flag::Aborted);

    // A second Play while one runs supersedes the first.
    f.received.clear();
    ASSERT_EQ(f.device.PlayFromStart(id), kWaveOk);
    ASSERT_EQ(f.device.PlayFromStart(id), kWaveOk);
    // The replaced playback still gets its own notification, and it comes before that of the
    // playback that replaced it.
    ASSERT_TRUE(PumpUntil([&] { return f.received.size() >= 2; }, 5000));
    EXPECT_EQ(f.received[0].flag, Flag::Superseded);
    EXPECT_EQ(f.received[1].flag, Flag::Successful);

    // Closing during a playback notifies nothing.
    f.received.clear();
    ASSERT_EQ(f.device.PlayFromStart(id), kWaveOk);
    Pump(50);
    ASSERT_EQ(f.device.Close(id), kWaveOk);
    // The tone would have ended by itself within this time, so an end reported after Close would
    // be seen.
    Pump(800);
    EXPECT_TRUE(f.received.empty());
}

// Runs a command and returns its first line of output, or "" on failure.
std::string RunCommand(const std::string& command)
{
    // Only the first line is kept, and a non-zero exit status discards even that. An empty result
    // can therefore also mean a command that succeeded without printing anything.
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char line[256];
        if (std::fgets(line, sizeof line, p)) out = line;
        if (::pclose(p) != 0) out.clear();
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST_F(QtWaveDeviceSoundPath, PlaysTheWholeWaveBeforeItSaysSo)
{
    // What reaches the speakers, heard on the null sink's monitor.
    if (RunCommand("command -v parec").empty()) GTEST_SKIP() << "parec is not installed";
    TempDir dir;
    WriteFile(dir / "second.wav", Wave8(Sine(440, kRecordSampleRate)));
    DeviceFixture f(TestDevices());
    int id = -1;
    ASSERT_EQ(f.device.Open((dir / "second.wav").string(), id), kWaveOk);

    Bytes heard;
    // The timeout ends parec after four seconds; that closes the pipe, makes fread return 0 and
    // lets the listener finish. The 700 ms of waiting and the second of sound fit well within it.
    FILE* monitor = ::popen(
        "timeout 4 parec -d speakers.monitor --format=u8 --rate=11025 --channels=1 --raw "
        "--latency-msec=20 2>/dev/null",
        "r");
    ASSERT_NE(monitor, nullptr);
    // fread blocks, while this thread has to keep pumping the event loop for the playback. Only
    // the listener touches heard until it is joined.
    std::thread listener([&] {
        std::uint8_t block[4096];
        for (std::size_t n; (n = std::fread(block, 1, sizeof block, monitor)) > 0;)
            heard.insert(heard.end(), block, block + n);
    });
    Pump(700);  // until the monitor stream runs
    ASSERT_EQ(f.device.PlayFromStart(id), kWaveOk);
    // Kept in a variable and asserted after the join, because destroying a thread that is still
    // joinable terminates the process.
    const bool ended = PumpUntil([&] { return !f.received.empty(); }, 3000);
    listener.join();
    ::pclose(monitor);
    ASSERT_TRUE(ended);
    EXPECT_EQ(f.received[0].flag, Flag::Successful);

    // Starts past the last index, so that min works from the first hit and an unchanged value
    // means that nothing was heard.
    std::size_t first = heard.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < heard.size(); ++i) {
        // Silence is 128 in unsigned 8-bit samples. A sample of 190 is 62 away and counts as tone;
        // one of 140 is only 12 away and does not.
        if (std::abs(int{heard[i]} - 128) > 50) {
            first = std::min(first, i);
            last = i;
        }
    }
    ASSERT_LT(first, heard.size()) << "nothing was heard";
    // Measures the span from the first to the last loud sample. The 3 percent of slack covers the
    // quiet samples at the edges of the sine; at 11025 samples per second the span has to reach
    // 10694.
    EXPECT_GE(last - first, kRecordSampleRate * 97 / 100)
        << "samples of the tone heard: " << last - first + 1;
}

TEST_F(QtWaveDeviceSoundPath, AnInputThatDisappearsFailsTheRecordingAndKeepsWhatItGot)
{
    // A microphone of this test's own, removed from the server mid-recording.
    TempDir dir;
    // pactl prints the index of the loaded module, which is needed to unload it later.
    const std::string module = RunCommand(
        "pactl load-module module-pipe-source source_name=sorvanel_vanishing file=" +
        (dir / "vanishing.fifo").string() + " format=u8 rate=11025 channels=1 2>/dev/null");
    if (module.empty()) GTEST_SKIP() << "pactl cannot add a source to the test sound server";
    QAudioDevice vanishing;
    // The new source shows up in Qt's device list only after a while, so the list is asked again
    // while events are processed. The outcome is judged by isNull below, not by the return value.
    PumpUntil(
        [&] {
            for (const QAudioDevice& d : QMediaDevices::audioInputs())
                if (d.id() == "sorvanel_vanishing") vanishing = d;
            return !vanishing.isNull();
        },
        3000);
    if (vanishing.isNull()) {
        // Unloaded before the skip, or the source would stay on the server for the tests that
        // follow.
        RunCommand("pactl unload-module " + module);
        GTEST_SKIP() << "the added source is not listed";
    }
    QtWaveDevice::Options options = TestDevices();
    // Goes on returning this device after its removal, so the last Record below gets a device that
    // is not null but no longer exists.
    options.inputDevice = [&] { return vanishing; };
    DeviceFixture f(options);
    int id = -1;
    ASSERT_EQ(f.device.Open("", id), kWaveOk);
    ASSERT_EQ(f.device.Record(id, 30000), kWaveOk);
    {
        // Half a second of tone arrives before the source is removed, so there is something to
        // keep.
        MicFeeder feeder((dir / "vanishing.fifo").string(), Sine(440, kRecordSampleRate / 2));
        Pump(700);
    }
    RunCommand("pactl unload-module " + module);
    // The recording's own limit is 30 seconds away, so an end within five has to come from the
    // lost input.
    ASSERT_TRUE(PumpUntil([&] { return !f.received.empty(); }, 5000))
        << "the lost input went unnoticed";
    EXPECT_EQ(f.received[0].flag, Flag::Failure);
    EXPECT_EQ(f.device.TakeFailure(id), kWaveErrorInputLost);
    // Taking the failure clears it: the second call finds none.
    EXPECT_EQ(f.device.TakeFailure(id), kWaveOk);
    EXPECT_FALSE(f.device.IsActive(id));
    EXPECT_GT(f.device.Wave(id)->data.size(), 0u);
    EXPECT_EQ(f.device.Save(id, (dir / "kept.wav").string()), kWaveOk);
    EXPECT_EQ(f.device.Record(id, 30000), kWaveErrorNoInput) << "recording from the removed input";
}

TEST_F(QtWaveDeviceSoundPath, AnOutputThatDisappearsFailsThePlayback)
{
    const std::string module = RunCommand(
        "pactl load-module module-null-sink sink_name=sorvanel_vanishing_out 2>/dev/null");
    if (module.empty()) GTEST_SKIP() << "pactl cannot add a sink to the test sound server";
    QAudioDevice vanishing;
    PumpUntil(
        [&] {
            for (const QAudioDevice& d : QMediaDevices::audioOutputs())
                if (d.id() == "sorvanel_vanishing_out") vanishing = d;
            return !vanishing.isNull();
        },
        3000);
    if (vanishing.isNull()) {
        RunCommand("pactl unload-module " + module);
        GTEST_SKIP() << "the added sink is not listed";
    }
    TempDir dir;
    // Three seconds of tone: after 300 ms of playing and at most 2000 ms of waiting, the playback
    // is not yet due to end by itself.
    WriteFile(dir / "long.wav", Wave8(Sine(440, 3 * kRecordSampleRate)));
    QtWaveDevice::Options options = TestDevices();
    options.outputDevice = [&] { return vanishing; };
    DeviceFixture f(options);
    int id = -1;
    ASSERT_EQ(f.device.Open((dir / "long.wav").string(), id), kWaveOk);
    ASSERT_EQ(f.device.PlayFromStart(id), kWaveOk);
    Pump(300);
    RunCommand("pactl unload-module " + module);
    ASSERT_TRUE(PumpUntil([&] { return !f.received.empty(); }, 2000))
        << "the lost output went unnoticed";
    EXPECT_EQ(f.received[0].flag, Flag::Failure);
    EXPECT_EQ(f.device.TakeFailure(id), kWaveErrorOutputLost);
    EXPECT_FALSE(f.device.IsActive(id));
    // The provider still returns the removed sink, and the start has to be refused just as with no
    // output at all.
    EXPECT_EQ(f.device.PlayFromStart(id), kWaveErrorNoOutput);
}

#endif  // _WIN32

}  // namespace
}  // namespace sorvanel
