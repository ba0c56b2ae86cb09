// Any bytes as a wave file. The loader either returns a record whose
// samples are the bytes of a "data" chunk of the input, or nothing after
// exactly one of its messages; memory and file reads give the same outcome;
// nothing stays allocated.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <span>
#include <string>

#include "conversion/wave_loader.h"
#include "fuzz/fuzz_support.h"

using namespace sorvanel;
using namespace sorvanel::fuzzing;

namespace {

const std::set<std::string> kLoaderMessages = {
    "Can't allocate memory", "Error opening file",       "Error descending file",
    "Error reading file",    "Error int file structure", "Memory allocation error",
    "Memory locking error"};

std::uint32_t Le32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// The record's samples must be the body of some "data" chunk of the input
// whose declared size is dataSize, and its format the start of a "fmt " body.
bool CameFromInput(const WaveData& wave, std::span<const std::uint8_t> in)
{
    bool dataFound = false;
    for (std::size_t at = 0; !dataFound && at + 8 <= in.size(); ++at) {
        if (std::memcmp(&in[at], "data", 4) != 0 || Le32(&in[at + 4]) != wave.dataSize) continue;
        if (in.size() - (at + 8) < wave.dataSize) continue;
        dataFound = std::memcmp(&in[at + 8], wave.Samples(), wave.dataSize) == 0;
    }
    bool fmtFound = false;
    for (std::size_t at = 0; !fmtFound && at + 10 <= in.size(); ++at) {
        if (std::memcmp(&in[at], "fmt ", 4) != 0) continue;
        std::uint8_t raw[16] = {};
        const std::size_t size = Le32(&in[at + 4]);
        const std::size_t n = std::min<std::size_t>({size, 16, in.size() - (at + 8)});
        std::memcpy(raw, &in[at + 8], n);
        fmtFound = wave.format.formatTag == (raw[0] | (raw[1] << 8)) &&
                   wave.format.channels == (raw[2] | (raw[3] << 8)) &&
                   wave.format.samplesPerSec == Le32(raw + 4) &&
                   wave.format.avgBytesPerSec == Le32(raw + 8) &&
                   wave.format.blockAlign == (raw[12] | (raw[13] << 8)) &&
                   wave.format.bitsPerSample == (raw[14] | (raw[15] << 8));
    }
    return dataFound && fmtFound;
}

struct Outcome {
    bool loaded = false;
    std::vector<std::string> boxes;
    WaveFormat format;
    std::vector<std::uint8_t> samples;
    bool askedForSamples = false;
};

// Loads, checks the invariants of one load, and releases.
template <typename Load>
Outcome LoadAndCheck(TestServices& services, std::span<const std::uint8_t> in, Load load)
{
    Outcome out;
    WaveHandle wave = load(services);
    out.boxes = services.BoxTexts();
    out.askedForSamples = services.requestsByKind[MemoryKind::WaveSamples] != 0;
    if (!wave) {
        FUZZ_CHECK(out.boxes.size() == 1, "a failed load shows one message: " + Join(out.boxes));
        FUZZ_CHECK(kLoaderMessages.count(out.boxes[0]) == 1, "unknown message " + out.boxes[0]);
        FUZZ_CHECK(services.LiveBlocks() == 0, "a failed load leaves memory held");
        return out;
    }
    FUZZ_CHECK(out.boxes.empty(), "a successful load shows " + Join(out.boxes));
    FUZZ_CHECK(wave->format.formatTag == 1, "a non-PCM wave was loaded");
    FUZZ_CHECK(wave->dataSize > 0 && wave->Samples(), "loaded wave without samples");
    FUZZ_CHECK(wave->dataSize <= in.size(), "more samples than input bytes");
    FUZZ_CHECK(services.LiveBlocks() == 2, "a loaded wave holds other than two blocks");
    // Every sample must be readable (the sanitizer sees any overrun).
    out.samples.assign(wave->Samples(), wave->Samples() + wave->dataSize);
    FUZZ_CHECK(CameFromInput(*wave, in), "samples or format not from the input");
    out.loaded = true;
    out.format = wave->format;
    wave.Reset();
    FUZZ_CHECK(services.LiveBlocks() == 0, "released wave leaves memory held");
    return out;
}

bool SameFormat(const WaveFormat& a, const WaveFormat& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> in(data, size);
    auto fromBytes = [&](TestServices& s) { return LoadWaveBytes(s, in); };

    TestServices plain;
    const Outcome base = LoadAndCheck(plain, in, fromBytes);

    // The same bytes read as a file give the same result.
    const int fd = memfd_create("wave", 0);
    if (fd >= 0) {
        std::size_t written = 0;
        while (written < size) {
            const ssize_t n = write(fd, data + written, size - written);
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        if (written == size) {
            const std::string path = "/proc/self/fd/" + std::to_string(fd);
            TestServices fileServices;
            const Outcome viaFile = LoadAndCheck(
                fileServices, in, [&](TestServices& s) { return LoadWaveFile(s, path); });
            FUZZ_CHECK(
                viaFile.boxes == base.boxes,
                "file and memory loads differ: " + Join(viaFile.boxes) + " / " + Join(base.boxes));
            FUZZ_CHECK(viaFile.loaded == base.loaded && viaFile.samples == base.samples &&
                           (!base.loaded || SameFormat(viaFile.format, base.format)),
                       "file and memory loads give different waves");
        }
        close(fd);
    }

    // The record's request failing comes before anything is read.
    {
        TestServices s;
        s.failRequestNumber = 1;
        const Outcome o = LoadAndCheck(s, in, fromBytes);
        FUZZ_CHECK(!o.loaded && o.boxes == std::vector<std::string>{"Can't allocate memory"},
                   "failed record request gives " + Join(o.boxes));
    }
    // Once the loader asks for the samples, their failure has its own message,
    // and so has a block that cannot be locked.
    if (base.askedForSamples) {
        TestServices s;
        s.failKinds = {MemoryKind::WaveSamples};
        const Outcome o = LoadAndCheck(s, in, fromBytes);
        FUZZ_CHECK(!o.loaded && o.boxes == std::vector<std::string>{"Memory allocation error"},
                   "failed sample request gives " + Join(o.boxes));
        TestServices l;
        l.failLockKinds = {MemoryKind::WaveSamples};
        const Outcome p = LoadAndCheck(l, in, fromBytes);
        FUZZ_CHECK(!p.loaded && p.boxes == std::vector<std::string>{"Memory locking error"},
                   "failed sample lock gives " + Join(p.boxes));
    }

    // The format check accepts exactly the 8-bit mono waves with a window of
    // at least one sample, and never changes the run's values on refusal.
    if (base.loaded) {
        AnalysisSettings settings;
        InitChannelTable(settings);
        NoteStates notes{};
        TestServices s;
        ConversionState engine(settings, notes, s);
        engine.run.sampleRate = -7;
        engine.run.windowLength = -7;
        WaveData wave;
        wave.format = base.format;
        const std::int64_t rate = static_cast<std::int32_t>(base.format.samplesPerSec);
        const std::int64_t expected = rate * 60 / settings.tempo;
        const bool acceptable =
            base.format.bitsPerSample == 8 && base.format.channels == 1 && expected >= 1;
        const int accepted = CheckWaveFormat(engine, wave);
        FUZZ_CHECK(accepted == (acceptable ? 1 : 0), "format check disagrees");
        if (accepted)
            FUZZ_CHECK(engine.run.windowLength == expected && engine.run.sampleRate == rate,
                       "format check sets the wrong window");
        else
            FUZZ_CHECK(engine.run.windowLength == -7 && engine.run.sampleRate == -7,
                       "a refusal changed the run's values");
        FUZZ_CHECK(s.events.empty(), "the format check showed something");
    }
    return 0;
}
