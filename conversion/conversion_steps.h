// The steps that every conversion shares, whichever analysis finds the
// notes: the loaded wave's check, the run's start, the tracks' opening and
// closing, progress, the stop button, and the release of a run's memory.
#pragma once

#include <cstdint>
#include <filesystem>

#include "conversion/conversion_state.h"
#include "conversion/wave_data.h"

namespace sorvanel {

// The start of every run of a loaded wave: false after "Can't open the tmp
// file" when it did not load (the loader has said why), or after
// "Unsuitable wave format" (the wave released) when CheckWaveFormat refuses
// it; true with the engine set for the wave otherwise.
[[nodiscard]] bool CheckLoadedWave(ConversionState& engine, WaveHandle& wave);

// The start of any analysis' run: no stop, write or counts yet, the wave
// and tables released, the recorder's key numbering from the choices, and
// its deltas taken from each channel's last event (the spectrum analysis'
// timing, which its files keep).
void BeginRun(ConversionState& engine);

// The recording's start, for any analysis: 16 empty track buffers at time
// 0, then each channel's program. False after the recorder's message when
// memory is short.
[[nodiscard]] bool OpenTracks(ConversionState& engine);

// Shows what the MIDI output did: MidiOutcomeText as a report for NoEvents
// and FileError; in the "!!!---!!!" box with the stop icon for the memory
// outcomes, after a beep for TracksFull; nothing for NotCalled and Written.
void ShowMidiOutcome(EngineServices& services, MidiWriteOutcome outcome);

// After a recorder call returned false: shows why (the recorder's
// TakeFailure). Returns false, for the caller to return.
bool RecordingFailed(ConversionState& engine);

// The end of a run whose notes are all recorded and ended: the channels'
// counts, then the MIDI file (engine.lastWrite, its message shown), unless
// the run was stopped with writeWhenStopped off. Returns true when the run
// was not stopped.
[[nodiscard]] bool CloseTracks(ConversionState& engine, const std::filesystem::path& midiPath);

// Writes the count of sample positions still to be walked.
void ShowProgress(ConversionState& engine, std::int64_t count);

// Takes at most one input of the stop button; a click or key press brings
// up "Stop the analysis ?" after a beep. Returns true when the user
// confirmed.
[[nodiscard]] bool PollStopRequest(EngineServices& services);

// Releases the wave and the tables. Safe to call twice.
void ReleaseAnalysisMemory(ConversionState& engine);

}  // namespace sorvanel
