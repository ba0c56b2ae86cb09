// What the main window is doing: one record for the whole program, owned by
// the application object and read by RefreshControls to enable the buttons.
#pragma once

#include <cstdint>
#include <string>

namespace sorvanel {

// playTenths holds this while a recording is being counted instead.
inline constexpr std::uint32_t kCountingRecording = 0xFFFF;

struct MainWindowState {
    std::int32_t isRecording = 0;
    std::int32_t isPlaying = 0;
    std::int32_t isAnalysing = 0;
    std::int32_t waveAvailable = 0;  // set on Stop and a good Open, never cleared
    std::int32_t midiAvailable = 0;  // result of the last conversion run
    std::string waveName;            // shown in control 106
    std::string midiName;            // shown in control 112
    std::int32_t waveDevice = -1;    // -1: no device
    std::uint32_t recordTenths = 0;
    std::uint32_t playTenths = 0;
    // The platform's windows: the main dialog itself, which receives the
    // timer ticks and device notifications, and the stop button (114) that
    // the conversion run polls. Opaque here; the Qt layer sets them.
    const void* mainDialogWindow = nullptr;
    const void* stopButton = nullptr;
};

}  // namespace sorvanel
