// The analysis and the key numbering in the profile.
#include "ui/analysis_choice.h"

#include <string>

#include "midi/track_recorder.h"
#include "ui/profile.h"
#include "ui/sequencer_launch.h"

namespace sorvanel {

namespace {

// In the enums' orders; the first of each is the default.
constexpr std::string_view kAnalysisValues[] = {"spectrum", "neural"};
constexpr std::string_view kKeyValues[] = {"analysed", "standard"};
// Serves both as the word written for no port and as the default when the entry is missing, so the
// two cases load alike.
constexpr std::string_view kOffValue = "off";
// A port's name is short; this holds any the systems give.
constexpr std::size_t kPortNameBytes = 1024;

}  // namespace

int KeyOffsetOf(KeyChoice keys)
{
    // With the offset 440 Hz moves from key 57 to 57 + 12 = 69.
    return keys == KeyChoice::Standard ? kStandardKeyOffset : 0;
}

AnalysisChoice LoadAnalysisChoice(const std::filesystem::path& profile)
{
    // The position of the matching word in the table is cast straight to the enum, so the table
    // and the enum must be changed together: "neural" at position 1 gives Neural.
    return static_cast<AnalysisChoice>(
        ProfileChoice(profile, kSequencerSection, kAnalysisKey, kAnalysisValues));
}

KeyChoice LoadKeyChoice(const std::filesystem::path& profile)
{
    return static_cast<KeyChoice>(ProfileChoice(profile, kSequencerSection, kKeysKey, kKeyValues));
}

bool SaveAnalysisChoice(const std::filesystem::path& profile, AnalysisChoice choice)
{
    // The same table read the other way: the enum's number picks the word, so each enumerator
    // needs its entry.
    return WriteProfileText(profile, kSequencerSection, kAnalysisKey,
                            kAnalysisValues[static_cast<std::size_t>(choice)]);
}

bool SaveKeyChoice(const std::filesystem::path& profile, KeyChoice choice)
{
    return WriteProfileText(profile, kSequencerSection, kKeysKey,
                            kKeyValues[static_cast<std::size_t>(choice)]);
}

}  // namespace sorvanel

namespace sorvanel {

std::string LoadLiveMidiPort(const std::filesystem::path& profile)
{
    std::string port;
    GetProfileText(profile, kSequencerSection, kLiveMidiKey, kOffValue, port, kPortNameBytes);
    // The text is read first for the port's name, then the entry is compared with "off" regardless
    // of letter case, so "OFF" is not taken for a port. An empty entry falls through and returns
    // the empty name, which also means off.
    if (ProfileValueIs(profile, kSequencerSection, kLiveMidiKey, kOffValue, kOffValue)) return {};
    return port;
}

bool SaveLiveMidiPort(const std::filesystem::path& profile, const std::string& port)
{
    // An empty port is stored as the word, which LoadLiveMidiPort turns back into an empty name.
    return WriteProfileText(profile, kSequencerSection, kLiveMidiKey,
                            port.empty() ? kOffValue : std::string_view(port));
}

}  // namespace sorvanel
