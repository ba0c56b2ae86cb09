// The tempo choice in the profile, and the beats of the wave to analyse.
#include "ui/tempo_choice.h"

#include "platform/riff_wave.h"
#include "ui/neural_analysis.h"
#include "ui/profile.h"
#include "ui/sequencer_launch.h"

namespace sorvanel {

namespace {

// In TempoChoice's order; the first is the default.
constexpr std::string_view kTempoValues[] = {"set", "wave"};

}  // namespace

TempoChoice LoadTempoChoice(const std::filesystem::path& profile)
{
    return static_cast<TempoChoice>(
        ProfileChoice(profile, kSequencerSection, kTempoKey, kTempoValues));
}

bool SaveTempoChoice(const std::filesystem::path& profile, TempoChoice choice)
{
    return WriteProfileText(profile, kSequencerSection, kTempoKey,
                            kTempoValues[static_cast<std::size_t>(choice)]);
}

tempo::BeatTrack BeatsOfWaveFile(const std::filesystem::path& wavePath)
{
    WaveMemory wave;
    if (ReadRiffWaveFile(wavePath, wave) != kWaveOk) return {};
    WaveMemorySource source(wave);
    return tempo::TrackBeatsOfSound(source.SampleRate(), [&source](float* to, std::size_t count) {
        return source.Read(to, count);
    });
}

}  // namespace sorvanel
