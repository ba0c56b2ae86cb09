// The converter's command: the options, then one file or a batch of them.
#include "cli/convert_main.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "cli/batch.h"
#include "cli/convert_options.h"
#include "cli/live_output.h"
#include "neural/model.h"
#include "neural/network.h"
#include "platform/midi_port.h"
#include "platform/program_location.h"
#include "platform/utf8_path.h"
#include "resources/version_record.h"

namespace sorvanel {

namespace {

// The reason first, then where the whole usage is (the usage itself would
// bury the reason).
int UsageError(ConsoleServices& services, const std::string& reason)
{
    services.Note(std::string(kProgram) + ": " + reason);
    services.Note("Try 'sorvanel-convert --help'");
    return kExitUsage;
}

// The services of a single conversion: everything goes to the console, and
// the lines are kept for its report, as a batch's job keeps them.
class KeptLinesServices final : public LineServices {
public:
    explicit KeptLinesServices(ConsoleServices& console) : console_(console) {}

    const std::vector<std::string>& Lines() const { return lines_; }

    void Note(std::string_view line) override
    {
        lines_.push_back(OneLine(line));
        console_.Note(line);
    }
    void ShowMessageBox(std::string_view text, std::string_view caption, MessageIcon icon) override
    {
        lines_.push_back(OneLine(text));
        console_.ShowMessageBox(text, caption, icon);
    }
    bool AskOkCancel(std::string_view text, std::string_view caption) override
    {
        lines_.push_back(OneLine(text));
        return console_.AskOkCancel(text, caption);
    }
    void Beep() override { console_.Beep(); }
    void ShowProgress(std::int64_t count) override { console_.ShowProgress(count); }
    StopInput TakeStopButtonInput() override { return console_.TakeStopButtonInput(); }
    void PassOnStopButtonInput() override { console_.PassOnStopButtonInput(); }
    void SetCursorShape(CursorShape shape) override { console_.SetCursorShape(shape); }

private:
    ConsoleServices& console_;
    std::vector<std::string> lines_;
};

// "in.wav -> in.mid: 12 notes on 2 channels".
std::string WrittenLine(const JobResult& result)
{
    int notes = 0;
    int channels = 0;
    for (const ChannelCounts& c : result.counts) {
        notes += c.notes;
        if (c.notes > 0) ++channels;
    }
    return std::string(kProgram) + ": " + result.input + " -> " + result.output + ": " +
           std::to_string(notes) + (notes == 1 ? " note" : " notes") + " on " +
           std::to_string(channels) + (channels == 1 ? " channel" : " channels");
}

int Cores()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? static_cast<int>(cores) : 1;
}

// The picture of a single input: its own name, or png/svg beside the MIDI
// file.
std::string PictureFor(const std::string& picture, const std::string& output)
{
    const std::string_view extension = BesidePictureExtension(picture);
    return extension.empty() ? picture : WithExtension(output, extension);
}

int ListPorts(ConsoleServices& services, std::FILE* out)
{
    const MidiPortList ports = ListMidiOutputPorts();
    if (!ports.problem.empty()) {
        services.Note(std::string(kProgram) + ": no MIDI ports: " + ports.problem);
        return kExitFailed;
    }
    if (ports.names.empty())
        services.Note(std::string(kProgram) + ": there is no MIDI output port");
    for (std::size_t i = 0; i < ports.names.size(); ++i)
        WriteText(out, std::to_string(i) + ": " + ports.names[i] + "\n");
    return kExitWritten;
}

// "Stopped: wrote the notes up to 5:28 into out.mid".
std::string StoppedLine(const JobResult& result)
{
    const auto seconds = static_cast<long long>(result.stoppedAtSeconds);
    char time[48];
    std::snprintf(time, sizeof time, "%lld:%02lld", seconds / 60, seconds % 60);
    return "Stopped: wrote the notes up to " + std::string(time) + " into " + result.output;
}

}  // namespace

