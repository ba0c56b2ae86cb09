// The picture's colours: 16 channel colours apart in hue, and a grey heat
// scale so that the channels' colours stand out on it.
#include <algorithm>
#include <array>
#include <cmath>

#include "picture/analysis_picture.h"

namespace sorvanel::picture {
namespace {

// Sasha Trubetskoy's list of distinct colours, without its greys and its
// palest entries, which would melt into the grey heat map.
constexpr std::array<Rgb, kChannelCount> kChannelColours{{
    {230, 25, 75},    // red
    {60, 180, 75},    // green
    {255, 225, 25},   // yellow
    {67, 99, 216},    // blue
    {245, 130, 49},   // orange
    {145, 30, 180},   // purple
    {66, 212, 244},   // cyan
    {240, 50, 230},   // magenta
    {191, 239, 69},   // lime
    {255, 143, 184},  // pink
    {70, 153, 144},   // teal
    {180, 140, 255},  // lavender
    {154, 99, 36},    // brown
    {0, 230, 160},    // mint
    {128, 0, 0},      // maroon
    {128, 128, 0},    // olive
}};

// A soft note fades towards this grey, at most by kSoftestFade.
constexpr Rgb kFadedNote{40, 40, 48};
constexpr double kSoftestFade = 0.65;

// The heat scale runs between these; brightness follows the square root of
// the level, so that weak partials are not lost in the dark.
constexpr Rgb kSilentCell{14, 16, 22};
constexpr Rgb kLoudestCell{246, 246, 250};
// Cells below the threshold keep this share of their brightness.
constexpr double kBelowThresholdShare = 0.4;

std::uint8_t Mix(std::uint8_t from, std::uint8_t to, double t)
{
    return static_cast<std::uint8_t>(std::lround(from + (to - from) * t));
}

}  // namespace

Rgb ChannelColour(int channel)
{
    const int index = ((channel % kChannelCount) + kChannelCount) % kChannelCount;
    return kChannelColours[static_cast<std::size_t>(index)];
}

Rgb NoteColour(int channel, int velocity)
{
    const Rgb full = ChannelColour(channel);
    const double strength = std::clamp(velocity, 1, kMaxVelocity) / double(kMaxVelocity);
    const double fade = (1.0 - strength) * kSoftestFade;
    return {Mix(full.r, kFadedNote.r, fade), Mix(full.g, kFadedNote.g, fade),
            Mix(full.b, kFadedNote.b, fade)};
}

Rgb LevelColour(int level, int thresholdLevel)
{
    const int clamped = std::clamp(level, 0, kMaxLevel);
    const double brightness = std::sqrt(clamped / double(kMaxLevel));
    Rgb c{Mix(kSilentCell.r, kLoudestCell.r, brightness),
          Mix(kSilentCell.g, kLoudestCell.g, brightness),
          Mix(kSilentCell.b, kLoudestCell.b, brightness)};
    if (clamped < thresholdLevel) {
        c = {Mix(0, c.r, kBelowThresholdShare), Mix(0, c.g, kBelowThresholdShare),
             Mix(0, c.b, kBelowThresholdShare)};
    }
    return c;
}

}  // namespace sorvanel::picture
