// The working files of a conversion in the desktop program, in the current
// folder. The MIDI file is written, shown and handed to the sequencer under
// one spelling, so that a case-sensitive file system finds it.
#pragma once

namespace sorvanel {

inline constexpr const char* kTempWaveName = "tmp.wav";
inline constexpr const char* kMidiFileName = "tmp.mid";

}  // namespace sorvanel
