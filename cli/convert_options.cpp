// The converter's command line: its options, their values and ranges, and
// the settings steps they make.
#include "cli/convert_options.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>

#include "platform/utf8_path.h"
#include "settings/setup_file_format.h"

namespace sorvanel {

namespace {

// A whole decimal number, optionally signed, nothing else around it.
std::optional<long long> Number(std::string_view text)
{
    // front() needs at least one character, so empty text is turned away first. This is also what
    // refuses an empty piece of a --channel value.
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    // std::from_chars reads a leading minus but not a leading plus, so the plus is dropped by
    // hand: "+5" is read as 5. A lone "+" leaves no digits, which from_chars reports as an error.
    if (digits.front() == '+') digits.remove_prefix(1);
    long long value = 0;
    const char* end = digits.data() + digits.size();
    auto [at, ec] = std::from_chars(digits.data(), end, value);
    // Both tests are needed. "12x" converts without an error but stops at the x, short of the end;
    // a number too large for long long reaches the end but sets ec, so it is refused instead of
    // wrapping.
    if (ec != std::errc() || at != end) return std::nullopt;
    return value;
}

// Both bounds are inclusive. The comparison is made in long long, before the narrowing, so
// 4294967297 is refused and doesn't turn into 1; the callers' bounds must themselves fit 32 bits.
std::optional<std::int32_t> InRange(std::string_view text, long long low, long long high)
{
    const auto value = Number(text);
    if (!value || *value < low || *value > high) return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

// "C=FROM-TO:PROG".
bool ParseChannel(std::string_view text, SettingStep& step)
{
    // Each separator is sought after the one before it. In "3=60-72:5" they stand at 1, 4 and 7,
    // which gives channel 3, keys 60 to 72 and program 5. A missing separator restarts the next
    // search at 0 just to keep the arithmetic valid; the test that follows refuses the text.
    const auto eq = text.find('=');
    const auto dash = text.find('-', eq == std::string_view::npos ? 0 : eq + 1);
    const auto colon = text.find(':', dash == std::string_view::npos ? 0 : dash + 1);
    if (eq == std::string_view::npos || dash == std::string_view::npos ||
        colon == std::string_view::npos)
        return false;
    // A negative FROM can't slip through: in "3=-5-72:1" the first dash after the equals sign
    // counts as the separator, so FROM is empty and InRange refuses it.
    const auto channel = InRange(text.substr(0, eq), 0, kChannelCount - 1);
    const auto from = InRange(text.substr(eq + 1, dash - eq - 1), 0, 127);
    const auto to = InRange(text.substr(dash + 1, colon - dash - 1), 0, 127);
    const auto program = InRange(text.substr(colon + 1), 0, 127);
    if (!channel || !from || !to || !program) return false;
    // The step is written once all four numbers have passed, so a false return leaves the caller's
    // step as it was.
    step.kind = SettingStep::Kind::Channel;
    step.channel = *channel;
    step.row = ChannelRange{*from, *to, *program};
    return true;
}

// Lowers the ASCII letters alone, without the locale, so the bytes of a UTF-8 name outside ASCII
// pass through unchanged.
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
    // More than four characters means that something stands before the extension: "a.PNG" is a
    // picture name, while ".png" by itself is not.
    return lower.size() > 4 && (lower.ends_with(".png") || lower.ends_with(".svg"));
}

std::optional<std::int32_t> ParseTimeBase(std::string_view text)
{
    // Milli timing is stored as time base 0, which can't clash with a typed number because those
    // start at 48.
    if (text == "milli") return 0;
    const auto value = InRange(text, 48, 768);
    // The steps of 24 run 48, 72, 96 and so on up to 768, which is 32 times 24. A value such as
    // 100 lies in the range but leaves a remainder of 4 and is refused.
    if (!value || *value % 24 != 0) return std::nullopt;
    return value;
}

// The readers of the table's values: each stores what `value` says, or
// returns false when it is out of the option's range.

bool StepValue(ConvertOptions& o, SettingStep::Kind kind, std::optional<std::int32_t> value)
{
    // An empty value means that the caller's range check failed, and no step is added. A good
    // value is appended and does not replace an earlier one; since ApplySettingSteps goes through
    // the steps in order, the last of a repeated option decides.
    if (!value) return false;
    SettingStep step;
    step.kind = kind;
    step.value = *value;
    o.steps.push_back(step);
    return true;
}

// Keeps just the path, in its place among the other steps. The file is opened later by
// ApplySettingSteps, so a missing setup file ends as a failed run and not as bad usage.
bool ReadSetup(std::string_view v, ConvertOptions& o)
{
    if (v.empty()) return false;
    SettingStep step;
    step.kind = SettingStep::Kind::Setup;
    step.path = std::string(v);
    o.steps.push_back(step);
    return true;
}

// Each --channel becomes a step of its own. The clearing of the start-up table is left to
// ApplySettingSteps, which sees all the rows in order.
bool ReadChannel(std::string_view v, ConvertOptions& o)
{
    SettingStep step;
    if (!ParseChannel(v, step)) return false;
    o.steps.push_back(step);
    return true;
}

bool ReadFilter(std::string_view v, ConvertOptions& o)
{
    return StepValue(o, SettingStep::Kind::Filter, InRange(v, kFilterMin, kFilterMax));
}

bool ReadSustain(std::string_view v, ConvertOptions& o)
{
    return StepValue(o, SettingStep::Kind::Sustain, InRange(v, kSustainMin, kSustainMax));
}

// The last --tempo wins: auto, or a number as a settings step.
bool ReadTempo(std::string_view v, ConvertOptions& o)
{
    // Assigned on every --tempo, so a number after "auto" switches the search off again. A number
    // before "auto" stays among the steps and is still applied to the settings, with tempoAuto set
    // beside it.
    o.tempoAuto = v == "auto";
    return o.tempoAuto || StepValue(o, SettingStep::Kind::Tempo, InRange(v, 1, 999));
}

bool ReadTimeBase(std::string_view v, ConvertOptions& o)
{
    return StepValue(o, SettingStep::Kind::TimeBase, ParseTimeBase(v));
}

bool ReadMilliForm(std::string_view v, ConvertOptions& o)
{
    // The value is stored before it is checked, as in several readers below: an unknown word
    // briefly stores one of the choices, but the false return makes ParseArguments stop with an
    // error, so the stored choice isn't used for a run.
    o.milliForm = v == "ticks" ? MilliForm::Ticks : MilliForm::Smpte;
    return v == "smpte" || v == "ticks";
}

// A switch has no value to look at: ParseArguments refuses one attached with an equals sign and
// passes an empty string here.
bool ReadStrict(std::string_view, ConvertOptions& o)
{
    o.strict = true;
    return true;
}

bool ReadQuiet(std::string_view, ConvertOptions& o)
{
    o.quiet = true;
    return true;
}

bool ReadHelp(std::string_view, ConvertOptions& o)
{
    o.help = true;
    return true;
}

bool ReadVersion(std::string_view, ConvertOptions& o)
{
    o.version = true;
    return true;
}

bool ReadEngine(std::string_view v, ConvertOptions& o)
{
    o.engine = v == "reference" ? SpectrumMethod::Reference : SpectrumMethod::Fast;
    return v == "reference" || v == "fast";
}

// A bound keeps a typing slip from asking for a million threads.
bool ReadThreads(std::string_view v, ConvertOptions& o)
{
    const auto number = InRange(v, 1, 1024);
    // The 0 of a refused value can't be mistaken for a typed one, because the range starts at 1.
    // ConvertMain relies on this for a single conversion: above 0 is the user's number, otherwise
    // it takes one thread per core.
    o.threads = number.value_or(0);
    return number.has_value();
}

bool ReadJobs(std::string_view v, ConvertOptions& o)
{
    const auto number = InRange(v, 1, 1024);
    o.jobs = number.value_or(0);
    return number.has_value();
}

// The folder's name is stored without looking at the disk; just an empty name is refused here.
bool ReadOutputDir(std::string_view v, ConvertOptions& o)
{
    o.outputDir = std::string(v);
    return !v.empty();
}

bool ReadReport(std::string_view v, ConvertOptions& o)
{
    o.report = ReportFormat::Json;
    return v == "json";
}

bool ReadPicture(std::string_view v, ConvertOptions& o)
{
    // The text is kept as typed. For a single input, PictureFor in the main program turns a bare
    // "png" or "svg" into a name beside the MIDI file, which it can do only once the output's name
    // is known.
    o.picture = std::string(v);
    return IsPictureName(v);
}

bool ReadPictureWidth(std::string_view v, ConvertOptions& o)
{
    const auto number = InRange(v, 500, 16384);
    o.pictureWidth = number.value_or(0);
    return number.has_value();
}

bool ReadKeys(std::string_view v, ConvertOptions& o)
{
    o.keys = v == "standard" ? KeyNumbering::Standard : KeyNumbering::Analysed;
    return v == "analysed" || v == "standard";
}

bool ReadAnalysis(std::string_view v, ConvertOptions& o)
{
    o.analysis = v == "neural" ? AnalysisKind::Neural : AnalysisKind::Spectrum;
    return v == "spectrum" || v == "neural";
}

bool ReadModel(std::string_view v, ConvertOptions& o)
{
    o.modelDir = std::string(v);
    return !v.empty();
}

bool ReadQuantise(std::string_view v, ConvertOptions& o)
{
    // Here 0 is a value that may be typed (off) as well as the fallback for a refused one, so the
    // result must come from has_value and not from the number.
    const auto number = InRange(v, 0, 16);
    o.quantise = number.value_or(0);
    return number.has_value();
}

bool ReadBends(std::string_view v, ConvertOptions& o)
{
    o.bends = v == "single"  ? neural::BendMode::Single
              : v == "multi" ? neural::BendMode::Multi
                             : neural::BendMode::Off;
    return v == "off" || v == "single" || v == "multi";
}

bool ReadLive(std::string_view v, ConvertOptions& o)
{
    // Either word switches the live output on; leaving the option out is what keeps it off.
    // ConvertMain also counts a MIDI port as live, even without --live.
    o.live = v == "fast" ? LiveMode::Fast : LiveMode::Exact;
    return v == "exact" || v == "fast";
}

bool ReadMidiOut(std::string_view v, ConvertOptions& o)
{
    // "list" is stored like any port name. ParseArguments and ConvertMain each compare with that
    // word, so a port of exactly this name has to be given by its number.
    o.midiOut = std::string(v);
    return !v.empty();
}

// The readers of --filter and --sustain use the constants, while the table spells the same bounds
// out as text. A changed constant stops the build here until the table's texts are changed with
// it.
static_assert(kFilterMin == 0 && kFilterMax == 99 && kSustainMin == 1 && kSustainMax == 19,
              "the table's ranges below state these bounds");

using Layout = ConvertOptionEntry::Layout;

// Every option of the converter, in the order --help lists them.
constexpr ConvertOptionEntry kOptions[] = {
    {"--setup", "", "FILE", "a file name", "load a 104-byte setup file first", Layout::Column,
     ReadSetup},
    {"--channel", "", "C=FROM-TO:PROG",
     "C=FROM-TO:PROG with C in 0..15 and FROM, TO, PROG in 0..127",
     "set channel row C (0..15); the first --channel clears the\n"
     "start-up table, so the rows given are the whole table (repeatable)",
     Layout::Column, ReadChannel},
    {"--filter", "", "N", "0..99", "(0..99)", Layout::Gap, ReadFilter},
    {"--sustain", "", "N", "1..19", "(1..19)", Layout::SameLine, ReadSustain},
    {"--tempo", "", "N|auto", "1..999, or auto",
     "the tempo, 1..999; or auto, the tempo and beats found in the\n"
     "wave: the file's tempo map puts each found beat on a beat (and\n"
     "bars where the metre is clear), the spectrum analysis' windows\n"
     "follow the median tempo found",
     Layout::Column, ReadTempo},
    {"--timebase", "", "N|milli", "milli, or 48..768 in steps of 24",
     "(milli, or 48..768 in steps of 24)", Layout::Column, ReadTimeBase},
    {"--milli-form", "", "smpte|ticks", "smpte or ticks",
     "how milli timing is written: smpte, the division E7 28\n"
     "(default); ticks, 1000 ticks per beat at 1,000,000 us per\n"
     "beat, the same times in a form every player reads",
     Layout::Column, ReadMilliForm},
    {"--strict", "", "", "",
     "every input goes through the program's own loader and format\n"
     "check only, with their messages, as in the desktop program",
     Layout::Column, ReadStrict},
    {"--quiet", "", "", "", "no progress display", Layout::Column, ReadQuiet},
    {"--engine", "", "reference|fast", "reference or fast",
     "how the note spectrum is computed (default fast)", Layout::Column, ReadEngine},
    {"--threads", "", "N", "1..1024", "threads of the fast engine (default: one per core)",
     Layout::Column, ReadThreads},
    {"--jobs", "", "N", "1..1024",
     "files converted at once, 1..1024 (default: as many as fit the\n"
     "cores, sharing them with the threads)",
     Layout::Column, ReadJobs},
    {"--output-dir", "", "DIR", "a folder",
     "where the MIDI files of several inputs go (made if missing)", Layout::Column, ReadOutputDir},
    {"--report", "", "json", "json", "one JSON object per file on the standard output",
     Layout::Column, ReadReport},
    {"--picture", "", "FILE|png|svg", "png, svg, or a file name ending in .png or .svg",
     "draw the analysis as PNG or SVG: into FILE, or beside each\n"
     "MIDI file with that extension",
     Layout::Column, ReadPicture},
    {"--picture-width", "", "N", "500..16384",
     "the picture N pixels wide, 500..16384 (default: by the sound's\n"
     "length, up to 16384)",
     Layout::Column, ReadPictureWidth},
    {"--keys", "", "analysed|standard", "analysed or standard",
     "the key of a note: analysed (default; 440 Hz is key 57) or\n"
     "standard (12 higher: 440 Hz is key 69)",
     Layout::Column, ReadKeys},
    {"--analysis", "", "spectrum|neural", "spectrum or neural",
     "how notes are found: the note spectrum (default) or a trained\n"
     "neural network, installed with the program",
     Layout::Column, ReadAnalysis},
    {"--model", "", "DIR|NAME", "a folder or a model's name",
     "the neural network: a folder holding one, or an installed one\n"
     "by name: sorvanel (default: ours, fine-tuned from basic-pitch's)\n"
     "or basic-pitch (Spotify's own, Apache-2.0)",
     Layout::Column, ReadModel},
    {"--quantise", "", "N", "0..16",
     "neural note starts and ends snapped to 1/N beat at the tempo\n"
     "(of the found beats with --tempo auto), 1..16 (default 0: off)",
     Layout::Column, ReadQuantise},
    {"--bends", "", "off|single|multi", "off, single or multi",
     "neural pitch bends from the network's pitch contour: off\n"
     "(default), single (a note alone on its channel bends), multi\n"
     "(overlapping bent notes spread over the table's unset channels)",
     Layout::Column, ReadBends},
    {"--live", "", "exact|fast", "exact or fast",
     "each note as soon as it is found: a line on a terminal, and to\n"
     "--midi-out; exact: the same notes as the file, fast: sooner",
     Layout::Column, ReadLive},
    {"--midi-out", "", "PORT|list", "a port's name or number, or list",
     "send the live notes to a MIDI port (its name or number), or\n"
     "list the ports",
     Layout::Column, ReadMidiOut},
    {"--help", "-h", "", "", "this text", Layout::Column, ReadHelp},
    {"--version", "", "", "", "the program's version", Layout::Column, ReadVersion},
};

constexpr std::string_view kUsageHead =
    "usage: sorvanel-convert [options] INPUT [OUTPUT]\n"
    "       sorvanel-convert [options] INPUT... [--output-dir DIR]\n"
    "  OUTPUT                 default: INPUT with its extension replaced by .mid\n"
    "  INPUT...               several files or folders (walked for the sound files that the\n"
    "                         converter reads), each converted into its own MIDI file beside\n"
    "                         it or in DIR; two names are INPUT and OUTPUT unless the second\n"
    "                         is a folder or a sound file\n"
    "  INPUT -                a sound stream from the standard input, as parec or arecord write\n"
    "                         it (OUTPUT default: live.mid)\n";

constexpr std::string_view kUsageTail =
    "exit status: 0 written, 1 failed or stopped, 2 bad usage, 3 completed but no file written;\n"
    "of several files, the worst: 2, then 1, then 3, then 0\n";

// The column where an option's description starts, the spaces it leaves
// at least, and the gap before the description when the name and value
// come closer to the column.
constexpr std::size_t kHelpColumn = 25;
// With the column at 25, a head of up to 23 characters is padded to it. "  --setup FILE" has 14
// and is padded; "  --channel C=FROM-TO:PROG" has 26 and gets the gap instead, so its description
// starts further right.
constexpr std::size_t kHelpMinSpaces = 2;
constexpr std::string_view kHelpGap = "   ";

// Names must match in full; there are no abbreviations. An empty alias marks an option without a
// short form and is kept out of the comparison. The returned pointer stays valid for the whole
// run, since the table is a constant.
const ConvertOptionEntry* FindOption(std::string_view name)
{
    for (const ConvertOptionEntry& entry : kOptions)
        if (entry.name == name || (!entry.alias.empty() && entry.alias == name)) return &entry;
    return nullptr;
}

// Goes through the arguments once, handing each option's value to its reader in the table and
// collecting the rest as file names, which are given their roles at the end. On false, error holds
// the reason and options may be half filled, so the caller must not use them.
bool ParseArguments(const std::vector<std::string>& args, ConvertOptions& options,
                    std::string& error)
{
    // Starts from the defaults, so nothing the caller's object held before can mix with this
    // command line.
    options = ConvertOptions{};
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A single "-" is too short to be an option and so becomes a name, the one that stands for
        // the standard input. An empty argument comes this way too and is refused after the loop.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
            continue;
        }
        // The first "--" is dropped and makes everything after it a name, so a file called
        // "--quiet" can be given; a second "--" is itself a name.
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        // Being optional, this tells "--setup=" (a value given, but empty) from "--setup" (the
        // value is the next argument).
        std::optional<std::string> attached;
        // The split is at the first equals sign, so "--channel=3=60-72:5" gives the name
        // "--channel" and the value "3=60-72:5". Short options aren't split: "-h=x" is looked up
        // whole and is unknown.
        if (const auto eq = arg.find('='); eq != std::string::npos && arg.starts_with("--")) {
            name = arg.substr(0, eq);
            attached = arg.substr(eq + 1);
        }
        const ConvertOptionEntry* entry = FindOption(name);
        if (entry == nullptr) {
            error = "unknown option " + name;
            return false;
        }
        std::string value;
        if (entry->value.empty()) {
            if (attached) {
                error = name + " takes no value";
                return false;
            }
        } else if (attached) {
            value = *attached;
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like, even with a leading dash, and
            // moving i on keeps the loop from reading it again as an option or a name.
            value = args[++i];
        } else {
            error = name + " needs a value";
            return false;
        }
        if (!entry->read(value, options)) {
            error =
                "bad value '" + value + "' for " + name + " (" + std::string(entry->accepts) + ")";
            return false;
        }
    }

