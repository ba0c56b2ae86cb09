// The millisecond form in the profile.
#include "ui/milli_form_choice.h"

#include <string>

#include "ui/profile.h"
#include "ui/sequencer_launch.h"

namespace sorvanel {

namespace {

constexpr std::string_view kSmpteValue = "smpte";
constexpr std::string_view kTicksValue = "ticks";

}  // namespace

MilliForm LoadMilliForm(const std::filesystem::path& profile)
{
    return ProfileValueIs(profile, kSequencerSection, kMilliFormKey, kSmpteValue, kTicksValue)
               ? MilliForm::Ticks
               : MilliForm::Smpte;
}

bool SaveMilliForm(const std::filesystem::path& profile, MilliForm form)
{
    return WriteProfileText(profile, kSequencerSection, kMilliFormKey,
                            form == MilliForm::Ticks ? kTicksValue : kSmpteValue);
}

}  // namespace sorvanel
