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
