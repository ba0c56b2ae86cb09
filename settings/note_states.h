// The state of each of the 96 analysed notes between two windows: read and
// written by the note tracker's decisions and by the MIDI recorder.
#pragma once

#include <array>
#include <cstdint>

#include "settings/analysis_settings.h"

namespace sorvanel {

// Per note index: 0 while the note is off, else 1 plus the windows measured
// below the threshold since its last note-on or key-pressure event (the
// note ends when that reaches the sustain); and that event's velocity.
struct NoteState {
    std::int32_t quietCount = 0;
    std::int32_t lastVelocity = 0;

    bool operator==(const NoteState&) const = default;
};
using NoteStates = std::array<NoteState, kNoteCount>;

}  // namespace sorvanel
