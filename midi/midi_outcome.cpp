// The messages of the MIDI output, in one table.
#include "midi/midi_outcome.h"

namespace sorvanel {

// Turns an outcome into the fixed text that a caller shows; both memory outcomes share one
// message.
const char* MidiOutcomeText(MidiWriteOutcome outcome)
{
    switch (outcome) {
        case MidiWriteOutcome::NoEvents:
            return "There is no event in the MIDI tracks ! Sorry !";
        case MidiWriteOutcome::FileError:
            return "File Error";
        case MidiWriteOutcome::NoTrackMemory:
        case MidiWriteOutcome::TracksFull:
            return "Memory error while recording MIDI file";
        case MidiWriteOutcome::NotCalled:
        case MidiWriteOutcome::Written:
            break;
    }
    // The empty string tells the caller that there is nothing to show; the result is never null.
    return "";
}

}  // namespace sorvanel
