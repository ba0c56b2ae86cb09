// One file through the converter: the input's route to the engine, the run,
// the picture and the outcome.
#include "cli/convert_job.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <system_error>

#include <nlohmann/json.hpp>

#include "cli/decode_input.h"
#include "cli/stream_input.h"
#include "conversion/wave_loader.h"
#include "midi/tempo_map.h"
#include "neural/neural_conversion.h"
#include "platform/utf8_path.h"
#include "spectrum/spectrum_run.h"
#include "tempo/beat_tracker.h"
#include "tempo/onset_envelope.h"

#if defined(SORVANEL_HAS_PICTURE)
#include "picture/analysis_picture.h"
#endif
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace sorvanel {

namespace {

std::size_t StatusRank(ExitStatus status)
{
    const auto at = std::find(kExitStatusesBestFirst.begin(), kExitStatusesBestFirst.end(), status);
    return static_cast<std::size_t>(at - kExitStatusesBestFirst.begin());
}

ExitStatus ExitStatusOf(bool completed, const ConversionState& engine)
{
    if (!completed) return kExitFailed;
    return engine.run.lastWrite == MidiWriteOutcome::Written ? kExitWritten : kExitNotWritten;
}

double DurationOf(const ConversionState& engine)
{
    if (engine.run.sampleRate <= 0) return 0.0;
    return static_cast<double>(engine.run.sampleCount) / engine.run.sampleRate;
}

// The picture of the run, when one was asked for and the run measured
// something to draw.
void WritePicture(const picture::PictureRecord& record, const std::string& input,
                  const std::string& path, int threads, int width, LineServices& services,
                  JobResult& result)
{
#if defined(SORVANEL_HAS_PICTURE)
    if (record.columnCount == 0) {
        services.Note(std::string(kProgram) + ": no picture of " + input +
                      ": the analysis measured nothing to draw");
        return;
    }
    const picture::Outcome drawn =
        picture::WritePictureFile(record, PathFromUtf8(path), threads, width);
    if (!drawn.Ok()) {
        services.Note(std::string(kProgram) + ": " + drawn.message);
        return;
    }
    result.picture = path;
#else
    static_cast<void>(record);
    static_cast<void>(input);
    static_cast<void>(result);
    static_cast<void>(threads);
    static_cast<void>(width);
    services.Note(std::string(kProgram) + ": this build draws no pictures; " + path +
                  " is not written");
#endif
}

// The neural analysis of the standard input's stream, as it comes.
bool RunNeuralStream(const JobSetup& setup, ConversionState& engine,
                     const neural::NeuralRunOptions& run, const std::filesystem::path& outputPath,
                     LineServices& services)
{
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    StreamSoundSource source;
    std::string problem;
    if (!source.Open(fileno(stdin), setup.streamStop, problem)) {
        services.Note(std::string(kProgram) + ": cannot read the standard input: " + problem);
        return false;
    }
    services.Note(std::string(kProgram) + ": reading " + source.Describe() +
                  " from the standard input");
    const bool completed =
        neural::NeuralConversionRun(engine, *setup.network, source, run, outputPath);
    using Ending = StreamSoundSource::Ending;
    switch (source.HowItEnded()) {
        case Ending::CutFrame:
            services.Note(std::string(kProgram) +
                          ": the stream ended inside a sample; its last bytes are left out");
            break;
        case Ending::Header:
            services.Note(std::string(kProgram) +
                          ": the stream goes on past the length its header gives; the rest "
                          "is not read");
            break;
        case Ending::ReadError:
            services.Note(std::string(kProgram) +
                          ": the standard input could not be read to its end");
            break;
        default:
            break;
    }
    return completed;
}

// A reader of plain samples as the beats' parts read them: each from its
// own position on.
class PartReader final : public tempo::SampleReaderAt {
public:
    explicit PartReader(std::unique_ptr<neural::SampleReader> reader) : reader_(std::move(reader))
    {
    }
    std::size_t ReadAt(std::uint64_t from, float* out, std::size_t count) override
    {
        if (from != position_) {
            if (!reader_->Seek(from)) return 0;
            position_ = from;
        }
        std::size_t got = 0;
        for (std::size_t n; got < count && (n = reader_->Read(out + got, count - got)) != 0;)
            got += n;
        position_ += got;
        return got;
    }

private:
    std::unique_ptr<neural::SampleReader> reader_;
    std::uint64_t position_ = 0;
};

// The beats of a sound file, from its spectral flux (for both analyses: the
// network's onsets found them less well); none when it cannot be read or
// memory runs short (the analysis then says why, or keeps the tempo). The
// flux on the conversion's threads: a file of plain samples read in parts at
// once, each part by a reader of its own, any other read as it comes.
tempo::BeatTrack FindBeatsInFile(const std::filesystem::path& path, int threads)
{
    SoundFileSource source;
    std::string problem;
    if (!source.Open(path, problem)) return {};
    if (const std::optional<std::uint64_t> length = source.Length(); length && threads > 1) {
        const auto open = [&source]() -> std::unique_ptr<tempo::SampleReaderAt> {
            std::unique_ptr<neural::SampleReader> reader = source.NewReader();
            if (!reader) return nullptr;
            return std::unique_ptr<tempo::SampleReaderAt>(new (std::nothrow)
                                                              PartReader(std::move(reader)));
        };
        if (std::optional<tempo::BeatTrack> found = tempo::TrackBeatsOfSeekable(
                source.SampleRate(), *length, open, static_cast<unsigned>(threads)))
            return *found;
    }
    return tempo::TrackBeatsOfSound(
        source.SampleRate(),
        [&source](float* to, std::size_t count) { return source.Read(to, count); },
        static_cast<unsigned>(std::max(1, threads)));
}

std::string DescribeBeats(const tempo::BeatTrack& beats)
{
    std::string text = std::to_string(static_cast<int>(std::lround(beats.medianBpm))) + " BPM (" +
                       std::to_string(beats.beats.size()) + " beats";
    if (beats.beatsPerBar != 0) text += ", " + std::to_string(beats.beatsPerBar) + " a bar";
    return text + ")";
}

// libsndfile reads what a cut-short wave holds without a word; the user
// should know that the notes end early.
void WarnOfShortfall(const std::string& input, const std::filesystem::path& inputPath,
                     LineServices& services)
{
    if (const auto shortfall = FindWaveShortfall(inputPath)) {
        services.Note(std::string(kProgram) + ": warning: " + input +
                      " is damaged: " + DescribeShortfall(*shortfall));
    }
}

// The neural analysis of one input: libsndfile's samples at full
// resolution, or with --strict the samples of a wave that the program's own
// loader and format check accept.
bool RunNeural(const JobSetup& setup, ConversionState& engine, const std::string& input,
               const std::filesystem::path& inputPath, const std::filesystem::path& outputPath,
               LineServices& services, tempo::BeatTrack& beats)
{
    neural::NeuralRunOptions run;
    run.quantise = setup.options.quantise;
    run.bends = setup.options.bends;
    run.live = setup.live;
    run.fast = setup.options.live == LiveMode::Fast;
    if (input == kStandardInput) return RunNeuralStream(setup, engine, run, outputPath, services);
    // The beats are found on a thread of their own while the network runs,
    // or here when no thread can be had. (The future of std::async waits for
    // its thread when it goes.)
    std::future<tempo::BeatTrack> pending;
    if (setup.options.tempoAuto) {
        try {
            pending = std::async(std::launch::async, FindBeatsInFile, inputPath, 1);
        } catch (const std::system_error&) {
            beats = FindBeatsInFile(inputPath, 1);
        }
        run.beats = [&pending, &beats]() -> const tempo::BeatTrack* {
            if (pending.valid()) beats = pending.get();
            return &beats;
        };
    }
    if (setup.options.strict) {
        std::vector<float> samples;
        int rate = 0;
        {
            WaveHandle wave = LoadWaveFile(services, inputPath);
            if (!CheckLoadedWave(engine, wave)) return false;
            rate = static_cast<int>(wave->format.samplesPerSec);
            samples.resize(wave->dataSize);
            for (std::uint32_t i = 0; i < wave->dataSize; ++i)
                samples[i] = (static_cast<float>(wave->Samples()[i]) - 128.0f) / 128.0f;
        }
        neural::MemorySampleSource source(samples, rate);
        return neural::NeuralConversionRun(engine, *setup.network, source, run, outputPath);
    }
    WarnOfShortfall(input, inputPath, services);
    SoundFileSource source;
    std::string problem;
    if (!source.Open(inputPath, problem)) {
        services.Note(std::string(kProgram) + ": cannot read " + input + ": " + problem);
        return false;
    }
    return neural::NeuralConversionRun(engine, *setup.network, source, run, outputPath);
}

// The spectrum analysis of one input: a wave the program's own loader
// reads (or, with --strict, any input) as it is, any other decoded to 8-bit
// mono first.
// Bytes held in memory for the program's loader.
class SpanByteSource final : public ByteSource {
public:
    explicit SpanByteSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t Size() const override { return bytes_.size(); }
    std::size_t ReadAt(std::uint64_t offset, void* destination, std::size_t count) override
    {
        if (offset >= bytes_.size()) return 0;
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes_.size() - offset));
        std::memcpy(destination, bytes_.data() + offset, n);
        return n;
    }

private:
    std::span<const std::uint8_t> bytes_;
};

