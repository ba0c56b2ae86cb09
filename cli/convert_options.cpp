// The converter's command line: its options, their values and ranges, and
// the settings steps they make.
#include "cli/convert_options.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "platform/utf8_path.h"
#include "settings/setup_file_format.h"

namespace sorvanel {

const char* const kConvertUsage =
    "usage: sorvanel-convert [options] INPUT [OUTPUT]\n"
    "       sorvanel-convert [options] INPUT... [--output-dir DIR]\n"
    "  OUTPUT                 default: INPUT with its extension replaced by .mid\n"
    "  INPUT...               several files or folders (walked for the sound files that the\n"
    "                         converter reads), each converted into its own MIDI file beside\n"
    "                         it or in DIR; two names are INPUT and OUTPUT unless the second\n"
    "                         is a folder or a sound file\n"
    "  --setup FILE           load a 104-byte setup file first\n"
    "  --channel C=FROM-TO:PROG   set channel row C (0..15); the first --channel clears the\n"
    "                         start-up table, so the rows given are the whole table (repeatable)\n"
    "  --filter N   (0..99)   --sustain N (1..19)   --tempo N (1..999)\n"
    "  --timebase N|milli     (milli, or 48..768 in steps of 24)\n"
    "  --milli-form smpte|ticks   how milli timing is written: smpte, the division E7 28\n"
    "                         (default); ticks, 1000 ticks per beat at 1,000,000 us per\n"
    "                         beat, the same times in a form every player reads\n"
    "  --strict               every input goes through the program's own loader and format\n"
    "                         check only, with their messages, as in the desktop program\n"
    "  --quiet                no progress display\n"
    "  --engine reference|fast   how the note spectrum is computed (default fast)\n"
    "  --threads N            threads of the fast engine (default: one per core)\n"
    "  --jobs N               files converted at once, 1..1024 (default: as many as fit the\n"
    "                         cores, sharing them with the threads)\n"
    "  --output-dir DIR       where the MIDI files of several inputs go (made if missing)\n"
    "  --report json          one JSON object per file on the standard output\n"
    "  --picture FILE|png|svg   draw the analysis as PNG or SVG: into FILE, or beside each\n"
    "                         MIDI file with that extension\n"
    "  --keys analysed|standard   the key of a note: analysed (default; 440 Hz is key 57) or\n"
    "                         standard (12 higher: 440 Hz is key 69)\n"
    "  --analysis spectrum|neural   how notes are found: the note spectrum (default) or the\n"
    "                         neural network of basic-pitch (Spotify, Apache-2.0), installed\n"
    "                         with the program\n"
    "  --model DIR            the neural network's folder (default: the installed one)\n"
    "  --quantise N           neural note starts and ends snapped to 1/N beat at the tempo,\n"
    "                         1..16 (default 0: off)\n"
    "  INPUT -                a sound stream from the standard input, as parec or arecord write\n"
    "                         it (OUTPUT default: live.mid); neural analysis only\n"
    "  --live exact|fast      each note as soon as it is found: a line on a terminal, and to\n"
    "                         --midi-out; exact: the same notes as the file, fast: sooner\n"
    "  --midi-out PORT|list   send the live notes to a MIDI port (its name or number), or\n"
    "                         list the ports\n"
    "  --help                 this text\n"
    "exit status: 0 written, 1 failed or stopped, 2 bad usage, 3 completed but no file written;\n"
    "of several files, the worst: 2, then 1, then 3, then 0\n";

namespace {

// A whole decimal number, optionally signed, nothing else around it.
std::optional<long long> Number(std::string_view text)
{
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    long long value = 0;
    const char* end = digits.data() + digits.size();
    auto [at, ec] = std::from_chars(digits.data(), end, value);
    if (ec != std::errc() || at != end) return std::nullopt;
    return value;
}

std::optional<std::int32_t> InRange(std::string_view text, long long low, long long high)
{
    const auto value = Number(text);
    if (!value || *value < low || *value > high) return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

// "C=FROM-TO:PROG".
bool ParseChannel(std::string_view text, SettingStep& step)
{
    const auto eq = text.find('=');
    const auto dash = text.find('-', eq == std::string_view::npos ? 0 : eq + 1);
    const auto colon = text.find(':', dash == std::string_view::npos ? 0 : dash + 1);
    if (eq == std::string_view::npos || dash == std::string_view::npos ||
        colon == std::string_view::npos)
        return false;
    const auto channel = InRange(text.substr(0, eq), 0, kChannelCount - 1);
    const auto from = InRange(text.substr(eq + 1, dash - eq - 1), 0, 127);
    const auto to = InRange(text.substr(dash + 1, colon - dash - 1), 0, 127);
    const auto program = InRange(text.substr(colon + 1), 0, 127);
    if (!channel || !from || !to || !program) return false;
    step.kind = SettingStep::Kind::Channel;
    step.channel = *channel;
    step.row = ChannelRange{*from, *to, *program};
    return true;
}

// The options other than the settings' that take a value.
bool TakesValue(std::string_view name)
{
    constexpr std::string_view kValueOptions[] = {
        "--engine", "--threads",  "--jobs",  "--output-dir", "--report",     "--picture",
        "--keys",   "--analysis", "--model", "--quantise",   "--milli-form", "--live",
        "--midi-out",
    };
    return std::find(std::begin(kValueOptions), std::end(kValueOptions), name) !=
           std::end(kValueOptions);
}

bool IsSettingsOption(std::string_view name)
{
    return name == "--setup" || name == "--channel" || name == "--filter" || name == "--sustain" ||
           name == "--tempo" || name == "--timebase";
}

std::string Lowercase(std::string_view text)
{
    std::string lower;
    for (const char c : text)
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return lower;
}

// "png", "svg", or a name ending in .png or .svg, in any case.
bool IsPictureName(std::string_view text)
{
    if (!BesidePictureExtension(text).empty()) return true;
    const std::string lower = Lowercase(text);
    return lower.size() > 4 && (lower.ends_with(".png") || lower.ends_with(".svg"));
}

std::optional<std::int32_t> ParseTimeBase(std::string_view text)
{
    if (text == "milli") return 0;
    const auto value = InRange(text, 48, 768);
    if (!value || *value % 24 != 0) return std::nullopt;
    return value;
}

bool ParseArguments(const std::vector<std::string>& args, ConvertOptions& options,
                    std::string& error)
{
    options = ConvertOptions{};
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> attached;
        if (const auto eq = arg.find('='); eq != std::string::npos && arg.starts_with("--")) {
            name = arg.substr(0, eq);
            attached = arg.substr(eq + 1);
        }
        auto flag = [&](bool& field) {
            if (attached) {
                error = name + " takes no value";
                return false;
            }
            field = true;
            return true;
        };
        if (name == "--help" || name == "-h") {
            if (!flag(options.help)) return false;
            continue;
        }
        if (name == "--strict") {
            if (!flag(options.strict)) return false;
            continue;
        }
        if (name == "--quiet") {
            if (!flag(options.quiet)) return false;
            continue;
        }

        const bool takesValue = IsSettingsOption(name) || TakesValue(name);
        if (!takesValue) {
            error = "unknown option " + name;
            return false;
        }
        std::string value;
        if (attached) {
            value = *attached;
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            error = name + " needs a value";
            return false;
        }

        SettingStep step;
        bool good = true;
        std::string range;
        if (name == "--setup") {
            good = !value.empty();
            step.kind = SettingStep::Kind::Setup;
            step.path = value;
            range = "a file name";
        } else if (name == "--channel") {
            good = ParseChannel(value, step);
            range = "C=FROM-TO:PROG with C in 0..15 and FROM, TO, PROG in 0..127";
        } else if (name == "--filter" || name == "--sustain" || name == "--tempo") {
            const long long low = name == "--filter"    ? kFilterMin
                                  : name == "--sustain" ? kSustainMin
                                                        : 1;
            const long long high = name == "--filter"    ? kFilterMax
                                   : name == "--sustain" ? kSustainMax
                                                         : 999;
            const auto number = InRange(value, low, high);
            good = number.has_value();
            step.kind = name == "--filter"    ? SettingStep::Kind::Filter
                        : name == "--sustain" ? SettingStep::Kind::Sustain
                                              : SettingStep::Kind::Tempo;
            step.value = number.value_or(0);
            range = std::to_string(low) + ".." + std::to_string(high);
        } else if (name == "--timebase") {
            const auto number = ParseTimeBase(value);
            good = number.has_value();
            step.kind = SettingStep::Kind::TimeBase;
            step.value = number.value_or(0);
            range = "milli, or 48..768 in steps of 24";
        } else if (name == "--engine") {
            good = value == "reference" || value == "fast";
            options.engine =
                value == "reference" ? SpectrumMethod::Reference : SpectrumMethod::Fast;
            range = "reference or fast";
        } else if (name == "--milli-form") {
            good = value == "smpte" || value == "ticks";
            options.milliForm = value == "ticks" ? MilliForm::Ticks : MilliForm::Smpte;
            range = "smpte or ticks";
        } else if (name == "--threads" || name == "--jobs") {
            // A bound keeps a typing slip from asking for a million threads.
            const auto number = InRange(value, 1, 1024);
            good = number.has_value();
            (name == "--threads" ? options.threads : options.jobs) = number.value_or(0);
            range = "1..1024";
        } else if (name == "--output-dir") {
            good = !value.empty();
            options.outputDir = value;
            range = "a folder";
        } else if (name == "--report") {
            good = value == "json";
            options.report = ReportFormat::Json;
            range = "json";
        } else if (name == "--analysis") {
            good = value == "spectrum" || value == "neural";
            options.analysis = value == "neural" ? AnalysisKind::Neural : AnalysisKind::Spectrum;
            range = "spectrum or neural";
        } else if (name == "--model") {
            good = !value.empty();
            options.modelDir = value;
            range = "a folder";
        } else if (name == "--quantise") {
            const auto number = InRange(value, 0, 16);
            good = number.has_value();
            options.quantise = number.value_or(0);
            range = "0..16";
        } else if (name == "--live") {
            good = value == "exact" || value == "fast";
            options.live = value == "fast" ? LiveMode::Fast : LiveMode::Exact;
            range = "exact or fast";
        } else if (name == "--midi-out") {
            good = !value.empty();
            options.midiOut = value;
            range = "a port's name or number, or list";
        } else if (name == "--keys") {
            good = value == "analysed" || value == "standard";
            options.keys = value == "standard" ? KeyNumbering::Standard : KeyNumbering::Analysed;
            range = "analysed or standard";
        } else {  // --picture
            good = IsPictureName(value);
            options.picture = value;
            range = "png, svg, or a file name ending in .png or .svg";
        }
        if (!good) {
            error = "bad value '" + value + "' for " + name + " (" + range + ")";
            return false;
        }
        if (IsSettingsOption(name)) options.steps.push_back(step);
    }

    if (options.help || options.midiOut == "list") return true;
    if (files.empty()) {
        error = "no INPUT given";
        return false;
    }
    for (const std::string& file : files) {
        if (file.empty()) {
            error = "empty file name";
            return false;
        }
    }
    options.names = files;
    options.input = files[0];
    if (files.size() == 2) options.output = files[1];
    return true;
}

}  // namespace

// The reason quotes what was typed; a control character in it is shown as
// \xNN, so that the reason stays one line and cannot drive the terminal.
bool ParseConvertOptions(const std::vector<std::string>& args, ConvertOptions& options,
                         std::string& error)
{
    const bool ok = ParseArguments(args, options, error);
    if (!ok) {
        std::string shown;
        for (const char c : error) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7F) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02X", u);
                shown += hex;
            } else {
                shown += c;
            }
        }
        error = shown;
    }
    return ok;
}

