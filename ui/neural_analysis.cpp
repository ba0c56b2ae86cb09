// The desktop's neural analysis: the model slot, the wave as float samples
// and the run.
#include "ui/neural_analysis.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <system_error>
#include <utility>

#include "neural/neural_conversion.h"
#include "platform/riff_wave.h"
#include "platform/utf8_path.h"

namespace sorvanel {

namespace {

constexpr const char* kModelFileName = "model.json";
constexpr float kUInt8Zero = 128.0f;
constexpr float kUInt8Scale = 1.0f / 128.0f;
constexpr float kInt16Scale = 1.0f / 32768.0f;
constexpr float kInt24Scale = 1.0f / 8388608.0f;
constexpr float kInt32Scale = 1.0f / 2147483648.0f;

std::int32_t Le24(const std::uint8_t* p)
{
    const std::uint32_t u = static_cast<std::uint32_t>(p[0]) |
                            (static_cast<std::uint32_t>(p[1]) << 8) |
                            (static_cast<std::uint32_t>(p[2]) << 16);
    // Sign-extend from bit 23.
    return static_cast<std::int32_t>(u << 8) >> 8;
}

float SampleAt(SampleType type, const std::uint8_t* p)
{
    switch (type) {
        case SampleType::UInt8:
            return (static_cast<float>(p[0]) - kUInt8Zero) * kUInt8Scale;
        case SampleType::Int16:
            return static_cast<float>(static_cast<std::int16_t>(p[0] | (p[1] << 8))) * kInt16Scale;
        case SampleType::Int24:
            return static_cast<float>(Le24(p)) * kInt24Scale;
        case SampleType::Int32: {
            const std::uint32_t u =
                static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
            return static_cast<float>(static_cast<std::int32_t>(u)) * kInt32Scale;
        }
        case SampleType::Float32: {
            float value;
            std::memcpy(&value, p, sizeof value);  // little-endian, as the machine
            return value;
        }
    }
    return 0.0f;
}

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
    tried_ = true;
    std::error_code ignored;
    installed_ =
        !directory_.empty() && std::filesystem::exists(directory_ / kModelFileName, ignored);
    if (!installed_) {
        message_ = NotInstalledMessage(directory_);
        return;
    }
    neural::ModelLoad load = neural::LoadModelFromDirectory(directory_);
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
    return wave_.sampleRate <= static_cast<std::uint32_t>(std::numeric_limits<int>::max())
               ? static_cast<int>(wave_.sampleRate)
               : 0;
}

std::uint64_t WaveMemorySource::FrameCount() const
{
    const std::size_t frame = wave_.BytesPerFrame();
    return frame == 0 ? 0 : wave_.data.size() / frame;
}

std::size_t WaveMemorySource::Read(float* out, std::size_t count)
{
    const std::uint64_t frames = FrameCount();
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, frames - next_));
    const std::size_t frameBytes = wave_.BytesPerFrame();
    const std::size_t sampleBytes = SampleBytes(wave_.type);
    const auto channels = static_cast<float>(wave_.channels);
    const std::uint8_t* at = wave_.data.data() + next_ * frameBytes;
    for (std::size_t i = 0; i < n; ++i, at += frameBytes) {
        if (wave_.channels == 1) {
            out[i] = SampleAt(wave_.type, at);
            continue;
        }
        float sum = 0.0f;
        for (std::uint16_t c = 0; c < wave_.channels; ++c)
            sum += SampleAt(wave_.type, at + c * sampleBytes);
        out[i] = sum / channels;
    }
    next_ += n;
    return n;
}

bool RunNeuralAnalysis(ConversionEngine& engine, NeuralModelSlot* models,
                       const std::filesystem::path& wavePath, const std::filesystem::path& midiPath)
{
    const neural::Model* model = models ? models->Get() : nullptr;
    if (!model) {
        ReportMessage(engine.services, models ? models->Message() : NotInstalledMessage({}));
        return false;
    }
    WaveMemory wave;
    if (ReadRiffWaveFile(wavePath, wave) != kWaveOk) {
        ReportMessage(engine.services, "Can't open the tmp file");
        return false;
    }
    WaveMemorySource source(wave);
    return neural::NeuralConversionRun(engine, *model, source, neural::NeuralRunOptions{},
                                       midiPath);
}

}  // namespace sorvanel
