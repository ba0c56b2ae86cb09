/*
 * Exercises reading, writing and saving RIFF waves, and the conversion of captured sound to 8-bit
 * mono at 11025 Hz. The wave tests assemble small files in memory from chunks, then compare error
 * codes, formats or whole byte images; one test goes through a temporary folder on disk. The
 * converter tests mostly synthesise a sine with CaptureSine, push it through Begin, Feed and Flush
 * by way of Convert, and measure single frequencies in the result with Amplitude.
 */
#include "platform/wave_memory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

#include "platform/riff_wave.h"
#include "platform/utf8_path.h"
#include "tests/support/wave_builder.h"

namespace sorvanel {
namespace {

using namespace sorvanel::fixtures;

// A "fmt " body of WAVE_FORMAT_EXTENSIBLE with the given sub-format tag.
Bytes ExtensibleFmt(std::uint16_t subTag, std::uint16_t bits, std::uint16_t channels,
                    std::uint32_t rate)
{
    // The plain 16-byte body comes first and 24 more bytes follow, 40 in total. The extension size
    // of 22 counts what comes after the size field itself: 2 + 4 + 2 + 14.
    Bytes b = FmtBody(rate, bits, channels, 0xFFFE, 16);
    AppendLe(b, 22, 2);      // extension size
    AppendLe(b, bits, 2);    // valid bits
    AppendLe(b, 0, 4);       // channel mask
    AppendLe(b, subTag, 2);  // sub-format GUID ...
    // These 14 bytes complete the 16-byte GUID whose first two bytes are the sub-format tag.
    const std::uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), tail, tail + 14);
    return b;
}

// The fields after error have defaults so that rows for refused files can leave them out; they are
// compared only when error is kWaveOk.
struct ParseCase {
    const char* name;
    Bytes file;
    std::uint32_t error;
    SampleType type = SampleType::UInt8;
    std::uint16_t channels = 0;
    std::size_t dataBytes = 0;
};

TEST(RiffWave, ParsesAnyPlayablePcmAndRefusesTheRest)
{
    const Bytes tone = Sine(440, 300);
    Bytes riffSizeZero = Wave8(tone);
    // Offset 4 holds the RIFF size, after the four letters of the tag. With it zeroed, the parser
    // has to find the chunks from the real length of the file.
    std::memset(&riffSizeZero[4], 0, 4);
    Bytes truncated = Riff({Chunk("fmt ", FmtBody(11025, 16, 2)), Chunk("data", Bytes(403, 7))});
    // The 403 data bytes are followed by one pad byte, so cutting 105 removes the pad and 104
    // bytes of sound. A 16-bit stereo frame takes 4 bytes, hence 74 * 4 = 296 bytes are expected
    // and the last 3 are dropped.
    truncated.resize(truncated.size() - 105);  // 299 bytes of data remain: 74 whole frames
    const ParseCase cases[] = {
        {"8-bit mono", Wave8(tone), kWaveOk, SampleType::UInt8, 1, 300},
        {"16-bit stereo", Riff({Chunk("fmt ", FmtBody(44100, 16, 2)), Chunk("data", Bytes(400))}),
         kWaveOk, SampleType::Int16, 2, 400},
        {"24-bit mono", Riff({Chunk("fmt ", FmtBody(48000, 24, 1)), Chunk("data", Bytes(300))}),
         kWaveOk, SampleType::Int24, 1, 300},
        {"32-bit float", Riff({Chunk("fmt ", FmtBody(48000, 32, 1, 3)), Chunk("data", Bytes(64))}),
         kWaveOk, SampleType::Float32, 1, 64},
        {"extensible 16-bit",
         Riff({Chunk("fmt ", ExtensibleFmt(1, 16, 2, 48000)), Chunk("data", Bytes(40))}), kWaveOk,
         SampleType::Int16, 2, 40},
        {"data before fmt", Riff({Chunk("data", tone), Chunk("fmt ", FmtBody())}), kWaveOk,
         SampleType::UInt8, 1, 300},
        {"odd chunk before fmt",
         Riff({Chunk("junk", Bytes{1, 2, 3}), Chunk("fmt ", FmtBody()), Chunk("data", tone)}),
         kWaveOk, SampleType::UInt8, 1, 300},
        {"streamed RIFF size 0", riffSizeZero, kWaveOk, SampleType::UInt8, 1, 300},
        {"data cut short: whole frames kept", truncated, kWaveOk, SampleType::Int16, 2, 296},
        {"empty data", Riff({Chunk("fmt ", FmtBody()), Chunk("data", {})}), kWaveOk,
         SampleType::UInt8, 1, 0},
        {"empty file", {}, kWaveErrorNotWave},
        {"not RIFF", Concat({Bytes{'R', 'I', 'F', 'X'}, Wave8(tone)}), kWaveErrorNotWave},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n', 'x'},
         kWaveErrorNotWave},
        {"no fmt", Riff({Chunk("data", tone)}), kWaveErrorNotWave},
        {"14-byte fmt", Riff({Chunk("fmt ", FmtBody(11025, 8, 1, 1, 14)), Chunk("data", tone)}),
         kWaveErrorNotWave},
        {"compressed", Riff({Chunk("fmt ", FmtBody(11025, 4, 1, 0x11)), Chunk("data", tone)}),
         kWaveErrorCompressed},
        {"extensible compressed",
         Riff({Chunk("fmt ", ExtensibleFmt(0x55, 16, 2, 48000)), Chunk("data", tone)}),
         kWaveErrorCompressed},
        {"12-bit PCM", Riff({Chunk("fmt ", FmtBody(11025, 12, 1)), Chunk("data", tone)}),
         kWaveErrorSampleFormat},
        {"no channels", Riff({Chunk("fmt ", FmtBody(11025, 8, 0)), Chunk("data", tone)}),
         kWaveErrorSampleFormat},
        {"rate 0", Riff({Chunk("fmt ", FmtBody(0)), Chunk("data", tone)}), kWaveErrorSampleFormat},
        {"64-bit float", Riff({Chunk("fmt ", FmtBody(11025, 64, 1, 3)), Chunk("data", tone)}),
         kWaveErrorSampleFormat},
        {"no data", Riff({Chunk("fmt ", FmtBody())}), kWaveErrorNoData},
    };
    for (const ParseCase& c : cases) {
        WaveMemory wave;
        // Recognisable old contents: a refused file must leave them in place, while an accepted
        // one must replace them, even when its data chunk is empty and the size becomes 0.
        wave.data = {1, 2, 3};
        EXPECT_EQ(ParseRiffWave(c.file, wave), c.error) << c.name;
        if (c.error != kWaveOk) {
            EXPECT_EQ(wave.data, (Bytes{1, 2, 3}))
                << c.name << ": a refused file leaves the wave alone";
            continue;
        }
        EXPECT_EQ(wave.type, c.type) << c.name;
        EXPECT_EQ(wave.channels, c.channels) << c.name;
        EXPECT_EQ(wave.data.size(), c.dataBytes) << c.name;
    }
}

