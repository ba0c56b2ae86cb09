// The one wave that the program works on, held by the wave device: the five
// wave commands, the elapsed-time display and the device's notification.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wave_device.h"
#include "ui/main_window.h"

namespace sorvanel {

// A recording ends by itself at this position.
inline constexpr std::uint32_t kRecordLimitMs = 30000;

// Device operations; each shows the device's error text on failure.
// Return a device id, or -1.
int OpenWaveFile(MainWindow& window, const std::string& name);
int StartNewRecording(MainWindow& window);
// Return true, or false after the device's text.
[[nodiscard]] bool PlayFromStart(MainWindow& window, int device);
[[nodiscard]] bool SaveWave(MainWindow& window, const std::string& name, int device);
// Closes the device when it is not -1; always returns -1.
int CloseWave(MainWindow& window, int device);
// Stops the device's recording or playback. Stop and Close fail only for a
// device that is not open (any more): the device is then idle or gone as
// wanted, so neither says anything.
void StopWave(MainWindow& window, int device);
void ShowDeviceError(MainWindow& window, WaveDeviceError code);

// The wave group's buttons: Record, Play, Stop, Save and Open.
void OnRecordCommand(MainWindow& window);
void OnPlayCommand(MainWindow& window);
void OnStopCommand(MainWindow& window);
void OnSaveCommand(MainWindow& window);
void OnOpenCommand(MainWindow& window);

// The elapsed-time timer: counts a tenth of a second and shows it in the
// elapsed-time field.
void OnTimerTick(MainWindow& window, int timerId);
// A recording or playback has ended or was interrupted; returns 0. A
// recording that ended leaves the window as a Stop does ("untitled.wav",
// the wave available).
int OnDeviceNotify(MainWindow& window, WaveDevice::Notification flag, int deviceId);

// "12.3 sec." for 123 tenths.
std::string ElapsedText(std::uint32_t tenths);

}  // namespace sorvanel