    // These three need no INPUT. The test stands after the loop, so the whole line has been read
    // by then and a bad option beside --help is still reported.
    if (options.help || options.version || options.midiOut == "list") return true;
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
    // All the names are kept for a batch, and the first two also get the roles of a single
    // conversion. With one name, or with three or more, output stays empty; ConvertMain then
    // derives it from the input.
    options.names = files;
    options.input = files[0];
    if (files.size() == 2) options.output = files[1];
    return true;
}

}  // namespace

// The span refers to the constant table itself, so it may be kept for as long as the program runs.
std::span<const ConvertOptionEntry> ConvertOptionTable()
{
    return kOptions;
}

// Builds the help text from the same table that ParseArguments looks options up in, so a new entry
// there appears in both. Lines that continue a description are set under the column.
std::string ConvertUsage()
{
    std::string usage(kUsageHead);
    for (const ConvertOptionEntry& entry : kOptions) {
        std::string head(entry.name);
        if (!entry.value.empty()) head += " " + std::string(entry.value);
        std::string_view help = entry.help;
        // For a help text of one line find returns npos, and min turns that into the text's size;
        // the loop for further lines then starts past the end and doesn't run.
        const std::size_t firstEnd = std::min(help.find('\n'), help.size());
        const std::string_view first = help.substr(0, firstEnd);
        if (entry.layout == ConvertOptionEntry::Layout::SameLine && !usage.empty()) {
            usage.pop_back();  // its newline: this entry continues the line
            usage += std::string(kHelpGap) + head + " " + std::string(first) + "\n";
            continue;
        }
        // The Gap layout takes the gap however short the head is: "  --filter N" is followed by
        // three spaces and its range, which leaves room for --sustain to join the same line.
        std::string line = "  " + head;
        if (entry.layout == ConvertOptionEntry::Layout::Column &&
            line.size() + kHelpMinSpaces <= kHelpColumn)
            line.resize(kHelpColumn, ' ');
        else
            line += kHelpGap;
        usage += line + std::string(first) + "\n";
        // Each pass copies one line, up to the next newline or the end of the text, and steps over
        // that newline.
        for (std::size_t at = firstEnd + 1; at < help.size();) {
            const std::size_t end = std::min(help.find('\n', at), help.size());
            usage += std::string(kHelpColumn, ' ') + std::string(help.substr(at, end - at)) + "\n";
            at = end + 1;
        }
    }
    usage += kUsageTail;
    return usage;
}