// The spectrum analysis of the standard input: it needs the whole wave, so
// the stream is read to its end first, then converted as the file of the
// same bytes would be.
bool RunSpectrumStream(const JobSetup& setup, ConversionState& engine,
                       const std::filesystem::path& outputPath, LineServices& services)
{
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    std::vector<std::uint8_t> bytes;
    std::string problem;
    if (!ReadWholeStream(fileno(stdin), setup.streamStop, bytes, problem)) {
        services.Note(std::string(kProgram) + ": " + problem);
        return false;
    }
    if (!setup.options.strict && ChooseInputRoute(bytes) == InputRoute::Decode) {
        DecodedInput decoded;
        if (DecodeInput(bytes, decoded, problem)) {
            services.Note(std::string(kProgram) + ": converted the standard input (" +
                          DescribeDecodedInput(decoded) + ") to 8-bit mono");
            DecodedWaveSource wave(decoded);
            return RunSpectrumConversion(engine, wave, outputPath);
        }
        services.Note(std::string(kProgram) + ": cannot decode the standard input: " + problem);
    }
    SpanByteSource wave(bytes);
    return RunSpectrumConversion(engine, wave, outputPath);
}

// A file the spectrum analysis takes decoded (a format its own loader does
// not read, unless --strict leaves that to the loader to refuse).
bool TakesDecodeRoute(const ConvertOptions& options, const std::filesystem::path& path)
{
    return !options.strict && ChooseInputRoute(path) == InputRoute::Decode;
}

