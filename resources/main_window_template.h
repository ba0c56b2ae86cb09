// The main window's dialog: the "Wave" group, the Analyse button, the "MIDI"
// group and the Setup button, addressed by the ids below.
#pragma once

#include "platform/dialog_template.h"

namespace sorvanel {

enum MainWindowControl {
    kRecordButton = 101,
    kPlayButton = 102,
    kStopButton = 103,
    kSaveButton = 104,
    kOpenButton = 105,
    kWaveNameField = 106,
    kElapsedTimeField = 107,
    kAnalyseButton = 108,
    kMidiPlayButton = 109,
    kSequencerPathEdit = 110,
    kMidiNameField = 112,
    kProgressField = 113,
    kAnalysisStopButton = 114,
    kSetupButton = 115,
};

// The caption of the frame around the main window, on every platform.
inline constexpr const char* kFrameCaption = "Sorvanel (version 32 bits n°1.0)";

// The path box takes at most this many characters.
inline constexpr int kSequencerPathChars = 259;

extern const DialogTemplate kMainWindowTemplate;

}  // namespace sorvanel
