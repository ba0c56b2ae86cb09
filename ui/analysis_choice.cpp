// The analysis and the key numbering in the profile.
#include "ui/analysis_choice.h"

#include <string>

#include "midi/track_recorder.h"
#include "ui/profile.h"
#include "ui/sequencer_launch.h"

namespace sorvanel {

namespace {

constexpr std::string_view kSpectrumValue = "spectrum";
constexpr std::string_view kNeuralValue = "neural";
constexpr std::string_view kAnalysedValue = "analysed";
constexpr std::string_view kStandardValue = "standard";
constexpr std::string_view kOffValue = "off";
// A port's name is short; this holds any the systems give.
constexpr std::size_t kPortNameBytes = 1024;

}  // namespace

int KeyOffsetOf(KeyChoice keys)
{
    return keys == KeyChoice::Standard ? kStandardKeyOffset : 0;
}

AnalysisChoice LoadAnalysisChoice(const std::filesystem::path& profile)
{
    return ProfileValueIs(profile, kSequencerSection, kAnalysisKey, kSpectrumValue, kNeuralValue)
               ? AnalysisChoice::Neural
               : AnalysisChoice::Spectrum;
}

KeyChoice LoadKeyChoice(const std::filesystem::path& profile)
{
    return ProfileValueIs(profile, kSequencerSection, kKeysKey, kAnalysedValue, kStandardValue)
               ? KeyChoice::Standard
               : KeyChoice::Analysed;
}

bool SaveAnalysisChoice(const std::filesystem::path& profile, AnalysisChoice choice)
{
    return WriteProfileText(profile, kSequencerSection, kAnalysisKey,
                            choice == AnalysisChoice::Neural ? kNeuralValue : kSpectrumValue);
}

bool SaveKeyChoice(const std::filesystem::path& profile, KeyChoice choice)
{
    return WriteProfileText(profile, kSequencerSection, kKeysKey,
                            choice == KeyChoice::Standard ? kStandardValue : kAnalysedValue);
}

}  // namespace sorvanel

namespace sorvanel {

std::string LoadLiveMidiPort(const std::filesystem::path& profile)
{
    std::string port;
    GetProfileText(profile, kSequencerSection, kLiveMidiKey, kOffValue, port, kPortNameBytes);
    if (ProfileValueIs(profile, kSequencerSection, kLiveMidiKey, kOffValue, kOffValue)) return {};
    return port;
}

bool SaveLiveMidiPort(const std::filesystem::path& profile, const std::string& port)
{
    return WriteProfileText(profile, kSequencerSection, kLiveMidiKey,
                            port.empty() ? kOffValue : std::string_view(port));
}

}  // namespace sorvanel
