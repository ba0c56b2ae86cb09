// The neural analysis in the desktop program: its model, found once beside
// the program and kept; the saved wave read back as float samples at full
// resolution; and the run of the Analyse command with that analysis.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "conversion/conversion_state.h"
#include "neural/model.h"
#include "neural/neural_conversion.h"
#include "neural/pitch_bend.h"
#include "neural/sample_source.h"
#include "platform/wave_memory.h"
#include "tempo/beat_tracker.h"

namespace sorvanel {

// The model of one folder, loaded at the first question and kept for the
// program's life, whatever came of it.
class NeuralModelSlot {
public:
    // directory: where model.json lies; empty for none.
    explicit NeuralModelSlot(std::filesystem::path directory);
    NeuralModelSlot(const NeuralModelSlot&) = delete;
    NeuralModelSlot& operator=(const NeuralModelSlot&) = delete;

    const std::filesystem::path& Directory() const { return directory_; }
    // The model; nullptr when the folder holds none or the loader refused it.
    const neural::Model* Get();
    // Whether the folder holds a model.json at all (a refused one counts).
    bool Installed();
    // Why Get gives nullptr, as a run shows it: "The neural analysis needs
    // its model, which is not installed (no model.json in DIR)." or "The
    // neural analysis' model cannot be used: <the loader's message>"; empty
    // when the model is loaded.
    const std::string& Message();

private:
    void Load();

    std::filesystem::path directory_;
    bool tried_ = false;
    bool installed_ = false;
    neural::Model model_;
    std::string message_;
};

// A wave held in memory as the neural analysis reads it: every sample format
// of the wave device (unsigned 8-bit around 128, signed 16, 24 and 32 bits,
// 32-bit float) scaled into -1..1, the channels averaged, at the wave's rate.
class WaveMemorySource final : public neural::SampleSource {
public:
    // The wave must outlive the source and stay unchanged while it is read.
    explicit WaveMemorySource(const WaveMemory& wave) : wave_(wave) {}
    // The wave's rate; 0, which the run refuses, for one beyond an int.
    int SampleRate() const override;
    std::size_t Read(float* out, std::size_t count) override;
    std::optional<std::uint64_t> Length() const override { return FrameCount(); }
    std::unique_ptr<neural::SampleReader> NewReader() const override;

private:
    std::uint64_t FrameCount() const;

    const WaveMemory& wave_;
    std::uint64_t next_ = 0;  // frames read
};

// The Analyse command's conversion with the neural analysis: the model from
// the slot (its message, and nothing converted, when it has none), the wave
// at wavePath read whole ("Can't open the tmp file" when it cannot be), then
// neural::NeuralConversionRun into midiPath with the engine's settings,
// services and recorder. Returns what that run returns, false on the
// failures above.
// With beats (not owned), the file's tempo map follows them; bends as
// neural::NeuralRunOptions takes them.
[[nodiscard]] bool RunNeuralAnalysis(ConversionState& engine, NeuralModelSlot* models,
                                     const tempo::BeatTrack* beats, neural::BendMode bends,
                                     const std::filesystem::path& wavePath,
                                     const std::filesystem::path& midiPath);

// The desktop's neural conversion of `source` with `model`, whichever way
// the samples come (a saved wave, a recording as it arrives):
// neural::NeuralConversionRun with `options`, every note the network finds
// written when the channel table is the start-up one (the engine's settings
// are as they were afterwards). Returns what that run returns.
[[nodiscard]] bool RunDesktopNeuralConversion(ConversionState& engine, const neural::Model& model,
                                              neural::SampleSource& source,
                                              const neural::NeuralRunOptions& options,
                                              const std::filesystem::path& midiPath);

}  // namespace sorvanel
