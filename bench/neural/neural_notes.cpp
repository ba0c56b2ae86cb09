// Converts a sound file into a MIDI file with the neural analysis alone, as
// `sorvanel-convert --analysis neural` does, adding what tuning the decoder
// needs: each of the decoder's own options on the command line and a dump of
// the activations. The evaluation scripts call it where they would call the
// converter.
//
//   sorvanel-neural-notes [options] IN OUT.mid
//     --filter N --sustain N        the program's settings (default 20, 3)
//     --onset-threshold X --note-threshold X --tolerance N --min-frames N
//     --retrigger N --lead SAMPLES
//                                   the decoder's own options, after those
//     --quantise N --tempo BPM      notes snapped to 1/N beat (default off)
//     --threads N --model DIR
//     --activations FILE            instead of the MIDI file, write every
//                                   frame: its position (int64), then 88
//                                   note and 88 onset activations
//                                   (float32), little-endian
//   sorvanel-neural-notes [decoder options] --decode-activations FILE
//                         --end-position N OUT.mid
//                                   the decoder alone on activations in that
//                                   layout (from another network, say), the
//                                   input ending at sample N at 22,050 Hz
//                                   (default: a frame after the last one)
//   --quiet, --analysis neural and --keys standard are accepted and change
//   nothing: keys are written in standard numbering.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/decode_input.h"
#include "midi/track_recorder.h"
#include "neural/model.h"
#include "neural/transcriber.h"
#include "settings/analysis_settings.h"