// The reason quotes what was typed; a control character in it is shown as
// \xNN, so that the reason stays one line and cannot drive the terminal.
bool ParseConvertOptions(const std::vector<std::string>& args, ConvertOptions& options,
                         std::string& error)
{
    // The escaping is done here, once, so that each place in ParseArguments that makes an error
    // can quote the argument as it was typed.
    const bool ok = ParseArguments(args, options, error);
    if (!ok) {
        std::string shown;
        for (const char c : error) {
            // Where char is signed, the bytes of a UTF-8 letter are negative and would count as
            // below 0x20; as unsigned they are 0x80 or more and are shown as they are.
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7F) {
                // Five characters hold the backslash, the x, two digits and the closing zero; a
                // newline, for one, becomes \x0A.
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

// Replaces just the last extension, or adds one where there is none: "a.b.wav" with ".mid" gives
// "a.b.mid", and "song" gives "song.mid". The folder part is kept, so the result lies beside the
// original.
std::string WithExtension(const std::string& utf8, std::string_view extension)
{
    std::filesystem::path path = PathFromUtf8(utf8);
    path.replace_extension(PathFromUtf8(extension));
    return Utf8FromPath(path);
}

// The standard input has no name to derive one from, so it gets a fixed name, in the current
// folder.
std::string DefaultOutputPath(const std::string& input)
{
    if (input == kStandardInput) return "live.mid";
    return WithExtension(input, ".mid");
}

// An empty result means that the text is no bare extension, which callers take as a file name. The
// views refer to string literals, so they outlive the lowered copy.
std::string_view BesidePictureExtension(std::string_view picture)
{
    const std::string lower = Lowercase(picture);
    if (lower == "png") return ".png";
    if (lower == "svg") return ".svg";
    return {};
}

// Applies the steps in the order typed, so a later one overrides an earlier one. There are two
// ways to fail: a file that can't be read is reported through services and leaves problem
// untouched, while wrong contents are described in problem. ConvertMain prints problem when it
// isn't empty, so it must be empty on the way in. After a failure the settings may hold some of
// the steps.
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
                    // Must be asked before fclose, after which the stream may not be used. A file
                    // that is merely short is no read error; it goes on to ApplySetupFileBytes
                    // with the bytes it had.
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
                    // Happens once, at the first Channel step, whatever the table held by then,
                    // including rows from an earlier setup file. The -1 lies outside the 0..127
                    // that ParseChannel accepts, so a cleared row differs from any typed one.
                    for (ChannelRange& row : settings.channels) row = ChannelRange{-1, -1, -1};
                    tableCleared = true;
                }
                // The index isn't checked here: it relies on ParseChannel, which lets through 0 to
                // kChannelCount - 1. Steps made in another way must keep to the same range. Giving
                // a channel twice leaves the later row.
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
    // Done once, on the combined result of all the steps, and also when there were none; a failed
    // step returns before it.
    NormaliseSettings(settings);
    return true;
}

}  // namespace sorvanel