TEST(RiffWave, EncodesARecordingAsTheCanonicalEightBitWave)
{
    // Odd length: the data chunk gets its pad byte.
    WaveMemory wave;
    wave.data = Sine(440, 301);
    Bytes image;
    // The wave is default-made apart from its samples, so this also pins the format that a fresh
    // WaveMemory stands for.
    ASSERT_EQ(EncodeRiffWave(wave, image), kWaveOk);
    EXPECT_EQ(image, Wave8(wave.data));
    // 44 is 12 bytes of RIFF header, 8 + 16 of format chunk and 8 of data chunk header; 301
    // samples and one pad byte bring the file to 346.
    EXPECT_EQ(image.size(), 44u + 301u + 1u);
}

TEST(RiffWave, KeepsTheFormatChunkOfAnOpenedFile)
{
    // An extensible format is used because rebuilding it from type, channels and rate alone could
    // lose its extra 24 bytes; the encoder has to write back the body it was opened with.
    const Bytes fmt = ExtensibleFmt(1, 24, 2, 48000);
    const Bytes file =
        Riff({Chunk("fmt ", fmt), Chunk("LIST", Bytes{'a', 'b'}), Chunk("data", Bytes(60, 9))});
    WaveMemory wave;
    ASSERT_EQ(ParseRiffWave(file, wave), kWaveOk);
    Bytes image;
    ASSERT_EQ(EncodeRiffWave(wave, image), kWaveOk);
    // The format body returns byte for byte, but the LIST chunk is not carried over. The 60 data
    // bytes are ten 6-byte frames, an even length that needs no padding.
    EXPECT_EQ(image, Riff({Chunk("fmt ", fmt), Chunk("data", Bytes(60, 9))}));
}