namespace {

using namespace sorvanel::neural;

void PutBe(std::string& out, std::uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void PutVarLen(std::string& out, std::uint32_t v)
{
    std::uint8_t bytes[4];
    const int n = sorvanel::EncodeVarLen(v, bytes);
    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
}

// A format 0 file at 480 ticks a beat and 120 beats a minute.
bool WriteMidi(const char* path, const std::vector<NoteEvent>& events)
{
    constexpr std::uint32_t kDivision = 480;
    constexpr double kTicksPerSample = kDivision * 2.0 / kModelSampleRate;
    std::string track;
    PutVarLen(track, 0);
    track += "\xFF\x51\x03";
    PutBe(track, 500000, 3);
    std::uint32_t last = 0;
    for (const NoteEvent& e : events) {
        const auto tick =
            static_cast<std::uint32_t>(static_cast<double>(e.position) * kTicksPerSample + 0.5);
        PutVarLen(track, tick - last);
        last = tick;
        const unsigned char status = e.kind == EventKind::On    ? 0x90
                                     : e.kind == EventKind::Off ? 0x80
                                                                : 0xA0;
        track.push_back(static_cast<char>(status));
        track.push_back(static_cast<char>(e.key));
        track.push_back(static_cast<char>(e.kind == EventKind::Off ? 0 : e.velocity));
    }
    PutVarLen(track, 0);
    track += std::string("\xFF\x2F\x00", 3);
    std::string file = "MThd";
    PutBe(file, 6, 4);
    PutBe(file, 0, 2);
    PutBe(file, 1, 2);
    PutBe(file, kDivision, 2);
    file += "MTrk";
    PutBe(file, static_cast<std::uint32_t>(track.size()), 4);
    file += track;
    std::ofstream out(path, std::ios::binary);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out);
}

// One frame of a dump: its position, then its note and onset activations.
constexpr std::size_t kDumpFrameBytes = sizeof(std::int64_t) + 2 * kKeyCount * sizeof(float);

// Feeds the frames of a dump to the decoder as the network's run would; on a
// malformed dump, says why and gives nothing.
bool DecodeDump(const std::string& path, std::int64_t endPosition, const TranscribeOptions& options,
                std::vector<NoteEvent>& events)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && !in) {
        std::fprintf(stderr, "sorvanel-neural-notes: cannot read %s\n", path.c_str());
        return false;
    }
    if (bytes.size() % kDumpFrameBytes != 0) {
        std::fprintf(stderr, "sorvanel-neural-notes: %s is not whole frames\n", path.c_str());
        return false;
    }
    NoteDecoder decoder(options.decoder);
    std::vector<float> note(kKeyCount), onset(kKeyCount);
    std::int64_t last = -1;
    for (std::size_t at = 0; at < bytes.size(); at += kDumpFrameBytes) {
        std::int64_t position = 0;
        std::memcpy(&position, bytes.data() + at, sizeof position);
        if (position <= last) {
            std::fprintf(stderr, "sorvanel-neural-notes: %s: positions do not rise\n",
                         path.c_str());
            return false;
        }
        last = position;
        std::memcpy(note.data(), bytes.data() + at + sizeof position, kKeyCount * sizeof(float));
        std::memcpy(onset.data(), bytes.data() + at + sizeof position + kKeyCount * sizeof(float),
                    kKeyCount * sizeof(float));
        decoder.Frame(position, note.data(), onset.data(), nullptr);
    }
    if (endPosition < 0) endPosition = last < 0 ? 0 : last + kHopSamples;
    events = decoder.Finish(endPosition);
    if (options.quantise != 0)
        events = QuantiseEvents(events, options.quantise, options.beatsPerMinute);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    int filter = sorvanel::kStartupFilter;
    int sustain = sorvanel::kStartupSustain;
    TranscribeOptions options;
    std::string modelDir;
    std::string activationsPath;
    std::string decodePath;
    std::int64_t endPosition = -1;
    std::vector<std::pair<std::string, std::string>> decoderArgs;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--quiet") continue;
        if ((a == "--analysis" || a == "--keys") && hasValue) {
            ++i;
        } else if (a == "--filter" && hasValue) {
            filter = std::atoi(argv[++i]);
        } else if (a == "--sustain" && hasValue) {
            sustain = std::atoi(argv[++i]);
        } else if (a == "--threads" && hasValue) {
            options.threads = std::atoi(argv[++i]);
        } else if (a == "--quantise" && hasValue) {
            options.quantise = std::atoi(argv[++i]);
        } else if (a == "--tempo" && hasValue) {
            options.beatsPerMinute = std::atoi(argv[++i]);
        } else if (a == "--model" && hasValue) {
            modelDir = argv[++i];
        } else if (a == "--activations" && hasValue) {
            activationsPath = argv[++i];
        } else if (a == "--decode-activations" && hasValue) {
            decodePath = argv[++i];
        } else if (a == "--end-position" && hasValue) {
            endPosition = std::atoll(argv[++i]);
        } else if (a.rfind("--", 0) == 0 && hasValue) {
            decoderArgs.emplace_back(a, argv[++i]);
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.size() != (decodePath.empty() ? 2u : 1u)) {
        std::fprintf(stderr,
                     "usage: sorvanel-neural-notes [options] IN OUT.mid\n"
                     "       sorvanel-neural-notes [options] --decode-activations FILE OUT.mid\n");
        return 2;
    }
    options.decoder = DecoderOptionsFor(filter, sustain);
    for (const auto& [name, value] : decoderArgs) {
        const double v = std::atof(value.c_str());
        DecoderOptions& d = options.decoder;
        if (name == "--onset-threshold")
            d.onsetThreshold = static_cast<float>(v);
        else if (name == "--note-threshold")
            d.noteThreshold = static_cast<float>(v);
        else if (name == "--tolerance")
            d.toleranceFrames = static_cast<int>(v);
        else if (name == "--min-frames")
            d.minimumFrames = static_cast<int>(v);
        else if (name == "--retrigger")
            d.retriggerFrames = static_cast<int>(v);
        else if (name == "--lead")
            d.leadSamples = static_cast<int>(v);
        else {
            std::fprintf(stderr, "sorvanel-neural-notes: unknown option %s\n", name.c_str());
            return 2;
        }
    }
    if (!decodePath.empty()) {
        std::vector<NoteEvent> events;
        if (!DecodeDump(decodePath, endPosition, options, events)) return 1;
        if (!WriteMidi(files[0], events)) {
            std::fprintf(stderr, "sorvanel-neural-notes: cannot write %s\n", files[0]);
            return 1;
        }
        return 0;
    }
    if (modelDir.empty()) modelDir = DefaultModelDirectory(argv[0]).string();
    const ModelLoad load = LoadModelFromDirectory(modelDir);
    if (!load.Ok()) {
        std::fprintf(stderr, "sorvanel-neural-notes: %s\n", load.message.c_str());
        return 1;
    }
    sorvanel::SoundFileSource source;
    if (std::string problem; !source.Open(files[0], problem)) {
        std::fprintf(stderr, "sorvanel-neural-notes: cannot read %s: %s\n", files[0],
                     problem.c_str());
        return 1;
    }
    if (!activationsPath.empty()) {
        // The frames as the decoder sees them, for trying decoders elsewhere.
        class DumpSink final : public FrameSink {
        public:
            explicit DumpSink(const std::string& path) : out(path, std::ios::binary) {}
            void Frame(std::int64_t position, const float* note, const float* onset,
                       const float*) override
            {
                out.write(reinterpret_cast<const char*>(&position), sizeof position);
                out.write(reinterpret_cast<const char*>(note), kKeyCount * sizeof(float));
                out.write(reinterpret_cast<const char*>(onset), kKeyCount * sizeof(float));
            }
            std::ofstream out;
        } dump(activationsPath);
        const Network network(load.model, options.simdLevel);
        NetworkRunOptions run;
        run.threads = options.threads;
        if (!RunNetwork(network, source, run, dump, {}).Ok()) return 1;
        return 0;
    }
    const Transcription t = Transcribe(load.model, source, options, {});
    if (!t.Ok()) {
        std::fprintf(stderr, "sorvanel-neural-notes: %s\n", t.message.c_str());
        return 1;
    }
    if (!WriteMidi(files[1], t.events)) {
        std::fprintf(stderr, "sorvanel-neural-notes: cannot write %s\n", files[1]);
        return 1;
    }
    return 0;
}