// A file of the decode route, decoded before the analysis when the beats
// are wanted: the beats take its samples as they come, and the file is read
// once.
struct DecodedFile {
    bool done = false;  // decoded already (ok or not)
    bool ok = false;
    DecodedInput input;
    std::string problem;
};

bool RunSpectrumInput(const JobSetup& setup, ConversionState& engine, const std::string& input,
                      const std::filesystem::path& inputPath,
                      const std::filesystem::path& outputPath, LineServices& services,
                      DecodedFile& decoded)
{
    const ConvertOptions& options = setup.options;
    if (input == kStandardInput) return RunSpectrumStream(setup, engine, outputPath, services);
    if (TakesDecodeRoute(options, inputPath)) {
        WarnOfShortfall(input, inputPath, services);
        if (!decoded.done) decoded.ok = DecodeInput(inputPath, decoded.input, decoded.problem);
        if (decoded.ok) {
            services.Note(std::string(kProgram) + ": converted " + input + " (" +
                          DescribeDecodedInput(decoded.input) + ") to 8-bit mono");
            DecodedWaveSource wave(decoded.input);
            return RunSpectrumConversion(engine, wave, outputPath);
        }
        // The program's own loader then says what is wrong with the file.
        services.Note(std::string(kProgram) + ": cannot decode " + input + ": " + decoded.problem);
    }
    return RunSpectrumConversion(engine, inputPath, outputPath);
}

