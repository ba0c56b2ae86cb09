// A track recorder with its settings, note states and recording services,
// at 11025 Hz: what the MIDI output needs, without an engine.
#pragma once

#include "midi/track_recorder.h"
#include "settings/analysis_settings.h"
#include "settings/note_states.h"
#include "tests/support/test_services.h"

namespace sorvanel::fixtures {

struct RecorderFixture {
    AnalysisSettings settings;
    NoteStates notes{};
    TestServices services;
    TrackRecorder recorder{settings, notes, services};

    RecorderFixture()
    {
        InitChannelTable(settings);
        recorder.sampleRate = 11025;
    }
};

}  // namespace sorvanel::fixtures
