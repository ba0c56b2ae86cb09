// The command line of sorvanel-convert: parsing into an ordered list of
// settings steps, and applying those steps to the start-up settings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/conversion_state.h"
#include "neural/pitch_bend.h"
#include "platform/services.h"
#include "settings/analysis_settings.h"

namespace sorvanel {

// One option that changes the settings, applied in command-line order.
struct SettingStep {
    enum class Kind { Setup, Channel, Filter, Sustain, Tempo, TimeBase };
    Kind kind = Kind::Filter;
    std::string path;        // Setup
    ChannelRange row;        // Channel
    int channel = 0;         // Channel
    std::int32_t value = 0;  // Filter, Sustain, Tempo, TimeBase (0 = milli)

    bool operator==(const SettingStep&) const = default;
};

// Which analysis turns the sound into notes.
enum class AnalysisKind { Spectrum, Neural };
// How notes become keys: the analysed note as the key (440 Hz is key 57), or
// the standard key, 12 above (440 Hz is key 69).
enum class KeyNumbering { Analysed, Standard };
// Whether notes leave as soon as they are found: off, or with the offline
// conversion's windows and decisions (exact), or with a shorter look-ahead.
enum class LiveMode { Off, Exact, Fast };
// The INPUT that names the standard input.
inline constexpr std::string_view kStandardInput = "-";
// What goes to the standard output for each file converted.
enum class ReportFormat { None, Json };

struct ConvertOptions {
    std::vector<SettingStep> steps;
    // The names given, in order: INPUT [OUTPUT], or the inputs of a batch.
    std::vector<std::string> names;
    std::string input;      // the first name
    std::string output;     // the second of exactly two names, else empty
    std::string outputDir;  // --output-dir: where a batch's MIDI files go
    bool strict = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    SpectrumMethod engine = SpectrumMethod::Fast;
    int threads = 0;  // 0: one per core, shared among the jobs
    int jobs = 0;     // files converted at once; 0: as many as fit the cores
    ReportFormat report = ReportFormat::None;
    // "" no picture; "png" or "svg" in any case: one beside each MIDI file
    // (see BesidePictureExtension); else the picture's own file name (.png
    // or .svg), for a single input.
    std::string picture;
    int pictureWidth = 0;  // the picture's width in pixels; 0: by the sound's length
    AnalysisKind analysis = AnalysisKind::Spectrum;
    std::string modelDir;  // empty: the installed model
    KeyNumbering keys = KeyNumbering::Analysed;
    int quantise = 0;                                // neural note times snapped to 1/N beat; 0 off
    neural::BendMode bends = neural::BendMode::Off;  // neural pitch bends from the contour
    bool tempoAuto = false;                  // --tempo auto: the tempo and beats found in the wave
    MilliForm milliForm = MilliForm::Smpte;  // how "milli" timing is written
    LiveMode live = LiveMode::Off;
    std::string midiOut;  // --midi-out: a port's name or number, "list", or empty
};

// One option of the converter. The table of them is the only description:
// the parser reads it, and --help and the manual page's option list
// (checked by a test) are made from it.
struct ConvertOptionEntry {
    // Where --help puts the description: at the description column (or after
    // a gap when the name and value reach it), after a gap, or after the
    // previous entry on its line.
    enum class Layout { Column, Gap, SameLine };
    std::string_view name;     // "--tempo"
    std::string_view alias;    // another spelling ("-h"), or empty
    std::string_view value;    // the value as --help writes it ("N"); empty for a flag
    std::string_view accepts;  // the values taken, as a bad value's reason says them
    std::string_view help;     // --help's description, its lines as wrapped
    Layout layout = Layout::Column;
    // Stores the value in the options (a settings option adds its step);
    // false when the value is not one the option takes.
    bool (*read)(std::string_view value, ConvertOptions& options) = nullptr;
};

// Every option, in --help's order.
std::span<const ConvertOptionEntry> ConvertOptionTable();

// The usage block printed with --help.
std::string ConvertUsage();

// Parses the arguments after the program name. Options may come before or
// after the file names; "--" ends them; "--opt=value" equals "--opt value".
// Returns true, or false with a one-line reason in `error` (an unknown
// option, a missing or out-of-range value, no file name).
[[nodiscard]] bool ParseConvertOptions(const std::vector<std::string>& args,
                                       ConvertOptions& options, std::string& error);

// A UTF-8 path with its extension replaced (extension with its dot).
std::string WithExtension(const std::string& utf8, std::string_view extension);

// The output for an input given without one: its extension replaced by .mid.
std::string DefaultOutputPath(const std::string& input);

// The extension of the picture drawn beside each MIDI file: ".png" or ".svg"
// when --picture gave png or svg, in any case; empty for no picture or the
// picture's own file name.
std::string_view BesidePictureExtension(std::string_view picture);

// Applies the steps in order to settings that hold the start-up values, then
// normalises. The first Channel step clears the whole channel table first.
// Returns true, or false when a setup file cannot be read (after the "FILE
// ERROR" box with its path) or is too short to hold the channel rows
// (`problem` says so; the desktop program would ignore such a file without
// a word).
[[nodiscard]] bool ApplySettingSteps(const std::vector<SettingStep>& steps,
                                     AnalysisSettings& settings, EngineServices& services,
                                     std::string& problem);

}  // namespace sorvanel
