// The pitch bend choice in the profile.
#include "ui/bend_choice.h"

#include "ui/profile.h"
#include "ui/sequencer_launch.h"

namespace sorvanel {

namespace {

constexpr std::string_view kOffValue = "off";
constexpr std::string_view kSingleValue = "single";
constexpr std::string_view kMultiValue = "multi";

}  // namespace

neural::BendMode LoadBendChoice(const std::filesystem::path& profile)
{
    if (ProfileValueIs(profile, kSequencerSection, kBendsKey, kOffValue, kSingleValue))
        return neural::BendMode::Single;
    if (ProfileValueIs(profile, kSequencerSection, kBendsKey, kOffValue, kMultiValue))
        return neural::BendMode::Multi;
    return neural::BendMode::Off;
}

bool SaveBendChoice(const std::filesystem::path& profile, neural::BendMode choice)
{
    return WriteProfileText(profile, kSequencerSection, kBendsKey,
                            choice == neural::BendMode::Single  ? kSingleValue
                            : choice == neural::BendMode::Multi ? kMultiValue
                                                                : kOffValue);
}

}  // namespace sorvanel