std::string WithExtension(const std::string& utf8, std::string_view extension)
{
    std::filesystem::path path = PathFromUtf8(utf8);
    path.replace_extension(PathFromUtf8(extension));
    return Utf8FromPath(path);
}

std::string DefaultOutputPath(const std::string& input)
{
    if (input == kStandardInput) return "live.mid";
    return WithExtension(input, ".mid");
}

std::string_view BesidePictureExtension(std::string_view picture)
{
    const std::string lower = Lowercase(picture);
    if (lower == "png") return ".png";
    if (lower == "svg") return ".svg";
    return {};
}

bool ApplySettingSteps(const std::vector<SettingStep>& steps, AnalysisSettings& settings,
                       EngineServices& services, std::string& problem)
{
    bool tableCleared = false;
    for (const SettingStep& step : steps) {
        switch (step.kind) {
            case SettingStep::Kind::Setup: {
                // Opened for reading only: a read-only setup file loads.
                std::FILE* file = OpenFileStream(PathFromUtf8(step.path), "rb");
                std::uint8_t bytes[kSetupFileBytes];
                std::size_t got = 0;
                bool readFailed = file == nullptr;
                if (file) {
                    got = std::fread(bytes, 1, sizeof bytes, file);
                    readFailed = std::ferror(file) != 0;  // a folder, an I/O error
                    std::fclose(file);
                }
                if (readFailed) {
                    ShowFileError(services, step.path);
                    return false;
                }
                if (!ApplySetupFileBytes(settings, std::span<const std::uint8_t>(bytes, got))) {
                    problem = step.path + ": not a setup file (" + std::to_string(got) +
                              " bytes; a setup file has " + std::to_string(kSetupFileBytes) + ")";
                    return false;
                }
                break;
            }
            case SettingStep::Kind::Channel:
                if (!tableCleared) {
                    for (ChannelRange& row : settings.channels) row = ChannelRange{-1, -1, -1};
                    tableCleared = true;
                }
                settings.channels[static_cast<std::size_t>(step.channel)] = step.row;
                break;
            case SettingStep::Kind::Filter:
                settings.filter = step.value;
                break;
            case SettingStep::Kind::Sustain:
                settings.sustain = step.value;
                break;
            case SettingStep::Kind::Tempo:
                settings.tempo = step.value;
                break;
            case SettingStep::Kind::TimeBase:
                settings.timeBase = step.value;
                break;
        }
    }
    NormaliseSettings(settings);
    return true;
}

}  // namespace sorvanel
