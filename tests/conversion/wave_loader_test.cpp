/*
 * Loads waves built in memory, written to disk or served by a source that stops early, and checks
 * the samples, the message that a failure shows and that no memory block stays behind. A
 * TestServices counts the blocks and collects the box texts, while a WaveHandle owns the loaded
 * memory, so the handle is reset before blocks are counted. Loading accepts 16-bit and stereo
 * waves; the last test covers CheckWaveFormat, which refuses them and works out the analysis
 * window from rate and tempo.
 */
#include "conversion/wave_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "tests/support/test_services.h"
#include "tests/support/wave_builder.h"

namespace sorvanel {
namespace {

using namespace sorvanel::fixtures;

struct LoaderCase {
    const char* name;
    Bytes file;
    const char* message;  // nullptr: loads
};

TEST(WaveLoader, TableOfFiles)
{
    const Bytes tone = Sine(440, 300);
    // The message tells what stopped a load: a chunk that is not found gives the descending text,
    // a chunk cut short the reading text. After RIFX the bytes of "RIFF" stand where a chunk's
    // size belongs, 0x46464952, far past the end of the file, so the real wave behind them is not
    // found.
    const LoaderCase cases[] = {
        {"plain 8-bit mono", Wave8(tone), nullptr},
        {"empty file", {}, "Error descending file"},
        {"one byte", {'R'}, "Error descending file"},
        {"not RIFF", Concat({Bytes{'R', 'I', 'F', 'X'}, Wave8(tone)}), "Error descending file"},
        {"RIFF of another form",
         Chunk("RIFF",
               Concat({Bytes{'A', 'V', 'I', ' '}, Chunk("fmt ", FmtBody()), Chunk("data", tone)})),
         "Error descending file"},
        {"a RIFF chunk of another form before the wave",
         Concat({Chunk("RIFF", Bytes{'A', 'V', 'I', ' ', 0, 0}), Wave8(tone)}), nullptr},
        {"no fmt chunk", Riff({Chunk("data", tone)}), "Error descending file"},
        {"no data chunk", Riff({Chunk("fmt ", FmtBody())}), "Error descending file"},
        {"data before fmt", Riff({Chunk("data", tone), Chunk("fmt ", FmtBody())}),
         "Error descending file"},
        {"18-byte fmt", Riff({Chunk("fmt ", FmtBody(11025, 8, 1, 1, 18)), Chunk("data", tone)}),
         nullptr},
        {"14-byte fmt loads",
         Riff({Chunk("fmt ", FmtBody(11025, 8, 1, 1, 14)), Chunk("data", tone)}), nullptr},
        {"fmt cut by the end of file", Bytes{'R', 'I', 'F', 'F', 20,  0,  0, 0, 'W', 'A', 'V',
                                             'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,   1,   0},
         "Error reading file"},
        {"compressed", Riff({Chunk("fmt ", FmtBody(11025, 8, 1, 2)), Chunk("data", tone)}),
         "Error int file structure"},
        {"16-bit loads", Riff({Chunk("fmt ", FmtBody(11025, 16, 1)), Chunk("data", tone)}),
         nullptr},
        {"stereo loads", Riff({Chunk("fmt ", FmtBody(11025, 8, 2)), Chunk("data", tone)}), nullptr},
        {"odd-sized chunks between fmt and data",
         Riff({Chunk("fmt ", FmtBody()), Chunk("LIST", Bytes{1, 2, 3}), Chunk("junk", Bytes{9}),
               Chunk("data", tone)}),
         nullptr},
        {"odd-sized chunk before fmt",
         Riff({Chunk("junk", Bytes{1, 2, 3}), Chunk("fmt ", FmtBody()), Chunk("data", tone)}),
         nullptr},
        {"empty data", Riff({Chunk("fmt ", FmtBody()), Chunk("data", {})}), "Memory locking error"},
    };
    for (const LoaderCase& c : cases) {
        TestServices services;
        WaveHandle wave = LoadWaveBytes(services, c.file);
        if (c.message) {
            EXPECT_FALSE(wave) << c.name;
            EXPECT_EQ(services.BoxTexts(), std::vector<std::string>{c.message}) << c.name;
        } else {
            ASSERT_TRUE(wave) << c.name << ": " << ::testing::PrintToString(services.BoxTexts());
            EXPECT_TRUE(services.BoxTexts().empty()) << c.name;
        }
        // On a loading row the handle still owns the samples, so it has to let go before the
        // count. On a failed row the count shows that the loader freed what it had taken.
        wave.Reset();
        EXPECT_EQ(services.LiveBlocks(), 0u) << c.name;
    }
}

TEST(WaveLoader, ReadsFormatAndSamples)
{
    TestServices services;
    // Five samples make an odd chunk, which RIFF pads to six bytes, yet dataSize has to stay 5.
    const Bytes samples = {0, 127, 128, 255, 7};
    WaveHandle wave = LoadWaveBytes(services, Wave8(samples, 8000));
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->format.formatTag, 1);
    EXPECT_EQ(wave->format.channels, 1);
    EXPECT_EQ(wave->format.samplesPerSec, 8000u);
    EXPECT_EQ(wave->format.bitsPerSample, 8);
    ASSERT_EQ(wave->dataSize, samples.size());
    EXPECT_EQ(Bytes(wave->Samples(), wave->Samples() + wave->dataSize), samples);
    wave.Reset();
}

TEST(WaveLoader, ShortFmtLeavesUnreachedFieldsZero)
{
    TestServices services;
    WaveHandle wave = LoadWaveBytes(
        services, Riff({Chunk("fmt ", FmtBody(11025, 8, 1, 1, 14)), Chunk("data", {1})}));
    ASSERT_TRUE(wave);
    // A format block of 14 bytes ends right after blockAlign, its bytes 12 and 13. The bit depth
    // would be bytes 14 and 15, so it keeps 0, a value that CheckWaveFormat refuses in the last
    // test.
    EXPECT_EQ(wave->format.bitsPerSample, 0);
    EXPECT_EQ(wave->format.blockAlign, 1);
    wave.Reset();
}

TEST(WaveLoader, OversizedDataChunkFailsBeforeAllocating)
{
    // A 50-byte file that declares 4 GiB of samples.
    Bytes file = Wave8(Bytes(6, 127));
    // The size field is the four bytes before the six samples: 50 - 6 - 4 = 40. Filled with 0xFF
    // it reads 4294967295, so the size has to be held against the file's length before memory is
    // asked for.
    const std::size_t sizeField = file.size() - 6 - 4;
    for (int i = 0; i < 4; ++i) file[sizeField + i] = 0xFF;
    TestServices services;
    EXPECT_FALSE(LoadWaveBytes(services, file));
    EXPECT_EQ(services.BoxTexts(), std::vector<std::string>{"Error reading file"});
    EXPECT_EQ(services.requestsByKind[MemoryKind::WaveSamples], 0);
    EXPECT_EQ(services.LiveBlocks(), 0u);
}

TEST(WaveLoader, DataCutShortByOneByte)
{
    // Ten samples need no pad byte, so the byte dropped is the last sample and not padding.
    Bytes file = Wave8(Bytes(10, 127));
    file.pop_back();
    TestServices services;
    EXPECT_FALSE(LoadWaveBytes(services, file));
    EXPECT_EQ(services.BoxTexts(), std::vector<std::string>{"Error reading file"});
}

TEST(WaveLoader, MemoryFailures)
{
    struct Case {
        const char* name;
        MemoryKind kind;
        bool lock;
        const char* message;
    };
    // A failed allocation of the samples and a failed lock on them give different texts. In the
    // lock row the block already exists, so the loader has to free it for the count to reach 0.
    const Case cases[] = {
        {"record", MemoryKind::WaveRecord, false, "Can't allocate memory"},
        {"samples", MemoryKind::WaveSamples, false, "Memory allocation error"},
        {"lock", MemoryKind::WaveSamples, true, "Memory locking error"},
    };
    for (const Case& c : cases) {
        TestServices services;
        (c.lock ? services.failLockKinds : services.failKinds).insert(c.kind);
        EXPECT_FALSE(LoadWaveBytes(services, Wave8(Bytes(10, 127)))) << c.name;
        EXPECT_EQ(services.BoxTexts(), std::vector<std::string>{c.message}) << c.name;
        EXPECT_EQ(services.LiveBlocks(), 0u) << c.name;
    }
}

TEST(WaveLoader, FilesOnDisk)
{
    TempDir dir;
    TestServices services;
    EXPECT_FALSE(LoadWaveFile(services, dir / "missing.wav"));
    EXPECT_EQ(services.BoxTexts(), std::vector<std::string>{"Error opening file"});

    // A non-ASCII name reaches the same loader.
    const auto path = dir.path() / std::filesystem::u8path(u8"m\u00e9lodie \u266a.wav");
    WriteFile(path, Wave8(Bytes(20, 130)));
    WaveHandle wave = LoadWaveFile(services, path);
    ASSERT_TRUE(wave);
    EXPECT_EQ(wave->dataSize, 20u);
    wave.Reset();
    EXPECT_EQ(services.LiveBlocks(), 0u);
}

// Bytes in memory that stop arriving past `failFrom`, read from any thread.
class FailingSource final : public ByteSource {
public:
    // Keeps a reference to the bytes, not a copy, so the vector has to outlive the source.
    // failFrom may not exceed its size, since ReadAt clips only there: with failFrom 100000 a read
    // of 4000 bytes at 98000 returns 2000, and a read at 100000 returns 0.
    FailingSource(const Bytes& bytes, std::uint64_t failFrom) : bytes_(bytes), failFrom_(failFrom)
    {
    }
    std::uint64_t Size() const override { return bytes_.size(); }
    std::size_t ReadAt(std::uint64_t offset, void* destination, std::size_t count) override
    {
        const std::uint64_t end = std::min<std::uint64_t>(offset + count, failFrom_);
        if (offset >= end) return 0;
        std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(offset),
                  bytes_.begin() + static_cast<std::ptrdiff_t>(end),
                  static_cast<std::uint8_t*>(destination));
        return static_cast<std::size_t>(end - offset);
    }
    // ReadAt changes no member, so calls at the same time need no lock as long as their
    // destinations do not overlap.
    bool ReadsConcurrently() const override { return true; }

private:
    const Bytes& bytes_;
    std::uint64_t failFrom_;
};

// Large waves are read by several threads at once: the same samples from a
// file and from memory, and a read that fails in any part (up to the last
// sample: the pad byte after it is not read) fails the load as a single
// read does.
TEST(WaveLoader, ReadsALargeWaveInPartsAtOnce)
{
    // An odd count, so that a pad byte follows the last sample. The values come from the index (0,
    // 187 and 119 for the first three), so a part put in the wrong place can be told from the
    // right one.
    Bytes samples(9'000'001);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    const Bytes file = Wave8(samples);
    TempDir dir;
    WriteFile(dir / "large.wav", file);
    for (int threads : {1, 3, 16}) {
        TestServices services;
        WaveHandle fromFile = LoadWaveFile(services, dir / "large.wav", threads);
        ASSERT_TRUE(fromFile) << threads;
        ASSERT_EQ(fromFile->dataSize, samples.size());
        EXPECT_TRUE(std::equal(samples.begin(), samples.end(), fromFile->Samples())) << threads;
        fromFile.Reset();
        FailingSource whole(file, file.size());
        WaveHandle fromMemory = LoadWaveSource(services, whole, threads);
        ASSERT_TRUE(fromMemory);
        EXPECT_TRUE(std::equal(samples.begin(), samples.end(), fromMemory->Samples()));
        fromMemory.Reset();

        // The file has 44 + 9000001 + 1 = 9000046 bytes and its last sample sits at offset
        // 9000044. A source that stops at size - 2 lacks just that sample and the pad byte.
        for (std::uint64_t failFrom : {std::uint64_t{100'000}, std::uint64_t{file.size() - 2}}) {
            FailingSource failing(file, failFrom);
            EXPECT_FALSE(LoadWaveSource(services, failing, threads)) << threads;
        }
        EXPECT_EQ(services.BoxTexts(),
                  (std::vector<std::string>{"Error reading file", "Error reading file"}))
            << threads;
        EXPECT_EQ(services.LiveBlocks(), 0u) << threads;
    }
}

TEST(WaveFormatCheck, AcceptsOnlyEightBitMonoWithAWindow)
{
    struct Case {
        std::uint16_t bits;
        std::uint16_t channels;
        std::uint32_t rate;
        std::int32_t tempo;
        int accepted;
        std::int32_t windowLength;
    };
    // The window is one beat in samples, rate * 60 / tempo cut to a whole number: 11025 * 60 / 240
    // gives 2756. Tempo 0 gives a tenth of a second, 1102. A window under one sample is refused: 3
    // Hz at tempo 240 makes 0.75, while 4 Hz makes exactly 1.
    const Case cases[] = {
        {8, 1, 11025, 240, 1, 2756}, {8, 1, 11025, 0, 1, 1102}, {8, 1, 44100, 999, 1, 2648},
        {16, 1, 11025, 240, 0, 0},   {8, 2, 11025, 240, 0, 0},  {0, 1, 11025, 240, 0, 0},
        {8, 1, 0, 240, 0, 0},        {8, 1, 3, 240, 0, 0},      {8, 1, 4, 240, 1, 1},
        {8, 1, 9, 0, 0, 0},          {8, 1, 11025, -20, 0, 0},  {8, 1, 0xFFFFFFFFu, 240, 0, 0},
        {8, 1, 0x7FFFFFFF, 1, 0, 0},  // a window beyond 32 bits
    };
    for (const Case& c : cases) {
        AnalysisSettings settings;
        settings.tempo = c.tempo;
        NoteStates notes{};
        TestServices services;
        ConversionState engine(settings, notes, services);
        // Starts at 0 so that the refused rows, which expect 0, show that the check stored no
        // window.
        engine.run.windowLength = 0;
        WaveData wave;
        wave.format = {1, c.channels, c.rate, 0, 1, c.bits};
        EXPECT_EQ(CheckWaveFormat(engine, wave), c.accepted)
            << c.bits << " bits, " << c.channels << " ch, " << c.rate << " Hz, tempo " << c.tempo;
        EXPECT_EQ(engine.run.windowLength, c.windowLength) << c.rate << " Hz, tempo " << c.tempo;
        EXPECT_TRUE(services.events.empty());
    }
}

}  // namespace
}  // namespace sorvanel
