// The pitch bend choice in the profile.
#include "ui/bend_choice.h"

#include "ui/profile.h"
#include "ui/sequencer_launch.h"

namespace sorvanel {

namespace {

// In BendMode's order; the first is the default.
constexpr std::string_view kBendValues[] = {"off", "single", "multi"};

}  // namespace

neural::BendMode LoadBendChoice(const std::filesystem::path& profile)
{
    return static_cast<neural::BendMode>(
        ProfileChoice(profile, kSequencerSection, kBendsKey, kBendValues));
}

bool SaveBendChoice(const std::filesystem::path& profile, neural::BendMode choice)
{
    return WriteProfileText(profile, kSequencerSection, kBendsKey,
                            kBendValues[static_cast<std::size_t>(choice)]);
}

}  // namespace sorvanel
