// The messages that the windows' logic shows, in one table. The texts are
// the program's own, shown as they stand; the neural model's messages,
// which name a folder, and the about text are made in their own files.
#pragma once

#include "platform/services.h"

namespace sorvanel {

enum class UiMessage {
    NoWaveToAnalyse,    // "Impossible !": Analyse without a wave
    CantRecord,         // "Can't initiate recording"
    CantPlay,           // "Can't play"
    CantOpenWave,       // "Can't open that file"
    SequencerNotFound,  // "Impossible to find the path of the sequencer"
    FarewellCaption,    // "Hello !": the caption of the contact text at the end
    AboutCaption,       // "About Sorvanel"
    // Where the choices that the window has no control for are: the main
    // window's tooltip and a paragraph of the about box.
    ContextMenuHint,
    // Followed by the profile's name, ": " and the system's reason.
    SequencerPathNotKept,  // "The sequencer path could not be kept in "
    // Followed by the port's name, ": " and the reason; the recording goes on.
    LiveMidiPortNotOpened,  // "The live notes cannot go to the MIDI port "
    // Followed by the port's name and ".".
    LiveMidiPortStopped,  // "The live notes stopped at the MIDI port "
    // The recording goes on without its live analysis.
    LiveAnalysisNotStarted,  // "The recording cannot be analysed while it is made."
};

// The text of a message; never null.
const char* UiMessageText(UiMessage message);

// Shows the message as a report (ReportMessage).
void ReportUiMessage(EngineServices& services, UiMessage message);

}  // namespace sorvanel
