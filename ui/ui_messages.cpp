// The messages of the windows' logic, in one table.
#include "ui/ui_messages.h"

namespace sorvanel {

// The texts are string literals: they last for the whole run, and the caller must not free them.
const char* UiMessageText(UiMessage message)
{
    switch (message) {
        case UiMessage::NoWaveToAnalyse:
            return "Impossible !";
        case UiMessage::CantRecord:
            return "Can't initiate recording";
        case UiMessage::CantPlay:
            return "Can't play";
        case UiMessage::CantOpenWave:
            return "Can't open that file";
        case UiMessage::SequencerNotFound:
            return "Impossible to find the path of the sequencer";
        case UiMessage::FarewellCaption:
            return "Hello !";
        case UiMessage::AboutCaption:
            return "About Sorvanel";
        case UiMessage::ContextMenuHint:
            return "Right-click the window to choose the analysis (note spectrum or neural "
                   "network) and the key numbering (analysed or standard), and to show the "
                   "picture of the analysis.";
        // Ends in a space because KeepSequencerPath appends the profile's path, a colon and the
        // reason.
        case UiMessage::SequencerPathNotKept:
            return "The sequencer path could not be kept in ";
        case UiMessage::LiveMidiPortNotOpened:
            return "The live notes cannot go to the MIDI port ";
        case UiMessage::LiveMidiPortStopped:
            return "The live notes stopped at the MIDI port ";
        case UiMessage::LiveAnalysisNotStarted:
            return "The recording cannot be analysed while it is made.";
    }
    // Reached only by a value without a case above. The result is then empty rather than null, so
    // a std::string can be built from it.
    return "";
}

// For messages that are complete in themselves. One that needs a path or reason added is put
// together by its caller and passed to ReportMessage directly, as KeepSequencerPath does.
void ReportUiMessage(EngineServices& services, UiMessage message)
{
    ReportMessage(services, UiMessageText(message));
}

}  // namespace sorvanel
