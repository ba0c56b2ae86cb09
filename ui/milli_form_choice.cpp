// The millisecond form in the profile.
#include "ui/milli_form_choice.h"

#include <string>

#include "ui/profile.h"
#include "ui/sequencer_launch.h"

namespace sorvanel {

namespace {

constexpr std::string_view kSmpteValue = "smpte";
constexpr std::string_view kTicksValue = "ticks";
// Room for either value and a little more, zero included.
constexpr std::size_t kValueBufferBytes = 16;

bool SameLetters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

MilliForm LoadMilliForm(const std::filesystem::path& profile)
{
    std::string value;
    GetProfileText(profile, kSequencerSection, kMilliFormKey, kSmpteValue, value,
                   kValueBufferBytes);
    return SameLetters(value, kTicksValue) ? MilliForm::Ticks : MilliForm::Smpte;
}

bool SaveMilliForm(const std::filesystem::path& profile, MilliForm form)
{
    return WriteProfileText(profile, kSequencerSection, kMilliFormKey,
                            form == MilliForm::Ticks ? kTicksValue : kSmpteValue);
}

}  // namespace sorvanel
