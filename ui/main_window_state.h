// What the main window is doing: one record for the whole program, owned by
// the application object and read by RefreshControls to enable the buttons.
#pragma once

#include <cstdint>
#include <string>

#include "neural/pitch_bend.h"
#include "ui/analysis_choice.h"
#include "ui/tempo_choice.h"

namespace sorvanel {

// playTenths holds this while a recording is being counted instead.
inline constexpr std::uint32_t kCountingRecording = 0xFFFF;

struct MainWindowState {
    bool isRecording = false;
    bool isPlaying = false;
    bool isAnalysing = false;
    bool waveAvailable = false;    // set on Stop and a good Open, never cleared
    bool midiAvailable = false;    // result of the last conversion run
    std::string waveName;          // shown in the wave name field
    std::string midiName;          // shown in the MIDI name field
    std::int32_t waveDevice = -1;  // -1: no device
    std::uint32_t recordTenths = 0;
    std::uint32_t playTenths = 0;
    // The analysis that the Analyse command runs.
    AnalysisChoice analysis = AnalysisChoice::Spectrum;
    // The tempo of the MIDI file: the setup's, or the one found in the wave.
    TempoChoice tempo = TempoChoice::AsSet;
    // The neural analysis' pitch bends.
    neural::BendMode bends = neural::BendMode::Off;
    // The port that the live notes of a recording go to; empty: none.
    std::string liveMidiPort;
    // The wave device hands out a recording's samples as they arrive.
    bool deviceDeliversRecording = false;
    // The platform's windows: the main dialog itself, which receives the
    // timer ticks and device notifications, and the analysis' stop button
    // that the conversion run polls. Opaque here; the Qt layer sets them.
    const void* mainDialogWindow = nullptr;
    const void* stopButton = nullptr;
};

}  // namespace sorvanel
