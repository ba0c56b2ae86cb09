// The wave device on Qt Multimedia: each open device holds one wave in
// memory, records into it from the sound input (as 8-bit mono at 11025
// samples per second, converting whatever the input delivers), plays it on
// the sound output and saves it as a RIFF WAVE file. Must be created and
// used on the user-interface thread, which needs a running event loop for
// the audio and for the notifications.
#pragma once

#include <QAudioDevice>
#include <QAudioFormat>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/wave_device.h"
#include "platform/wave_memory.h"

namespace sorvanel {

class QtWaveDevice : public WaveDevice {
public:
    struct Options {
        // Which sound input and output to use; by default the system's
        // default devices at the time of the call. A null QAudioDevice means
        // "there is none".
        std::function<QAudioDevice()> inputDevice;
        std::function<QAudioDevice()> outputDevice;
        // Capture in this format instead of the one negotiated with the
        // input (which prefers the recording format itself); the samples
        // are converted all the same.
        std::optional<QAudioFormat> captureFormat;
        // A recording or playback that has not ended this long after its
        // expected end is ended anyway: a stalled input ends its recording
        // normally, a stalled output fails its playback.
        int graceMs = 2000;
    };

    // Notifications are queued on the event loop. Stop sends the pending one
    // as Aborted, a new Record or PlayFromStart on a busy device as
    // Superseded; after Close nothing more comes for that device, even if it
    // was already queued, since its identifier may be handed out again.
    QtWaveDevice();
    explicit QtWaveDevice(Options options);
    ~QtWaveDevice() override;  // stops and closes every device, notifies nothing
    QtWaveDevice(const QtWaveDevice&) = delete;
    QtWaveDevice& operator=(const QtWaveDevice&) = delete;

    [[nodiscard]] WaveDeviceError Open(const std::string& element, int& deviceId) override;
    [[nodiscard]] WaveDeviceError Record(int deviceId, std::uint32_t toMs) override;
    [[nodiscard]] WaveDeviceError PlayFromStart(int deviceId) override;
    [[nodiscard]] WaveDeviceError Stop(int deviceId) override;
    [[nodiscard]] WaveDeviceError Save(int deviceId, const std::string& path) override;
    [[nodiscard]] WaveDeviceError Close(int deviceId) override;
    std::string ErrorText(WaveDeviceError code) override;
    void SetNotifySink(NotifySink sink) override;
    [[nodiscard]] bool SetRecordedSink(RecordedSink sink) override;

    // kWaveErrorInputLost or kWaveErrorOutputLost after a Failure
    // notification, else kWaveOk; reading it clears it.
    [[nodiscard]] WaveDeviceError TakeFailure(int deviceId) override;
    // The wave a device holds, for tests and diagnostics; nullptr when the
    // identifier names no open device.
    const WaveMemory* Wave(int deviceId) const;
    bool IsActive(int deviceId) const;

private:
    struct Device;
    enum class Activity { Idle, Recording, Playing };

    Device* Find(int deviceId) const;
    // Ends the running recording or playback, if any; queues its
    // notification with flag unless flag is empty.
    void EndActivity(Device& device, std::optional<Notification> flag);
    void Notify(const Device& device, Notification flag);
    void DrainInput(Device& device);
    // Hands the recording's samples that have come since the last call, up
    // to its limit, to the recorded sink.
    void PassOnRecorded(Device& device);
    void OnSourceState(int deviceId);
    void OnSinkState(int deviceId);
    void Fail(Device& device, WaveDeviceError error);
    // Takes the object: deletes it once control is back in the event loop
    // (it may be the sender of the signal being handled), or at once while
    // the device itself goes.
    void Dispose(QObject* object);
    void CheckDevicesListed();

    Options options_;
    QObject context_;          // owns the connections and queued calls of the devices
    QTimer* watch_ = nullptr;  // child of context_
    NotifySink sink_;
    RecordedSink recorded_;
    std::map<int, std::unique_ptr<Device>> devices_;
    int nextId_ = 1;
    bool destroying_ = false;  // dispose of the Qt objects at once
    std::uint64_t nextSerial_ = 1;
};

}  // namespace sorvanel
