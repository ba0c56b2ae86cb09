// The desktop's neural analysis: the model slot, the wave as float samples
// and the run.
#include "ui/neural_analysis.h"

#include <algorithm>
#include <limits>
#include <system_error>
#include <utility>

#include "conversion/conversion_messages.h"
#include "platform/riff_wave.h"
#include "platform/utf8_path.h"

namespace sorvanel {

namespace {

// Turns a saved wave into a MIDI file with the neural network. RunNeuralAnalysis first asks the
// slot for a model, then reads the wave file into memory, and reports a message and stops if
// either fails. The wave is wrapped in a source that mixes its frames to mono floats as they are
// asked for, and RunDesktopNeuralConversion runs the network over that source with the engine's
// settings adjusted for the run. The source and its readers refer to one wave without owning it,
// and each keeps its own position.
constexpr const char* kModelFileName = "model.json";

std::string NotInstalledMessage(const std::filesystem::path& directory)
{
    std::string message = "The neural analysis needs its model, which is not installed";
    if (!directory.empty())
        message += " (no " + std::string(kModelFileName) + " in " + Utf8FromPath(directory) + ")";
    return message + ".";
}

}  // namespace

NeuralModelSlot::NeuralModelSlot(std::filesystem::path directory) : directory_(std::move(directory))
{
}

void NeuralModelSlot::Load()
{
    if (tried_) return;
    // Set before the outcome is known, so a failure is remembered too: a model.json added later is
    // not noticed by this slot.
    tried_ = true;
    std::error_code ignored;
    // With the error code, exists gives false instead of throwing, so a folder that cannot be
    // examined counts as not installed.
    installed_ =
        !directory_.empty() && std::filesystem::exists(directory_ / kModelFileName, ignored);
    if (!installed_) {
        message_ = NotInstalledMessage(directory_);
        return;
    }
    neural::ModelLoad load = neural::LoadModelFromDirectory(directory_);
    // A refused load leaves model_ as constructed and installed_ true, which is how Installed and
    // Get can differ.
    if (!load.Ok()) {
        message_ = "The neural analysis' model cannot be used: " + load.message;
        return;
    }
    model_ = std::move(load.model);
}

const neural::Model* NeuralModelSlot::Get()
{
    Load();
    return model_.Loaded() ? &model_ : nullptr;
}

bool NeuralModelSlot::Installed()
{
    Load();
    return installed_;
}

const std::string& NeuralModelSlot::Message()
{
    Load();
    return message_;
}

int WaveMemorySource::SampleRate() const
{
    // A larger rate would not fit the int.
    return wave_.sampleRate <= static_cast<std::uint32_t>(std::numeric_limits<int>::max())
               ? static_cast<int>(wave_.sampleRate)
               : 0;
}

std::uint64_t WaveMemorySource::FrameCount() const
{
    const std::size_t frame = wave_.BytesPerFrame();
    // The zero check avoids a division by zero. The division drops an incomplete last frame: 10
    // bytes at 4 per frame give 2 frames.
    return frame == 0 ? 0 : wave_.data.size() / frame;
}

namespace {

// Up to `count` mixed frames of `wave` from frame `next` on; moves `next`.
std::size_t ReadWaveFrames(const WaveMemory& wave, std::uint64_t frames, std::uint64_t& next,
                           float* out, std::size_t count)
{
    // Needs next <= frames, or the unsigned subtraction wraps. With 1000 frames, next at 900 and a
    // count of 256, n is 100; the call after that returns 0, the end.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, frames - next));
    const std::size_t frameBytes = wave.BytesPerFrame();
    const std::uint8_t* at = wave.data.data() + next * frameBytes;
    for (std::size_t i = 0; i < n; ++i, at += frameBytes)
        out[i] = MixFrame(wave.type, wave.channels, at);
    next += n;
    return n;
}

class WaveMemoryReader final : public neural::SampleReader {
public:
    WaveMemoryReader(const WaveMemory& wave, std::uint64_t frames) : wave_(wave), frames_(frames) {}
    bool Seek(std::uint64_t position) override
    {
        // The end itself is a valid position, where Read gives 0. Refusing anything beyond it
        // keeps next_ within what ReadWaveFrames needs.
        if (position > frames_) return false;
        next_ = position;
        return true;
    }
    std::size_t Read(float* out, std::size_t count) override
    {
        return ReadWaveFrames(wave_, frames_, next_, out, count);
    }

private:
    const WaveMemory& wave_;
    std::uint64_t frames_;
    std::uint64_t next_ = 0;
};

}  // namespace

std::size_t WaveMemorySource::Read(float* out, std::size_t count)
{
    return ReadWaveFrames(wave_, FrameCount(), next_, out, count);
}

std::unique_ptr<neural::SampleReader> WaveMemorySource::NewReader() const
{
    // Gives nullptr when memory runs out. The reader starts at frame 0, wherever the source itself
    // has got to.
    return std::unique_ptr<neural::SampleReader>(new (std::nothrow)
                                                     WaveMemoryReader(wave_, FrameCount()));
}

bool RunNeuralAnalysis(ConversionState& engine, NeuralModelSlot* models,
                       const tempo::BeatTrack* beats, neural::BendMode bends,
                       const std::filesystem::path& wavePath, const std::filesystem::path& midiPath)
{
    const neural::Model* model = models ? models->Get() : nullptr;
    if (!model) {
        ReportMessage(engine.services, models ? models->Message() : NotInstalledMessage({}));
        return false;
    }
    WaveMemory wave;
    if (ReadRiffWaveFile(wavePath, wave) != kWaveOk) {
        ReportConversionMessage(engine.services, ConversionMessage::TmpFileMissing);
        return false;
    }
    WaveMemorySource source(wave);
    neural::NeuralRunOptions options;
    // Only the pointer is captured, so the beats must stay alive until the run returns.
    if (beats) options.beats = [beats] { return beats; };
    options.bends = bends;
    return RunDesktopNeuralConversion(engine, *model, source, options, midiPath);
}

bool RunDesktopNeuralConversion(ConversionState& engine, const neural::Model& model,
                                neural::SampleSource& source,
                                const neural::NeuralRunOptions& options,
                                const std::filesystem::path& midiPath)
{
    // The start-up table suits the spectrum's notes; with no table of the
    // user's own, every note the network finds is written. The user's
    // settings are as they were after the run.
    const AnalysisSettings held = engine.settings;
    if (IsStartUpChannelTable(held)) OpenChannelTableEnds(engine.settings);
    const bool completed = neural::NeuralConversionRun(engine, model, source, options, midiPath);
    // Puts back the whole record, whether or not the run completed.
    engine.settings = held;
    return completed;
}

}  // namespace sorvanel
