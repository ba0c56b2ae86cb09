// The analysis and the key numbering in the profile.
#include "ui/analysis_choice.h"

#include <string>

#include "ui/profile.h"
#include "ui/sequencer_launch.h"

namespace sorvanel {

namespace {

constexpr std::string_view kSpectrumValue = "spectrum";
constexpr std::string_view kNeuralValue = "neural";
constexpr std::string_view kAnalysedValue = "analysed";
constexpr std::string_view kStandardValue = "standard";
constexpr int kStandardKeyOffset = 12;
// Room for any of the values and a little more, zero included.
constexpr std::size_t kValueBufferBytes = 16;

bool SameLetters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Whether the entry holds `other`, the value that is not the default.
bool HoldsOther(const std::filesystem::path& profile, std::string_view key,
                std::string_view defaultValue, std::string_view other)
{
    std::string value;
    GetProfileText(profile, kSequencerSection, key, defaultValue, value, kValueBufferBytes);
    return SameLetters(value, other);
}

}  // namespace

int KeyOffsetOf(KeyChoice keys)
{
    return keys == KeyChoice::Standard ? kStandardKeyOffset : 0;
}

AnalysisChoice LoadAnalysisChoice(const std::filesystem::path& profile)
{
    return HoldsOther(profile, kAnalysisKey, kSpectrumValue, kNeuralValue)
               ? AnalysisChoice::Neural
               : AnalysisChoice::Spectrum;
}

KeyChoice LoadKeyChoice(const std::filesystem::path& profile)
{
    return HoldsOther(profile, kKeysKey, kAnalysedValue, kStandardValue) ? KeyChoice::Standard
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