int ConvertMain(const std::vector<std::string>& args, ConsoleServices& services, std::FILE* out)
{
    ConvertOptions options;
    std::string error;
    if (!ParseConvertOptions(args, options, error)) return UsageError(services, error);
    if (options.help) {
        std::fputs(ConvertUsage().c_str(), out);
        return kExitWritten;
    }
    if (options.midiOut == "list") return ListPorts(services, out);
    if (options.version) {
        WriteText(out, std::string(kProgram) + " (" + std::string(kVersionRecord.productName) +
                           ") " + std::string(kVersionRecord.fileVersionText) + "\n");
        return kExitWritten;
    }

    const bool batch = IsBatch(options);
    const bool stream = options.input == kStandardInput;
    const bool live = options.live != LiveMode::Off || !options.midiOut.empty();
    if ((stream || live) && batch)
        return UsageError(services, "INPUT -, --live and --midi-out take a single input");
    if (live && options.analysis != AnalysisKind::Neural)
        return UsageError(services,
                          "--live and --midi-out need the neural analysis "
                          "(--analysis neural)");
    BatchPlan plan;
    if (batch) {
        plan = PlanBatch(options);
        if (!plan.Ok()) {
            if (plan.problemStatus == kExitUsage) return UsageError(services, plan.problem);
            services.Note(std::string(kProgram) + ": " + plan.problem);
            return plan.problemStatus;
        }
    }
    const std::string output =
        options.output.empty() ? DefaultOutputPath(options.input) : options.output;
    if (!batch && SameFile(PathFromUtf8(options.input), PathFromUtf8(output)))
        return UsageError(services, "the output " + output + " would overwrite the input");

    // The lines of a single conversion are kept for its report.
    KeptLinesServices kept(services);
    AnalysisSettings settings;
    InitChannelTable(settings);
    std::string problem;
    if (!ApplySettingSteps(options.steps, settings, services, problem)) {
        if (!problem.empty()) services.Note(std::string(kProgram) + ": " + problem);
        return kExitFailed;
    }
    // The start-up table suits the spectrum's notes; the network finds
    // notes on either side of it, which a user who chose no table of their
    // own wants written.
    const bool ownTable =
        std::any_of(options.steps.begin(), options.steps.end(), [](const auto& step) {
            return step.kind == SettingStep::Kind::Setup || step.kind == SettingStep::Kind::Channel;
        });
    if (options.analysis == AnalysisKind::Neural && !ownTable) OpenChannelTableEnds(settings);

    JobSetup setup{options, settings};
    neural::ModelLoad model;
    std::optional<neural::Network> network;
    if (options.analysis == AnalysisKind::Neural) {
        // A folder given wins over a model's name, so that any folder can be
        // named; a name looks where the installed models are.
        std::error_code modelError;
        const std::filesystem::path given = PathFromUtf8(options.modelDir);
        const bool byName =
            options.modelDir.empty() || (neural::IsModelName(options.modelDir) &&
                                         !std::filesystem::is_directory(given, modelError));
        const std::string_view name = options.modelDir.empty() ? neural::kDefaultModelName
                                                               : std::string_view(options.modelDir);
        const std::filesystem::path folder =
            byName ? neural::NamedModelDirectory(ExecutablePath(), name) : given;
        if (byName && !std::filesystem::is_regular_file(folder / "model.json", modelError)) {
            std::string places;
            for (const std::filesystem::path& place :
                 neural::ModelDirectoryCandidates(ExecutablePath(), name))
                places += (places.empty() ? "" : ", ") + Utf8FromPath(place);
            services.Note(std::string(kProgram) +
                          (options.modelDir.empty()
                               ? std::string(": no neural model is installed")
                               : ": the neural model " + options.modelDir + " is not installed") +
                          " (looked in " + places + "; --model DIR names one)");
            return kExitFailed;
        }
        model = neural::LoadModelFromDirectory(folder);
        if (!model.Ok()) {
            services.Note(std::string(kProgram) +
                          ": cannot use the neural model: " + model.message);
            return kExitFailed;
        }
        setup.model = &model.model;
        // The widest instruction set, as every conversion's engine runs.
        network.emplace(model.model, SimdLevel::Best);
        setup.network = &*network;
    } else if (!options.modelDir.empty()) {
        kept.Note(std::string(kProgram) +
                  ": --model is ignored: only the neural analysis (--analysis neural) uses a "
                  "model");
    }
    if (options.analysis != AnalysisKind::Neural && options.bends != neural::BendMode::Off)
        kept.Note(std::string(kProgram) +
                  ": --bends is ignored: only the neural analysis (--analysis neural) finds "
                  "pitch bends");
    if (batch) {
        const BatchShares shares =
            ShareCores(static_cast<int>(plan.items.size()), Cores(), options.jobs, options.threads);
        return RunBatch(plan.items, setup, shares, services, out, plan.leftOut);
    }

    setup.engineThreads = options.threads > 0 ? options.threads : Cores();
    setup.writeWhenStopped = true;
    std::unique_ptr<MidiOutputPort> port;
    if (!options.midiOut.empty()) {
        port = OpenMidiOutputPort(options.midiOut, problem);
        if (!port) {
            services.Note(std::string(kProgram) + ": cannot open the MIDI port " + options.midiOut +
                          ": " + problem);
            return kExitFailed;
        }
    }
    // The note lines only where someone reads them as they come.
    LiveOutput liveOutput(settings, live && IsTerminal(out) ? out : nullptr, port.get());
    if (live) setup.live = &liveOutput;
    if (stream) setup.streamStop = [&services] { return services.Interrupts() > 0; };
    JobResult result;
    // A name that is not there is said as the batch says it, before any
    // loader could speak of files the user never made.
    std::error_code ec;
    if (!stream && !std::filesystem::exists(PathFromUtf8(options.input), ec)) {
        result.input = options.input;
        result.output = output;
        result.status = kExitFailed;
        kept.Note(std::string(kProgram) + ": no such file or folder: " + options.input);
    } else {
        services.SetProgressBar(!options.quiet);
        result =
            ConvertFile(setup, options.input, output, PictureFor(options.picture, output), kept);
        services.EndProgress();
        if (port && !liveOutput.PortWorks())
            kept.Note(std::string(kProgram) + ": the MIDI port " + options.midiOut +
                      " stopped taking notes");
        // A live run says where its notes went below, in its own words.
        if (!stream && !live) {
            if (result.status == kExitWritten && !options.quiet) services.Note(WrittenLine(result));
            if (result.stoppedWithFile) kept.Note(StoppedLine(result));
        }
    }
    ExitStatus status = result.status;
    if ((stream || live) && result.written) {
        // Ctrl-C is how a live stream from a microphone ends: the notes so
        // far are the file, and that is a success.
        const bool stopped = services.Interrupts() > 0;
        if (stopped) status = kExitWritten;
        kept.Note(std::string(kProgram) + ": " +
                  (stopped ? "stopped by Ctrl-C: the notes so far are in " : "the notes are in ") +
                  output);
    }
    if (options.report == ReportFormat::Json) {
        WriteText(out, JsonReport(result, kept.Lines()) + "\n");
    }
    return status;
}

}  // namespace sorvanel