TEST(RiffWave, WritesAtomicallyAndReportsWhereItCannot)
{
    TempDir dir;
    WaveMemory wave;
    wave.data = Sine(440, 1000);

    // A non-ASCII name, as the user interface hands it over in UTF-8.
    const std::string name = (dir.path() / "").string() + "ch\xC3\xA2teau-\xE2\x99\xAA.wav";
    ASSERT_EQ(WriteRiffWaveFile(PathFromUtf8(name), wave), kWaveOk);
    WaveMemory back;
    ASSERT_EQ(ReadRiffWaveFile(PathFromUtf8(name), back), kWaveOk);
    EXPECT_EQ(back.data, wave.data);
    // Comparing the raw file with an independently built image catches a mistake that the writer
    // and the reader share, which the round trip above would hide.
    EXPECT_EQ(ReadFile(PathFromUtf8(name)), Wave8(wave.data));

    // Saving does not create missing folders: it fails, and the folder is still absent afterwards.
    EXPECT_EQ(WriteRiffWaveFile(dir / "missing" / "a.wav", wave), kWaveErrorSaveFailed);
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    // A folder given as the target is refused when saving, and below also when reading.
    EXPECT_EQ(WriteRiffWaveFile(dir.path(), wave), kWaveErrorSaveFailed);
    EXPECT_EQ(ReadRiffWaveFile(dir / "nothing.wav", back), kWaveErrorFileOpen);
    EXPECT_EQ(ReadRiffWaveFile(dir.path(), back), kWaveErrorFileOpen);
    // Nothing but the saved wave is left in the folder.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++files;
    // The loop counts folders as well as files, so a leftover temporary file from either failed
    // save would raise the number above 1.
    EXPECT_EQ(files, 1);
}

TEST(WaveErrorText, EveryTextIsReadableAndFitsTheBuffer)
{
    for (std::uint32_t code = 0; code <= 40; ++code) {
        const std::string text = WaveErrorText(code);
        EXPECT_FALSE(text.empty()) << code;
        // The limit is in bytes, not characters; 127 leaves room for a terminating NUL in 128.
        EXPECT_LE(text.size(), 127u) << code;
    }
    // A code without a text of its own must still show its number, so that the user has something
    // to report.
    EXPECT_NE(WaveErrorText(9999).find("9999"), std::string::npos);
}

// --- the recording converter -------------------------------------------

// Bytes of a sine of amplitude 0.5 in the given capture format.
Bytes CaptureSine(const CaptureFormat& f, double hz, double seconds)
{
    Bytes out;
    // The cast drops a fraction of a frame; half a second at 48000 Hz gives exactly 24000 frames.
    const auto frames = static_cast<std::size_t>(seconds * f.sampleRate);
    for (std::size_t i = 0; i < frames; ++i) {
        const double v =
            0.5 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / f.sampleRate);
        // Each channel of a frame gets the same value, so mixing down to mono by averaging keeps
        // the amplitude at 0.5.
        for (int c = 0; c < f.channels; ++c) {
            switch (f.type) {
                case SampleType::UInt8:
                    out.push_back(FloatToU8(static_cast<float>(v)));
                    break;
                case SampleType::Int16:
                    // Casting to unsigned keeps the two's complement bits of a negative sample,
                    // which AppendLe then writes low byte first. The 24-bit case works alike, with
                    // the top byte left out by the count of 3.
                    AppendLe(out, static_cast<std::uint16_t>(std::lround(v * 32767)), 2);
                    break;
                case SampleType::Int24:
                    AppendLe(out, static_cast<std::uint32_t>(std::lround(v * 8388607)), 3);
                    break;
                case SampleType::Int32:
                    // With v within 0.5 of zero the product stays near 1073741824 at most, so it
                    // fits even where long has 32 bits.
                    AppendLe(out, static_cast<std::uint32_t>(std::lround(v * 2147483647.0)), 4);
                    break;
                case SampleType::Float32: {
                    const float fv = static_cast<float>(v);
                    std::uint32_t u;
                    // Copies the bit pattern of the float, where a cast would convert its value to
                    // an integer.
                    std::memcpy(&u, &fv, 4);
                    AppendLe(out, u, 4);
                    break;
                }
            }
        }
    }
    return out;
}

// Feeds in uneven pieces, so that frames are split between calls.
Bytes Convert(const CaptureFormat& f, const Bytes& in)
{
    RecordingConverter converter;
    EXPECT_TRUE(converter.Begin(f));
    Bytes out;
    // Piece sizes run 1, 8, 57, 400, 775, 361 and so on. The remainder plus 1 lies between 1 and
    // 1013, so the loop always advances, and the last piece is clipped to what is left.
    for (std::size_t at = 0, piece = 1; at < in.size(); at += piece, piece = piece * 7 % 1013 + 1)
        converter.Feed(in.data() + at, std::min(piece, in.size() - at), out);
    // Flush has to follow the last Feed, as it may still append samples that were held back for
    // the filter.
    converter.Flush(out);
    return out;
}

