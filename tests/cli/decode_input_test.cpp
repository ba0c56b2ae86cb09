/*
 * Checks how sound files are turned into 8-bit mono samples. ChooseInputRoute looks at the header
 * and sends a file to the program's own loader or to the decoder. DecodeInput mixes the channels,
 * quantises the result and can hand on the float samples as it goes, while SoundFileSource reads
 * the same floats in order or, through a reader, from a chosen frame. WriteWave8File leads back to
 * the start, as the program's loader must accept what it writes. Most inputs are built in memory,
 * so the expected values can be worked out from the samples given.
 */
#include "cli/decode_input.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <utility>

#include "conversion/wave_loader.h"
#include "tests/support/test_services.h"
#include "tests/support/wave_builder.h"

namespace sorvanel {
namespace {

using namespace sorvanel::fixtures;

// A RIFF wave whose fmt chunk is absent or incomplete goes to the program's loader, just as an
// 8-bit mono one does. Decoding is for formats that are readable but different, and for data that
// is no RIFF wave at all, including an empty file.
TEST(DecodeInput, RouteFollowsTheHeader)
{
    const Bytes text{'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', 'e'};
    Bytes avi = Riff({Chunk("fmt ", FmtBody())});
    // The form name stands at byte 8, after "RIFF" and the four-byte size.
    std::copy_n("AVI ", 4, avi.begin() + 8);
    Bytes cut = Riff({Chunk("fmt ", FmtBody())});
    // 12 bytes of RIFF header and 8 of chunk header leave just 4 bytes of the fmt body.
    cut.resize(24);
    const struct {
        const char* name;
        Bytes bytes;
        InputRoute route;
    } cases[] = {
        {"8-bit mono", Wave8(Bytes(10, 127)), InputRoute::ProgramLoader},
        {"18-byte fmt",
         Riff({Chunk("fmt ", FmtBody(8000, 8, 1, 1, 18)), Chunk("data", Bytes(4, 1))}),
         InputRoute::ProgramLoader},
        {"chunk before fmt",
         Riff({Chunk("LIST", Bytes(3, 0)), Chunk("fmt ", FmtBody()), Chunk("data", {1})}),
         InputRoute::ProgramLoader},
        {"no fmt", Riff({Chunk("data", Bytes(4, 1))}), InputRoute::ProgramLoader},
        {"fmt cut short by the file", cut, InputRoute::ProgramLoader},
        {"16-bit", Riff({Chunk("fmt ", FmtBody(11025, 16)), Chunk("data", {})}),
         InputRoute::Decode},
        {"stereo", Riff({Chunk("fmt ", FmtBody(11025, 8, 2)), Chunk("data", {})}),
         InputRoute::Decode},
        {"float", Riff({Chunk("fmt ", FmtBody(11025, 32, 1, 3)), Chunk("data", {})}),
         InputRoute::Decode},
        {"14-byte fmt", Riff({Chunk("fmt ", FmtBody(11025, 8, 1, 1, 14)), Chunk("data", {1})}),
         InputRoute::Decode},
        {"not RIFF", text, InputRoute::Decode},
        {"RIFF of another form", avi, InputRoute::Decode},
        {"empty", {}, InputRoute::Decode},
    };
    for (const auto& c : cases) EXPECT_EQ(ChooseInputRoute(c.bytes), c.route) << c.name;
}

// A wave whose data chunk promises more than the file holds, in seconds by
// its bytes per second; whole waves, other formats and a pipe's placeholder
// size say nothing.
TEST(DecodeInput, WaveShortfallIsWhatTheDataChunkPromisesBeyondTheFile)
{
    // 22050 samples of two bytes at 11025 Hz make two seconds.
    const Bytes whole16 =
        Riff({Chunk("fmt ", FmtBody(11025, 16, 1)), Chunk("data", Bytes(22050 * 2, 0))});
    Bytes cut16 = whole16;
    cut16.resize(cut16.size() - 11025 * 2);  // the last second gone
    // The data chunk's size sits at byte 40, after a 16-byte fmt chunk.
    Bytes claims = Wave8(Bytes(11025, 127));
    // 33075 is three times 11025. It is written low byte first, as 33 81 00 00 in hexadecimal,
    // while the data stays one second long.
    for (int i = 0; i < 4; ++i) claims[40 + i] = static_cast<std::uint8_t>(33075 >> (8 * i));
    Bytes pipe = whole16;
    // The file really is short of its data, so it is the size of FFFFFFFF alone that must keep the
    // shortfall from being reported.
    pipe.resize(pipe.size() - 100);
    for (int i = 0; i < 4; ++i) pipe[40 + i] = 0xFF;
    const struct {
        const char* name;
        Bytes bytes;
        std::optional<std::pair<double, double>> shortfall;
    } cases[] = {
        {"whole 16-bit", whole16, std::nullopt},
        {"16-bit cut short", cut16, std::pair{1.0, 2.0}},
        {"8-bit whose size claims three times its data", claims, std::pair{1.0, 3.0}},
        {"a pipe's placeholder size", pipe, std::nullopt},
        {"not RIFF", Bytes{'f', 'L', 'a', 'C', 0, 0, 0, 0}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = FindWaveShortfall(c.bytes);
        ASSERT_EQ(found.has_value(), c.shortfall.has_value()) << c.name;
        if (!found) continue;
        EXPECT_NEAR(found->heldSeconds, c.shortfall->first, 1e-3) << c.name;
        EXPECT_NEAR(found->promisedSeconds, c.shortfall->second, 1e-3) << c.name;
    }
    EXPECT_EQ(DescribeShortfall({1.5, 2.0}), "read 1.50 s of the 2.00 s its header promises");
}

TEST(DecodeInput, Quantisation)
{
    // The levels fit a * 127 + 127 with halves rounded up: 0.5 gives 190.5 and so 191, -0.5 gives
    // 63.5 and so 64. Full scale ends at 254; 255 is reached by clamping, as 1.5 would give 317.5.
    // NaN must give the level of silence.
    const std::pair<double, int> cases[] = {
        {0.0, 127}, {-1.0, 0},  {1.0, 254}, {0.5, 191},
        {-0.5, 64}, {1.5, 255}, {-7.0, 0},  {NAN, 127},
    };
    for (const auto& [a, level] : cases) EXPECT_EQ(QuantiseSample(a), level) << a;
}

// Bytes of a 16-bit PCM wave with the given interleaved samples.
Bytes Wave16(const std::vector<std::int16_t>& samples, std::uint16_t channels)
{
    Bytes data;
    // The cast keeps the two's complement bits: -16384 becomes C000 and is stored as 00 C0.
    for (std::int16_t s : samples) AppendLe(data, static_cast<std::uint16_t>(s), 2);
    return Riff({Chunk("fmt ", FmtBody(22050, 16, channels)), Chunk("data", data)});
}

TEST(DecodeInput, StereoIsMixedToItsMeanAndKeepsItsRate)
{
    DecodedInput out;
    std::string problem;
    // Frames: (+half, -half), (+half, +half), (min, min), (0, max); full
    // scale is 32768, so (0, max) is just below +0.25 and rounds to 190.
    ASSERT_TRUE(DecodeInput(Wave16({16384, -16384, 16384, 16384, -32768, -32768, 0, 32767}, 2), out,
                            problem))
        << problem;
    EXPECT_EQ(out.sampleRate, 22050u);
    EXPECT_EQ(out.sourceChannels, 2);
    // The last frame has the mean 32767 / 65536, a little under 0.5. That gives about 190.498 and
    // so 190, where an exact half gives 191 as in the second frame.
    EXPECT_EQ(out.samples, (Bytes{127, 191, 0, 190}));
}

// The beats of a decoded file take its samples as it is decoded; they must be
// those SoundFileSource reads (which the neural analysis' beats use), and the
// rate must be known by the first block.
TEST(DecodeInput, MonoSamplesAsDecodedAreThoseTheSoundSourceReads)
{
    TempDir dir;
    std::vector<std::int16_t> frames;
    // 18000 values are 9000 stereo frames: two full blocks and 808 frames more. The product stays
    // below 143 million, so it fits an int.
    for (int i = 0; i < 2 * 9000; ++i)  // more than one block of 4096 frames
        frames.push_back(static_cast<std::int16_t>((i * 7919) % 65536 - 32768));
    WriteFile(dir / "s.wav", Wave16(frames, 2));
    DecodedInput out;
    std::string problem;
    std::vector<float> mono;
    std::uint32_t rateAtFirst = 0;
    ASSERT_TRUE(DecodeInput(dir / "s.wav", out, problem,
                            [&](const float* samples, std::size_t count) {
                                // Must come before the insert, since an empty mono is what marks
                                // the first block. It reads out while DecodeInput is still
                                // running.
                                if (mono.empty()) rateAtFirst = out.sampleRate;
                                mono.insert(mono.end(), samples, samples + count);
                            }))
        << problem;
    EXPECT_EQ(rateAtFirst, 22050u);
    EXPECT_EQ(out.samples.size(), 9000u);

    SoundFileSource source;
    ASSERT_TRUE(source.Open(dir / "s.wav", problem)) << problem;
    // One place more than expected, so that a surplus sample would be read and make the comparison
    // fail.
    std::vector<float> read(9000 + 1);
    std::size_t got = 0;
    // A read may return fewer samples than asked for; 0 marks the end.
    for (std::size_t n; (n = source.Read(read.data() + got, read.size() - got)) != 0;) got += n;
    read.resize(got);
    EXPECT_EQ(mono, read);
}

// The neural run's workers read their own stretches of a file: from any
// point, the samples must be those read in order.
TEST(DecodeInput, ReaderFromInsideTheFileGivesTheSamplesReadInOrder)
{
    TempDir dir;
    std::vector<std::int16_t> frames;
    for (int i = 0; i < 2 * 9000; ++i)
        frames.push_back(static_cast<std::int16_t>((i * 7919) % 65536 - 32768));
    WriteFile(dir / "s.wav", Wave16(frames, 2));
    std::string problem;
    SoundFileSource source;
    ASSERT_TRUE(source.Open(dir / "s.wav", problem)) << problem;
    // Taken before the source is read to its end, the reader keeps a position of its own, which
    // the reads below must not disturb.
    const std::unique_ptr<neural::SampleReader> reader = source.NewReader();
    ASSERT_TRUE(reader);
    std::vector<float> inOrder(9000);
    std::size_t got = 0;
    for (std::size_t n; (n = source.Read(inOrder.data() + got, inOrder.size() - got)) != 0;)
        got += n;
    ASSERT_EQ(got, 9000u);
    // The order makes the reader jump back as well as forward. 4096 is a block boundary, 1 lies
    // just inside a block and 8999 is the last frame.
    for (std::size_t from :
         {std::size_t{4096}, std::size_t{0}, std::size_t{8999}, std::size_t{1}}) {
        ASSERT_TRUE(reader->Seek(from)) << from;
        std::vector<float> part(9000 - from + 1);
        std::size_t have = 0;
        for (std::size_t n; (n = reader->Read(part.data() + have, part.size() - have)) != 0;)
            have += n;
        part.resize(have);
        EXPECT_EQ(part, std::vector<float>(inOrder.begin() + static_cast<std::ptrdiff_t>(from),
                                           inOrder.end()))
            << "from " << from;
    }
    // The end itself is a valid place to seek to; reading there gives nothing.
    EXPECT_TRUE(reader->Seek(9000));
    float one = 0.0f;
    EXPECT_EQ(reader->Read(&one, 1), 0u);
}

TEST(DecodeInput, FaultsAreReported)
{
    DecodedInput out;
    std::string problem;
    EXPECT_FALSE(DecodeInput(Bytes{'x', 'y', 'z'}, out, problem));
    EXPECT_FALSE(problem.empty());
    problem.clear();
    // 5000 samples against a limit of 4999, one too many.
    EXPECT_FALSE(DecodeInput(Wave16(std::vector<std::int16_t>(5000, 0), 1), out, problem, 4999));
    EXPECT_NE(problem.find("more than 4999 samples"), std::string::npos) << problem;
    EXPECT_FALSE(DecodeInput(std::filesystem::path("/no/such/file.flac"), out, problem));
}

TEST(DecodeInput, WrittenWaveLoadsInTheProgramsLoader)
{
    TempDir dir;
    DecodedInput decoded;
    decoded.sampleRate = 8000;
    decoded.samples = {1, 2, 3};  // odd: the data chunk gets its pad byte
    ASSERT_TRUE(WriteWave8File(dir / "w.wav", decoded));
    EXPECT_EQ(ChooseInputRoute(dir / "w.wav"), InputRoute::ProgramLoader);
    TestServices services;
    WaveHandle wave = LoadWaveFile(services, dir / "w.wav");
    ASSERT_TRUE(wave) << ::testing::PrintToString(services.BoxTexts());
    EXPECT_EQ(wave->format.samplesPerSec, 8000u);
    EXPECT_EQ(wave->format.bitsPerSample, 8);
    // The loader reports three bytes: the pad byte is not counted as data.
    EXPECT_EQ(Bytes(wave->Samples(), wave->Samples() + wave->dataSize), (Bytes{1, 2, 3}));
    EXPECT_FALSE(WriteWave8File(dir / "missing" / "w.wav", decoded));
}

}  // namespace
}  // namespace sorvanel
