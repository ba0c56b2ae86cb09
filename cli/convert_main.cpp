// The converter's command: the options, then one file or a batch of them.
#include "cli/convert_main.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <thread>

#include "cli/batch.h"
#include "cli/convert_options.h"
#include "neural/model.h"
#include "neural/network.h"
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

    const bool batch = IsBatch(options);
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
    std::optional<neural::Network> network;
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
        // The widest instruction set, as every conversion's engine runs.
        network.emplace(model.model, SimdLevel::Best);
        setup.network = &*network;
    }
    if (batch) {
        const BatchShares shares =
            ShareCores(static_cast<int>(items.size()), Cores(), options.jobs, options.threads);
        return RunBatch(items, setup, shares, services, out);
    }

    setup.engineThreads = options.threads > 0 ? options.threads : Cores();
    setup.writeWhenStopped = true;
    services.SetProgressBar(!options.quiet);
    const JobResult result =
        ConvertFile(setup, options.input, output, PictureFor(options.picture, output), services);
    services.EndProgress();
    if (options.report == ReportFormat::Json) {
        WriteText(out, JsonReport(result, {}) + "\n");
    }
    return result.status;
}

}  // namespace sorvanel
