// The engine's driver: load and check the wave, build the kernels, walk the
// wave twice window by window, and have the MIDI file written.
#pragma once

#include <cstdint>
#include <filesystem>

#include "engine/conversion_engine.h"
#include "engine/wave_loader.h"

namespace sorvanel {

// The start of every run of a loaded wave: false after "Can't open the tmp
// file" when it did not load (the loader has said why), or after
// "Unsuitable wave format" (the wave released) when CheckWaveFormat refuses
// it; true with the engine set for the wave otherwise.
[[nodiscard]] bool CheckLoadedWave(ConversionEngine& engine, WaveHandle& wave);

// Converts the wave at wavePath into the MIDI file at midiPath. Returns true
// when the second pass ran to its end without a stop (the writer was then
// called, whatever it reported: see engine.lastWrite), false in every other
// case. Every failure shows its message through engine.services.
[[nodiscard]] bool ConversionRun(ConversionEngine& engine, const std::filesystem::path& wavePath,
                                 const std::filesystem::path& midiPath);
// The same for a wave file's bytes from a source (a decoded input held in
// memory), with the same messages.
[[nodiscard]] bool ConversionRun(ConversionEngine& engine, ByteSource& wave,
                                 const std::filesystem::path& midiPath);

// The start of any analysis' run: no stop, write or counts yet, the wave
// and tables released, and the recorder's deltas taken from each channel's
// last event (the spectrum analysis' timing, which its files keep).
void BeginRun(ConversionEngine& engine);

// The recording's start, for any analysis: 16 empty track buffers at time
// 0, then each channel's program. False after the recorder's message when
// memory is short.
[[nodiscard]] bool OpenTracks(ConversionEngine& engine);

// The end of a run whose notes are all recorded and ended: the channels'
// counts, then the MIDI file (engine.lastWrite), unless the run was stopped
// with writeWhenStopped off. Returns true when the run was not stopped.
[[nodiscard]] bool CloseTracks(ConversionEngine& engine, const std::filesystem::path& midiPath);

// Writes the count of sample positions still to be walked.
void ShowProgress(ConversionEngine& engine, std::int64_t count);

// Takes at most one input of the stop button; a click or key press brings
// up "Stop the analysis ?" after a beep. Returns true when the user
// confirmed.
[[nodiscard]] bool PollStopRequest(EngineServices& services);

// Releases the wave and the tables. Safe to call twice.
void ReleaseAnalysisMemory(ConversionEngine& engine);

}  // namespace sorvanel
