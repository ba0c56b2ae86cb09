// The state of each of the 96 analysed notes between two windows: read and
// written by the note tracker's decisions and by the MIDI recorder.
#pragma once

#include <array>
#include <cstdint>

#include "settings/analysis_settings.h"

namespace sorvanel {

// Per note index: how long the note has sounded below the threshold (0: the
// note is off), and the value of its last note-on or key-pressure event.
struct NoteState {
    std::int32_t onCount = 0;
    std::int32_t lastVelocity = 0;

    bool operator==(const NoteState&) const = default;
};
using NoteStates = std::array<NoteState, kNoteCount>;

}  // namespace sorvanel
