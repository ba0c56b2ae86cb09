// The spectrum analysis' driver: load and check the wave, build the
// kernels, walk the wave twice window by window, and have the MIDI file
// written.
#pragma once

#include <cstdint>
#include <filesystem>

#include "conversion/conversion_state.h"
#include "conversion/conversion_steps.h"
#include "conversion/wave_loader.h"

namespace sorvanel {

// Converts the wave at wavePath into the MIDI file at midiPath. Returns true
// when the second pass ran to its end without a stop (the writer was then
// called, whatever it reported: see engine.lastWrite), false in every other
// case. Every failure shows its message through engine.services.
[[nodiscard]] bool RunSpectrumConversion(ConversionState& engine,
                                         const std::filesystem::path& wavePath,
                                         const std::filesystem::path& midiPath);
// The same for a wave file's bytes from a source (a decoded input held in
// memory), with the same messages.
[[nodiscard]] bool RunSpectrumConversion(ConversionState& engine, ByteSource& wave,
                                         const std::filesystem::path& midiPath);

}  // namespace sorvanel
