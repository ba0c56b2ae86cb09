// The wave device on the multimedia waveaudio device, driven by its command
// strings: a new device records 8-bit mono at 11025 samples per second, a
// file opens as a device of its own; recording and playback announce their
// end as MM_MCINOTIFY to a message-only window of the device, which turns
// it into the sink's notification on the user-interface thread. The device
// ids and the error codes are the multimedia system's own (ErrorText
// names them). Every Save copies a file: the one a
// device was opened on, or for a recording the device's own temporary file,
// which the first Save has the multimedia device write. Wine's waveaudio
// device moves its file to the saved name and keeps it open, which would
// take the user's file away and keep "tmp.wav" from being deleted.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>

#include "platform/wave_device.h"

namespace sorvanel {

// The notification for MM_MCINOTIFY's flag (MCI_NOTIFY_SUCCESSFUL, ...).
WaveDevice::Notification NotificationOfMciFlag(WPARAM flag);

// A command string's argument: the text in double quotes, so that a path
// with blanks is one argument.
std::wstring MciQuoted(const std::wstring& text);

class Win32WaveDevice : public WaveDevice {
public:
    Win32WaveDevice();
    ~Win32WaveDevice() override;  // closes every device, notifies nothing
    Win32WaveDevice(const Win32WaveDevice&) = delete;
    Win32WaveDevice& operator=(const Win32WaveDevice&) = delete;

    [[nodiscard]] WaveDeviceError Open(const std::string& element, int& deviceId) override;
    [[nodiscard]] WaveDeviceError Record(int deviceId, std::uint32_t toMs) override;
    [[nodiscard]] WaveDeviceError PlayFromStart(int deviceId) override;
    [[nodiscard]] WaveDeviceError Stop(int deviceId) override;
    [[nodiscard]] WaveDeviceError Save(int deviceId, const std::string& path) override;
    [[nodiscard]] WaveDeviceError Close(int deviceId) override;
    std::string ErrorText(WaveDeviceError code) override;
    void SetNotifySink(NotifySink sink) override { sink_ = std::move(sink); }

private:
    struct Opened {
        std::wstring alias;
        // The file a device was opened on, or the recording's own saved one
        // (then owned); empty for a recording not saved yet.
        std::wstring source;
        bool ownsSource = false;
    };
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    WaveDeviceError Send(const std::wstring& command, bool notify = false);
    const std::wstring* AliasOf(int deviceId) const;
    static void DropOwnSource(Opened& device);

    HWND window_ = nullptr;
    NotifySink sink_;
    std::map<int, Opened> devices_;
    int nextAlias_ = 1;
};

}  // namespace sorvanel
