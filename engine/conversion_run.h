// The engine's driver: load and check the wave, build the kernels, walk the
// wave twice window by window, and have the MIDI file written.
#pragma once

#include <cstdint>
#include <filesystem>

#include "engine/conversion_engine.h"

namespace sorvanel {

// Converts the wave at wavePath into the MIDI file at midiPath. Returns 1
// when the second pass ran to its end without a stop (the writer was then
// called, whatever it reported), 0 in every other case. Every failure shows
// its message through engine.services.
int ConversionRun(ConversionEngine& engine, const std::filesystem::path& wavePath,
                  const std::filesystem::path& midiPath);

// Writes the count of sample positions still to be walked.
void ShowProgress(ConversionEngine& engine, std::int64_t count);

// Takes at most one input of the stop button; a click or key press brings
// up "Stop the analysis ?" after a beep. Returns 1 when the user confirmed.
int PollStopRequest(EngineServices& services);

// Releases the wave and the tables; returns 0. Safe to call twice.
int ReleaseAnalysisMemory(ConversionEngine& engine);

}  // namespace sorvanel