// The beats of a file of the decode route, from the samples as it is
// decoded (the same samples FindBeatsInFile reads).
tempo::BeatTrack DecodeFindingBeats(const std::filesystem::path& path, int threads,
                                    DecodedFile& decoded)
{
    // The flux's parts on threads while the decoding goes on.
    const auto fluxThreads = static_cast<unsigned>(std::max(1, threads));
    std::optional<tempo::StreamingFlux> flux;
    bool lost = false;
    const auto mono = [&](const float* samples, std::size_t count) {
        if (lost) return;
        try {
            // The rate is set before the first block.
            if (!flux) flux.emplace(static_cast<int>(decoded.input.sampleRate), fluxThreads);
            flux->Push(samples, count);
        } catch (const std::bad_alloc&) {
            lost = true;  // no beats, as when memory runs short in the tracker
            flux.reset();
        }
    };
    decoded.ok = DecodeInput(path, decoded.input, decoded.problem, mono);
    decoded.done = true;
    if (!flux) return {};
    return tempo::TrackBeatsOfFlux(*flux, fluxThreads);
}

// With the tempo found in the wave, the spectrum's windows (beats by
// design) follow its median tempo and the file's tempo map its beats.
bool RunSpectrum(const JobSetup& setup, ConversionState& engine, const std::string& input,
                 const std::filesystem::path& inputPath, const std::filesystem::path& outputPath,
                 LineServices& services, tempo::BeatTrack& beats)
{
    TempoMap map;
    DecodedFile decoded;
    if (setup.options.tempoAuto && input != kStandardInput) {
        beats = TakesDecodeRoute(setup.options, inputPath)
                    ? DecodeFindingBeats(inputPath, setup.engineThreads, decoded)
                    : FindBeatsInFile(inputPath, setup.engineThreads);
        if (beats.Found()) {
            engine.settings.tempo =
                std::clamp(static_cast<std::int32_t>(std::lround(beats.medianBpm)), 1, 999);
            map = TempoMapFromBeats(beats.beats, beats.beatsPerBar, beats.firstDownbeat);
            engine.recorder.tempoMap = &map;
            services.Note(std::string(kProgram) + ": tempo found in " + input + ": " +
                          DescribeBeats(beats) + "; the analysis' windows follow it");
        } else {
            services.Note(std::string(kProgram) + ": no beat found in " + input +
                          "; the tempo stays " + std::to_string(engine.settings.tempo));
        }
    }
    const bool done =
        RunSpectrumInput(setup, engine, input, inputPath, outputPath, services, decoded);
    engine.recorder.tempoMap = nullptr;
    return done;
}

}  // namespace

ExitStatus WorseStatus(ExitStatus a, ExitStatus b)
{
    return StatusRank(a) >= StatusRank(b) ? a : b;
}

