// The wave commands on the wave device, and its notifications.
#include "ui/wave_commands.h"

#include <cstdio>

#include "resources/main_window_template.h"
#include "ui/file_prompts.h"
#include "ui/ui_messages.h"

namespace sorvanel {
namespace {

// Device error texts are at most this long.
constexpr std::size_t kDeviceErrorChars = 127;

void ShowElapsed(MainWindow& window, std::uint32_t tenths)
{
    window.controls.SetText(kElapsedTimeField, ElapsedText(tenths));
}

// The end of a play or record command on `deviceId`: a recording is held by
// the device, named "untitled.wav", and can be played, saved and analysed.
void EndDeviceCommand(MainWindow& window, int deviceId)
{
    MainWindowState& s = window.state;
    const bool wasRecording = s.isRecording;
    s.isPlaying = false;
    s.isRecording = false;
    window.timer.StopTimer(kElapsedTimer);
    StopWave(window, deviceId);
    if (wasRecording) {
        s.waveName = "untitled.wav";
        s.waveAvailable = true;
        // The device has handed out its last samples.
        FinishLiveAnalysis(window);
    }
}

}  // namespace

std::string ElapsedText(std::uint32_t tenths)
{
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u sec.", tenths / 10, tenths % 10);
    return text;
}

void ShowDeviceError(MainWindow& window, WaveDeviceError code)
{
    std::string text = window.device.ErrorText(code);
    if (text.size() > kDeviceErrorChars) text.resize(kDeviceErrorChars);
    ReportMessage(window.services, text);
}

int OpenWaveFile(MainWindow& window, const std::string& name)
{
    int id = -1;
    const WaveDeviceError error = window.device.Open(name, id);
    if (error != kWaveOk) {
        ShowDeviceError(window, error);
        return -1;
    }
    return id;
}

int StartNewRecording(MainWindow& window)
{
    int id = -1;
    WaveDeviceError error = window.device.Open("", id);
    if (error == kWaveOk) {
        error = window.device.Record(id, kRecordLimitMs);
        if (error == kWaveOk) return id;
        CloseWave(window, id);
    }
    ShowDeviceError(window, error);
    return -1;
}

bool PlayFromStart(MainWindow& window, int device)
{
    const WaveDeviceError error = window.device.PlayFromStart(device);
    if (error != kWaveOk) {
        ShowDeviceError(window, error);
        return false;
    }
    return true;
}

bool SaveWave(MainWindow& window, const std::string& name, int device)
{
    const WaveDeviceError error = window.device.Save(device, name);
    if (error != kWaveOk) {
        ShowDeviceError(window, error);
        return false;
    }
    return true;
}

int CloseWave(MainWindow& window, int device)
{
    // A refusal means the device was not open: gone, as wanted.
    if (device != -1) static_cast<void>(window.device.Close(device));
    return -1;
}

void StopWave(MainWindow& window, int device)
{
    // A refusal means the device was not open: idle, as wanted.
    static_cast<void>(window.device.Stop(device));
}

void OnRecordCommand(MainWindow& window)
{
    MainWindowState& s = window.state;
    s.waveDevice = CloseWave(window, s.waveDevice);
    // Ready before the device hands out the first samples (a port that
    // cannot be opened is said before the recording starts).
    StartLiveAnalysis(window);
    s.waveDevice = StartNewRecording(window);
    if (s.waveDevice == -1) {
        if (window.hooks.liveRecording) window.hooks.liveRecording->Abandon();
        s.waveName.clear();
        ReportUiMessage(window.services, UiMessage::CantRecord);
        return;
    }
    s.isRecording = true;
    s.recordTenths = 0;
    s.playTenths = kCountingRecording;
    window.timer.StartTimer(kElapsedTimer, kElapsedTimerMs);
    RefreshControls(window, "Recording Wave", s.midiName);
    ShowElapsed(window, 0);
}

void OnPlayCommand(MainWindow& window)
{
    MainWindowState& s = window.state;
    if (s.waveDevice == -1) return;
    if (!PlayFromStart(window, s.waveDevice)) {
        ReportUiMessage(window.services, UiMessage::CantPlay);
        return;
    }
    s.isPlaying = true;
    s.playTenths = 0;
    ShowElapsed(window, 0);
    window.timer.StartTimer(kElapsedTimer, kElapsedTimerMs);
    RefreshControls(window, "Playing Wave", s.midiName);
}

void OnStopCommand(MainWindow& window)
{
    MainWindowState& s = window.state;
    if (s.waveDevice == -1) {
        s.isPlaying = false;
        s.isRecording = false;
        return;
    }
    EndDeviceCommand(window, s.waveDevice);
    s.waveAvailable = true;
    RefreshControls(window, s.waveName, s.midiName);
}

void OnSaveCommand(MainWindow& window)
{
    MainWindowState& s = window.state;
    std::string buffer = s.waveName;
    if (!PromptFileName(window.fileDialogs, buffer, PromptMode::Save, FileKind::Wave)) return;
    s.waveName = buffer;
    // A failed save has shown the device's text, and leaves the working
    // folder where it was.
    if (SaveWave(window, s.waveName, s.waveDevice)) FollowChosenFolder(s.waveName);
    RefreshControls(window, s.waveName, s.midiName);
}

void OnOpenCommand(MainWindow& window)
{
    MainWindowState& s = window.state;
    std::string buffer;
    if (!PromptFileName(window.fileDialogs, buffer, PromptMode::Open, FileKind::Wave)) return;
    s.waveDevice = CloseWave(window, s.waveDevice);
    s.waveName = buffer;
    s.waveDevice = OpenWaveFile(window, s.waveName);
    if (s.waveDevice == -1)
        ReportUiMessage(window.services, UiMessage::CantOpenWave);
    else
        s.waveAvailable = true;
    RefreshControls(window, s.waveName, s.midiName);
}

void OnTimerTick(MainWindow& window, int /*timerId*/)
{
    MainWindowState& s = window.state;
    // A playback past 6553.4 seconds reaches the marker value itself and is
    // still a playback.
    if (s.playTenths == kCountingRecording && s.isRecording) {
        ++s.recordTenths;
        ShowElapsed(window, s.recordTenths);
        LiveRecording* live = window.hooks.liveRecording;
        if (live && live->Running() && window.hooks.livePictured)
            window.hooks.livePictured(live->PictureSoFar());
    } else {
        ++s.playTenths;
        ShowElapsed(window, s.playTenths);
    }
}

int OnDeviceNotify(MainWindow& window, WaveDevice::Notification flag, int deviceId)
{
    MainWindowState& s = window.state;
    if (!s.isRecording && !s.isPlaying) return 0;
    // A recording that ended by itself (its 30-second limit, or an input
    // that went away) ends as after a Stop.
    EndDeviceCommand(window, deviceId & 0xFFFF);
    RefreshControls(window, s.waveName, s.midiName);
    // A sound card that went away ends the command too; say why, once the
    // window is idle again.
    if (flag == WaveDevice::Notification::Failure) {
        const WaveDeviceError error = window.device.TakeFailure(deviceId & 0xFFFF);
        if (error != kWaveOk) ShowDeviceError(window, error);
    }
    return 0;
}

}  // namespace sorvanel
