// The command line of sorvanel-convert: parsing into an ordered list of
// settings steps, and applying those steps to the start-up settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/conversion_engine.h"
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

struct ConvertOptions {
    std::vector<SettingStep> steps;
    std::string input;
    std::string output;  // empty: the input with its extension replaced by .mid
    bool strict = false;
    bool quiet = false;
    bool help = false;
    SpectrumEngine engine = SpectrumEngine::Fast;
    int threads = 0;                         // 0: one per core
    MilliForm milliForm = MilliForm::Smpte;  // how "milli" timing is written
};

// The usage block printed with --help and after a usage error.
extern const char* const kConvertUsage;

// Parses the arguments after the program name. Options may come before or
// after the file names; "--" ends them; "--opt=value" equals "--opt value".
// Returns true, or false with a one-line reason in `error` (an unknown
// option, a missing or out-of-range value, too many or no file names).
[[nodiscard]] bool ParseConvertOptions(const std::vector<std::string>& args,
                                       ConvertOptions& options, std::string& error);

// The output for an input given without one: its extension replaced by .mid.
std::string DefaultOutputPath(const std::string& input);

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
