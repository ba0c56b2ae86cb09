// A wave device for tests: logs every call, fails the operations it is told
// to, writes a given wave on Save, and sends notifications on demand.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/wave_device.h"

namespace sorvanel {

class FakeWaveDevice : public WaveDevice {
public:
    // Error codes to return, 0 for success.
    std::uint32_t openFileError = 0;  // Open on an existing file
    std::uint32_t openNewError = 0;   // Open on a new wave
    std::uint32_t recordError = 0;
    std::uint32_t playError = 0;
    std::uint32_t saveError = 0;
    // What TakeFailure hands out once, after a Failure notification.
    std::uint32_t failureError = 0;
    // The bytes that Save writes; nothing is written when empty.
    std::vector<std::uint8_t> waveBytes;
    // Called after each call is logged, with its log line.
    std::function<void(const std::string&)> onCall;

    // "open <element>", "record <id> <ms>", "play <id>", "stop <id>",
    // "save <id> <path>", "close <id>".
    std::vector<std::string> calls;
    std::set<int> openDevices;

    // Whether SetRecordedSink takes a sink (the device hands out samples
    // while it records).
    bool deliversRecorded = false;
    // Handed to the recorded sink from within the next Stop, as a device
    // hands out a recording's last samples.
    std::vector<std::uint8_t> samplesAtStop;

    // Sends a notification through the sink, as the device's end would.
    void Notify(Notification flag, int deviceId);
    // Hands recorded samples to the recorded sink, as a recording's input would.
    void DeliverRecorded(int deviceId, std::span<const std::uint8_t> samples);
    // "device error <code>".
    static std::string TextOf(std::uint32_t code);

    [[nodiscard]] WaveDeviceError Open(const std::string& element, int& deviceId) override;
    [[nodiscard]] WaveDeviceError Record(int deviceId, std::uint32_t toMs) override;
    [[nodiscard]] WaveDeviceError PlayFromStart(int deviceId) override;
    [[nodiscard]] WaveDeviceError Stop(int deviceId) override;
    [[nodiscard]] WaveDeviceError Save(int deviceId, const std::string& path) override;
    [[nodiscard]] WaveDeviceError Close(int deviceId) override;
    std::string ErrorText(WaveDeviceError code) override;
    [[nodiscard]] WaveDeviceError TakeFailure(int deviceId) override;
    void SetNotifySink(NotifySink sink) override;
    [[nodiscard]] bool SetRecordedSink(RecordedSink sink) override;

private:
    void Log(std::string line);
    int nextId_ = 1;
    NotifySink sink_;
    RecordedSink recorded_;
};

}  // namespace sorvanel
