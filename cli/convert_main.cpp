// The converter's command: the options, then one file or a batch of them.
#include "cli/convert_main.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>

#include "cli/batch.h"
#include "cli/convert_options.h"
#include "cli/live_output.h"
#include "neural/model.h"
#include "platform/midi_port.h"
#include "platform/program_location.h"
#include "platform/utf8_path.h"

namespace sorvanel {

namespace {

int UsageError(ConsoleServices& services, const std::string& reason)
{
    services.Note(std::string(kProgram) + ": " + reason);
    const std::string usage = ConvertUsage();
    for (std::size_t at = 0; at < usage.size();) {
        const std::size_t end = usage.find('\n', at);
        services.Note(usage.substr(at, end - at));
        at = end == std::string_view::npos ? usage.size() : end + 1;
    }
    return kExitUsage;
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

    const bool batch = IsBatch(options);
    const bool stream = options.input == kStandardInput;
    const bool live = options.live != LiveMode::Off || !options.midiOut.empty();
    if ((stream || live) && batch)
        return UsageError(services, "INPUT -, --live and --midi-out take a single input");
    if (live && options.analysis != AnalysisKind::Neural)
        return UsageError(services,
                          "--live and --midi-out need the neural analysis "
                          "(--analysis neural)");
    std::vector<BatchItem> items;
    if (batch && !PlanBatch(options, items, error)) return UsageError(services, error);
    const std::string output =
        options.output.empty() ? DefaultOutputPath(options.input) : options.output;
    if (!batch && SameFile(PathFromUtf8(options.input), PathFromUtf8(output)))
        return UsageError(services, "the output " + output + " would overwrite the input");

    AnalysisSettings settings;
    InitChannelTable(settings);
    std::string problem;
    if (!ApplySettingSteps(options.steps, settings, services, problem)) {
        if (!problem.empty()) services.Note(std::string(kProgram) + ": " + problem);
        return kExitFailed;
    }

    JobSetup setup{options, settings};
    neural::ModelLoad model;
    if (options.analysis == AnalysisKind::Neural) {
        const std::filesystem::path folder = options.modelDir.empty()
                                                 ? neural::DefaultModelDirectory(ExecutablePath())
                                                 : PathFromUtf8(options.modelDir);
        if (folder.empty()) {
            services.Note(std::string(kProgram) + ": no neural model is installed (--model DIR)");
            return kExitFailed;
        }
        model = neural::LoadModelFromDirectory(folder);
        if (!model.Ok()) {
            services.Note(std::string(kProgram) +
                          ": cannot use the neural model: " + model.message);
            return kExitFailed;
        }
        setup.model = &model.model;
    }
    if (batch) {
        const BatchShares shares =
            ShareCores(static_cast<int>(items.size()), Cores(), options.jobs, options.threads);
        return RunBatch(items, setup, shares, services, out);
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
    services.SetProgressBar(!options.quiet);
    const JobResult result =
        ConvertFile(setup, options.input, output, PictureFor(options.picture, output), services);
    services.EndProgress();
    if (port && !liveOutput.PortWorks())
        services.Note(std::string(kProgram) + ": the MIDI port " + options.midiOut +
                      " stopped taking notes");
    ExitStatus status = result.status;
    if ((stream || live) && result.written) {
        // Ctrl-C is how a live stream from a microphone ends: the notes so
        // far are the file, and that is a success.
        const bool stopped = services.Interrupts() > 0;
        if (stopped) status = kExitWritten;
        services.Note(
            std::string(kProgram) + ": " +
            (stopped ? "stopped by Ctrl-C: the notes so far are in " : "the notes are in ") +
            output);
    }
    if (options.report == ReportFormat::Json) {
        WriteText(out, JsonReport(result, {}) + "\n");
    }
    return status;
}

}  // namespace sorvanel
