// What the MIDI output did, for the recorder and the file writer alike, and
// the one table of the messages that their callers show for it.
#pragma once

namespace sorvanel {

// NotCalled: no write yet. Written: the file is complete. NoEvents: no
// channel has notes. FileError: the file could not be created or a write
// failed. NoTrackMemory: a track buffer could not be created. TracksFull: a
// track buffer could not grow (memory, or its largest size).
enum class MidiWriteOutcome { NotCalled, Written, NoEvents, FileError, NoTrackMemory, TracksFull };

// The message for an outcome: "There is no event in the MIDI tracks !
// Sorry !", "File Error", "Memory error while recording MIDI file" (both
// memory outcomes); empty for NotCalled and Written.
const char* MidiOutcomeText(MidiWriteOutcome outcome);

// The title of the memory outcomes' box, shown with the stop icon (after a
// beep for TracksFull); the other messages are plain reports.
inline constexpr const char* kRecorderMemoryTitle = "!!!---!!!";

}  // namespace sorvanel
