// The command line of sorvanel-convert: any bytes, cut at zero bytes into
// arguments. A parse either fails with a reason or gives settings steps
// whose values lie in the ranges the usage names; applying them (without
// the setup files) gives a normalised record with the scalars in range.
#include <algorithm>
#include <string>
#include <vector>

#include "cli/convert_options.h"
#include "fuzz/fuzz_support.h"

using namespace sorvanel;
using namespace sorvanel::fuzzing;

// Splits the input into arguments, parses them and checks the values each step carries, then
// applies the steps other than setup files to a fresh record and checks the outcome. The steps to
// apply are collected in the same pass that checks them, so they keep their order. A broken check
// ends the process inside FUZZ_CHECK, which is why every return here gives 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> args;
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    // The last argument needs no closing zero byte, and the list is never empty. "a\0" gives just
    // "a", "a\0\0" gives "a" and an empty argument, and no input at all gives one empty argument.
    if (!current.empty() || args.empty()) args.push_back(current);
    if (args.size() > 64) return 0;

    ConvertOptions options;
    std::string error;
    const int ok = ParseConvertOptions(args, options, error);
    if (!ok) {
        FUZZ_CHECK(!error.empty(), "a refusal without a reason");
        // Without the cast, a byte such as 0xC3 would be negative where char is signed and would
        // count as a control character.
        FUZZ_CHECK(std::none_of(error.begin(), error.end(),
                                [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }),
                   "a control character in the reason");
        return 0;
    }
    FUZZ_CHECK(options.help || options.version || !options.input.empty(),
               "accepted without an input");
    FUZZ_CHECK(options.pictureWidth == 0 ||
                   (options.pictureWidth >= 500 && options.pictureWidth <= 16384),
               "picture width out of range");
    FUZZ_CHECK(options.threads >= 0 && options.threads <= 1024, "threads out of range");
    std::vector<SettingStep> steps;
    for (const SettingStep& step : options.steps) {
        switch (step.kind) {
        // The continue belongs to the for loop, so a setup step skips the push_back below and
        // never reaches ApplySettingSteps; the other cases break and are kept.
        case SettingStep::Kind::Setup: FUZZ_CHECK(!step.path.empty(), "empty setup path"); continue;
        case SettingStep::Kind::Channel:
            FUZZ_CHECK(step.channel >= 0 && step.channel < kChannelCount, "channel out of range");
            for (std::int32_t v : {step.row.fromNote, step.row.toNote, step.row.program})
                FUZZ_CHECK(v >= 0 && v <= 127, "channel row value out of range");
            break;
        case SettingStep::Kind::Filter: FUZZ_CHECK(step.value >= 0 && step.value <= 99, "filter"); break;
        case SettingStep::Kind::Sustain: FUZZ_CHECK(step.value >= 1 && step.value <= 19, "sustain"); break;
        case SettingStep::Kind::Tempo: FUZZ_CHECK(step.value >= 1 && step.value <= 999, "tempo"); break;
        case SettingStep::Kind::TimeBase:
            // Zero passes on its own, outside the range; 72 passes as a multiple of 24, while 100
            // fails because it leaves 4.
            FUZZ_CHECK(step.value == 0 || (step.value >= 48 && step.value <= 768 && step.value % 24 == 0), "timebase");
            break;
        }
        steps.push_back(step);
    }
    if (!options.input.empty()) {
        const std::string out = DefaultOutputPath(options.input);
        // The length is tested first because size() - 4 would wrap round on a shorter string and
        // compare would throw.
        FUZZ_CHECK(out.size() >= 4 && out.compare(out.size() - 4, 4, ".mid") == 0, "default output not .mid");
    }

    AnalysisSettings s;
    InitChannelTable(s);
    TestServices services;
    std::string problem;
    FUZZ_CHECK(ApplySettingSteps(steps, s, services, problem) == 1, "steps without files failed: " + problem);
    FUZZ_CHECK(services.events.empty(), "applying steps showed something");
    // NormaliseSettings changes its argument, so it runs on a copy; equality then shows it had
    // nothing left to correct.
    AnalysisSettings again = s;
    NormaliseSettings(again);
    FUZZ_CHECK(again == s, "the applied settings are not normalised");
    FUZZ_CHECK(s.filter >= 0 && s.filter <= 99 && s.sustain >= 1 && s.sustain <= 19 && s.tempo >= 1 &&
                   s.tempo <= 999,
               "a scalar out of range");
    return 0;
}
