// The millisecond form in the profile.
#include "ui/milli_form_choice.h"

#include <string>

#include "ui/profile.h"
#include "ui/sequencer_launch.h"

namespace sorvanel {

namespace {

// In MilliForm's order; the first is the default.
constexpr std::string_view kMilliFormValues[] = {"smpte", "ticks"};

}  // namespace

MilliForm LoadMilliForm(const std::filesystem::path& profile)
{
    return static_cast<MilliForm>(
        ProfileChoice(profile, kSequencerSection, kMilliFormKey, kMilliFormValues));
}

bool SaveMilliForm(const std::filesystem::path& profile, MilliForm form)
{
    return WriteProfileText(profile, kSequencerSection, kMilliFormKey,
                            kMilliFormValues[static_cast<std::size_t>(form)]);
}

}  // namespace sorvanel
