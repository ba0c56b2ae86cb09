#include "cli/convert_main.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>

#include "cli/convert_options.h"
#include "cli/decode_input.h"
#include "engine/conversion_run.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace sorvanel {

namespace {

constexpr const char* kProgram = "sorvanel-convert";

int UsageError(ConsoleServices& services, const std::string& reason)
{
    services.Note(std::string(kProgram) + ": " + reason);
    const std::string_view usage = kConvertUsage;
    for (std::size_t at = 0; at < usage.size();) {
        const std::size_t end = usage.find('\n', at);
        services.Note(usage.substr(at, end - at));
        at = end == std::string_view::npos ? usage.size() : end + 1;
    }
    return kExitUsage;
}

bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec)) return true;
    // The output need not exist yet: compare the spelled-out paths too.
    const auto ca = std::filesystem::weakly_canonical(a, ec);
    if (ec) return false;
    const auto cb = std::filesystem::weakly_canonical(b, ec);
    return !ec && ca == cb;
}

// A fresh, private file in the system's temporary folder, for the decoded
// wave. Empty on failure.
std::filesystem::path MakeScratchWave()
{
    std::error_code ec;
    const auto folder = std::filesystem::temp_directory_path(ec);
    if (ec) return {};
#if !defined(_WIN32)
    std::string pattern = (folder / "sorvanel-convert-XXXXXX.wav").string();
    const int fd = mkstemps(pattern.data(), 4);
    if (fd < 0) return {};
    close(fd);
    return pattern;
#else
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto path = folder / ("sorvanel-convert-" + std::to_string(std::rand()) + ".wav");
        if (!std::filesystem::exists(path, ec)) return path;
    }
    return {};
#endif
}

int ExitStatusOf(bool completed, const ConversionEngine& engine)
{
    if (!completed) return kExitFailed;
    return engine.lastWrite == MidiWriteOutcome::Written ? kExitWritten : kExitNotWritten;
}

}  // namespace

int ConvertMain(const std::vector<std::string>& args, ConsoleServices& services, std::FILE* out)
{
    ConvertOptions options;
    std::string error;
    if (!ParseConvertOptions(args, options, error)) return UsageError(services, error);
    if (options.help) {
        std::fputs(kConvertUsage, out);
        return kExitWritten;
    }
    const std::string output =
        options.output.empty() ? DefaultOutputPath(options.input) : options.output;
    if (SameFile(options.input, output))
        return UsageError(services, "the output " + output + " would overwrite the input");

    AnalysisSettings settings;
    InitChannelTable(settings);
    std::string problem;
    if (!ApplySettingSteps(options.steps, settings, services, problem)) {
        if (!problem.empty()) services.Note(std::string(kProgram) + ": " + problem);
        return kExitFailed;
    }

    NoteStates notes{};
    ConversionEngine engine(settings, notes, services);
    engine.spectrumEngine = options.engine;
    engine.milliForm = options.milliForm;
    const unsigned cores = std::thread::hardware_concurrency();
    engine.threads =
        options.threads > 0 ? options.threads : static_cast<int>(cores > 0 ? cores : 1);
    services.SetProgressBar(!options.quiet);

    std::filesystem::path wavePath = options.input;
    std::filesystem::path scratch;
    if (!options.strict && ChooseInputRoute(wavePath) == InputRoute::Decode) {
        DecodedInput decoded;
        if (DecodeInput(wavePath, decoded, problem)) {
            scratch = MakeScratchWave();
            if (!scratch.empty()) services.RegisterScratchFile(scratch);
            if (scratch.empty() || !WriteWave8File(scratch, decoded)) {
                services.Note(std::string(kProgram) +
                              ": cannot write the decoded wave to the temporary folder");
                services.RemoveScratchFileNow();
                return kExitFailed;
            }
            services.Note(std::string(kProgram) + ": converted " + options.input + " (" +
                          DescribeDecodedInput(decoded) + ") to 8-bit mono");
            wavePath = scratch;
        } else {
            // The program's own loader then says what is wrong with the file.
            services.Note(std::string(kProgram) + ": cannot decode " + options.input + ": " +
                          problem);
        }
    }

    const bool completed = ConversionRun(engine, wavePath, output);
    services.EndProgress();
    if (!scratch.empty()) {
        services.ForgetScratchFile();
        std::error_code ignored;
        std::filesystem::remove(scratch, ignored);
    }
    return ExitStatusOf(completed, engine);
}

}  // namespace sorvanel