JobResult ConvertFile(const JobSetup& setup, const std::string& input, const std::string& output,
                      const std::string& picturePath, LineServices& services)
{
    const auto start = std::chrono::steady_clock::now();
    JobResult result;
    result.input = input;
    result.output = output;
    const ConvertOptions& options = setup.options;

    AnalysisSettings settings = setup.settings;
    NoteStates notes{};
    ConversionState engine(settings, notes, services);
    engine.choices.spectrumMethod = options.engine;
    engine.choices.threads = setup.engineThreads;
    engine.choices.writeWhenStopped = setup.writeWhenStopped;
    engine.choices.milliForm = options.milliForm;
    engine.choices.tableCache = setup.tables;
    engine.choices.keyOffset = options.keys == KeyNumbering::Standard ? kStandardKeyOffset : 0;
    picture::PictureRecord picture;
    const bool neural = options.analysis == AnalysisKind::Neural;
    if (!picturePath.empty())
        picture.title = (neural ? "Neural analysis of " : "Spectrum analysis of ") + OneLine(input);
    const PictureHandOff handOff(engine, picturePath.empty() ? nullptr : &picture);

    const std::filesystem::path inputPath = PathFromUtf8(input);
    const std::filesystem::path outputPath = PathFromUtf8(output);
    result.tempoAuto = options.tempoAuto && input != kStandardInput;
    const bool completed =
        neural ? RunNeural(setup, engine, input, inputPath, outputPath, services, result.beats)
               : RunSpectrum(setup, engine, input, inputPath, outputPath, services, result.beats);
    if (neural && result.tempoAuto && engine.run.lastWrite != MidiWriteOutcome::NotCalled)
        services.Note(std::string(kProgram) + ": " +
                      (result.beats.Found()
                           ? "tempo found in " + input + ": " + DescribeBeats(result.beats)
                           : "no beat found in " + input + "; the tempo stays " +
                                 std::to_string(settings.tempo)));
    result.durationSeconds = DurationOf(engine);
    result.status = ExitStatusOf(completed, engine);
    result.written = engine.run.lastWrite == MidiWriteOutcome::Written;
    result.counts = engine.run.lastCounts;
    // The beats found, as lines in the picture.
    picture.beatSeconds = result.beats.beats;
    picture.beatsPerBar = result.beats.beatsPerBar;
    picture.firstBarBeat = result.beats.firstDownbeat;
    result.notesLeftOut = engine.run.notesLeftOut;
    result.stoppedWithFile =
        engine.run.stopRequested && engine.run.lastWrite == MidiWriteOutcome::Written;
    if (engine.run.sampleRate > 0)
        result.stoppedAtSeconds =
            static_cast<double>(engine.run.stoppedAtSample) / engine.run.sampleRate;
    if (result.notesLeftOut > 0)
        services.Note(std::string(kProgram) + ": " + NotesLeftOutText(result.notesLeftOut));
    if (!picturePath.empty() && engine.run.lastWrite != MidiWriteOutcome::NotCalled)
        WritePicture(picture, input, picturePath, setup.engineThreads, options.pictureWidth,
                     services, result);
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

std::string NotesLeftOutText(int notes)
{
    return std::to_string(notes) + (notes == 1 ? " note" : " notes") +
           " outside every channel's range " + (notes == 1 ? "was" : "were") + " left out";
}

std::string JsonReport(const JobResult& result, const std::vector<std::string>& messages)
{
    nlohmann::ordered_json channels = nlohmann::ordered_json::array();
    for (int c = 0; c < kChannelCount; ++c) {
        const ChannelCounts& n = result.counts[c];
        if (n.events == 0) continue;
        channels.push_back({{"channel", c}, {"notes", n.notes}, {"events", n.events}});
    }
    nlohmann::ordered_json report = {
        {"input", result.input},
        {"output", result.output},
        {"status", result.status},
        {"messages", messages},
        {"duration", result.durationSeconds},
        {"channels", channels},
    };
    if (result.notesLeftOut > 0) report["notesLeftOut"] = result.notesLeftOut;
    report["seconds"] = result.seconds;
    if (!result.picture.empty()) report["picture"] = result.picture;
    if (result.tempoAuto) {
        nlohmann::ordered_json found = {
            {"bpm",
             result.beats.Found() ? std::round(result.beats.medianBpm * 100.0) / 100.0 : 0.0},
            {"beats", result.beats.beats.size()},
            {"metre", nullptr},
        };
        if (result.beats.beatsPerBar != 0) found["metre"] = result.beats.beatsPerBar;
        report["tempo"] = found;
    }
    // Names that are not UTF-8 are kept, each bad byte replaced.
    return report.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace sorvanel