// Amplitude (in 8-bit steps) of the component at hz, over the samples
// [from, to) of an 8-bit recording.
double Amplitude(const Bytes& s, double hz, std::size_t from, std::size_t to)
{
    // One term of a Fourier transform: each sample, taken relative to the midpoint 128, is
    // multiplied by a unit vector turning at hz. A sine of amplitude A over N samples sums to
    // about A * N / 2, hence the factor 2 / N at the end. The range must not be empty and must lie
    // within s.
    std::complex<double> sum;
    for (std::size_t i = from; i < to; ++i)
        sum += (static_cast<double>(s[i]) - 128.0) *
               std::polar(
                   1.0, -2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRecordSampleRate);
    return 2.0 * std::abs(sum) / static_cast<double>(to - from);
}

TEST(RecordingConverter, MakesEightBitMonoAt11025FromEveryCaptureFormat)
{
    const CaptureFormat formats[] = {
        {SampleType::Int16, 1, 11025}, {SampleType::Float32, 2, 11025},
        {SampleType::Int16, 2, 44100}, {SampleType::Float32, 1, 48000},
        {SampleType::UInt8, 1, 8000},  {SampleType::Int32, 1, 22050},
    };
    for (const CaptureFormat& f : formats) {
        const Bytes out = Convert(f, CaptureSine(f, 440.0, 1.0));
        const std::string where = std::to_string(static_cast<int>(f.type)) + "/" +
                                  std::to_string(f.channels) + "/" + std::to_string(f.sampleRate);
        // An ASSERT, because the measurements below index the output up to sample 10500.
        ASSERT_NEAR(static_cast<double>(out.size()), 11025.0, 1.0) << where;
        // Away from the edges, where the filter meets the stream's ends.
        const double amplitude = Amplitude(out, 440.0, 500, 10500);
        // Amplitude 0.5 of full scale is 0.5 * 128 = 64 steps of an 8-bit sample.
        EXPECT_NEAR(amplitude, 64.0, 1.5) << where;
        // The window of 10000 samples is not a whole number of cycles, so a little of the 440 Hz
        // tone leaks in here. At 26.16 Hz distance, about 23.7 cycles over the window, that is at
        // most 64 / (pi * 23.7), or 0.86.
        EXPECT_LT(Amplitude(out, 466.16, 500, 10500), 1.5)
            << where << ": the next note up is silent";
        // The mean must stay at the midpoint: a rounding bias or a wrong zero level would shift it
        // without changing the amplitudes above.
        double mean = 0;
        for (std::size_t i = 500; i < 10500; ++i) mean += out[i];
        EXPECT_NEAR(mean / 10000.0, 128.0, 0.5) << where;
    }
}

TEST(RecordingConverter, PassesTheRecordingFormatThroughUnchanged)
{
    const Bytes in = Sine(440, 5000);
    // Exact equality: with nothing to convert, neither filtering nor rounding may touch a sample,
    // however the input is split.
    EXPECT_EQ(Convert({SampleType::UInt8, 1, 11025}, in), in);
}

TEST(RecordingConverter, FiltersOutWhatWouldAliasIntoTheAnalysedRange)
{
    // 7 kHz lies above the recording's Nyquist limit of 5512 Hz; unfiltered
    // it would come back as a strong 4025 Hz tone.
    const CaptureFormat f{SampleType::Float32, 1, 48000};
    const Bytes out = Convert(f, CaptureSine(f, 7000.0, 0.5));
    // Half a second is 5512.5 samples, so either neighbour is accepted. The check also guards the
    // window up to 5200 below.
    ASSERT_NEAR(static_cast<double>(out.size()), 5512.0, 1.0);
    // The alias would lie at 11025 - 7000 = 4025 Hz, with up to 64 steps if nothing held it back.
    EXPECT_LT(Amplitude(out, 4025.0, 300, 5200), 1.0);
}

TEST(RecordingConverter, RefusesAFormatWithoutChannelsOrRate)
{
    RecordingConverter converter;
    EXPECT_FALSE(converter.Begin({SampleType::Int16, 0, 44100}));
    EXPECT_FALSE(converter.Begin({SampleType::Int16, 2, 0}));
    Bytes out;
    const Bytes in(100, 3);
    // After a refused Begin, Feed and Flush must still be callable and produce nothing.
    converter.Feed(in.data(), in.size(), out);
    converter.Flush(out);
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace sorvanel
