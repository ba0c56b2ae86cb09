// The converter's path for inputs that are not 8-bit mono waves: any bytes
// go to the route choice and the decoder. A decoded input must come out as
// a wave that the program's own loader reads back sample for sample; a
// refusal must say why.
#include <string>

#include "cli/decode_input.h"
#include "conversion/wave_loader.h"
#include "fuzz/fuzz_support.h"

using namespace sorvanel;
using namespace sorvanel::fuzzing;

namespace {
constexpr std::uint64_t kMaxSamples = 1 << 20;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> in(data, size);
    const InputRoute route = ChooseInputRoute(in);

    if (route == InputRoute::ProgramLoader) {
        // The loader takes it: 8-bit mono PCM as far as the header tells, or
        // damaged in a way the loader reports itself.
        TestServices services;
        WaveHandle wave = LoadWaveBytes(services, in);
        if (wave) {
            FUZZ_CHECK(wave->format.bitsPerSample == 8 && wave->format.channels == 1,
                       "a wave of another format was left to the loader");
            wave.Reset();
        }
        FUZZ_CHECK(services.LiveBlocks() == 0, "loader left memory held");
        return 0;
    }

    DecodedInput decoded;
    std::string problem;
    const int ok = DecodeInput(in, decoded, problem, kMaxSamples);
    if (!ok) {
        FUZZ_CHECK(!problem.empty(), "a refusal without a reason");
        return 0;
    }
    FUZZ_CHECK(decoded.sampleRate > 0, "decoded without a sample rate");
    FUZZ_CHECK(decoded.sourceChannels >= 1, "decoded without channels");
    FUZZ_CHECK(decoded.samples.size() <= kMaxSamples, "more samples than allowed");
    (void)DescribeDecodedInput(decoded);

    // What the converter hands to the loader.
    std::vector<std::uint8_t> wave =
        Wave8HeaderBytes(decoded.sampleRate, static_cast<std::uint32_t>(decoded.samples.size()));
    wave.insert(wave.end(), decoded.samples.begin(), decoded.samples.end());
    if (decoded.samples.size() & 1) wave.push_back(0);
    TestServices services;
    WaveHandle loaded = LoadWaveBytes(services, wave);
    if (decoded.samples.empty()) {
        FUZZ_CHECK(
            !loaded && services.BoxTexts() == std::vector<std::string>{"Memory locking error"},
            "an empty decoded wave: " + Join(services.BoxTexts()));
    } else {
        FUZZ_CHECK(loaded, "the decoded wave does not load: " + Join(services.BoxTexts()));
        FUZZ_CHECK(loaded->format.bitsPerSample == 8 && loaded->format.channels == 1 &&
                       loaded->format.samplesPerSec == decoded.sampleRate,
                   "the decoded wave's header is wrong");
        FUZZ_CHECK(
            loaded->dataSize == decoded.samples.size() &&
                std::equal(decoded.samples.begin(), decoded.samples.end(), loaded->Samples()),
            "the decoded samples do not load back");
        loaded.Reset();
    }
    FUZZ_CHECK(services.LiveBlocks() == 0, "loader left memory held");
    return 0;
}
