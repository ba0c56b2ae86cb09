// The wave device: holds one wave in memory per open device, records into
// it, plays it, saves it as a RIFF WAVE file. Every call returns at once; a
// recording or playback that ends or is interrupted is announced through
// the notification sink, on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/wave_memory.h"

namespace sorvanel {

class WaveDevice {
public:
    virtual ~WaveDevice() = default;

    // Each returns kWaveOk for success or the cause, for ErrorText.
    // Open on an existing wave file, or on a new empty wave when element is
    // empty; sets deviceId.
    [[nodiscard]] virtual WaveDeviceError Open(const std::string& element, int& deviceId) = 0;
    // Records into the device's wave up to toMs milliseconds, then notifies.
    [[nodiscard]] virtual WaveDeviceError Record(int deviceId, std::uint32_t toMs) = 0;
    // Plays from position 0 to the end, then notifies.
    [[nodiscard]] virtual WaveDeviceError PlayFromStart(int deviceId) = 0;
    // Stops a recording or playback and waits until it has stopped. A
    // pending notification is then sent as interrupted (or not at all).
    [[nodiscard]] virtual WaveDeviceError Stop(int deviceId) = 0;
    // Writes the wave as a RIFF WAVE file; complete when it returns 0.
    [[nodiscard]] virtual WaveDeviceError Save(int deviceId, const std::string& path) = 0;
    // Closes the device and waits for it to go.
    [[nodiscard]] virtual WaveDeviceError Close(int deviceId) = 0;
    // A readable text for an error code, at most 127 characters.
    virtual std::string ErrorText(WaveDeviceError code) = 0;
    // The error that ended the device's last recording or playback with a
    // Failure notification (the input or output went away), or 0; reading
    // it clears it. A device that never fails that way need not override.
    [[nodiscard]] virtual WaveDeviceError TakeFailure(int /*deviceId*/) { return kWaveOk; }

    enum class Notification { Successful, Superseded, Aborted, Failure };
    using NotifySink = std::function<void(Notification flag, int deviceId)>;
    virtual void SetNotifySink(NotifySink sink) = 0;

    // The samples of a recording as they arrive, on the user-interface
    // thread: the recording format's bytes (unsigned 8-bit mono at
    // kRecordSampleRate), in order, exactly those that the device's wave
    // holds once the recording has ended; the last ones come before Stop
    // returns, or before the recording's end is notified. The sink must not
    // call the device.
    using RecordedSink = std::function<void(int deviceId, std::span<const std::uint8_t> samples)>;
    // Sets the observer of every later recording's samples (an empty one
    // observes nothing). False when the device cannot hand out samples while
    // it records (the sink is then never called); a device that cannot need
    // not override.
    [[nodiscard]] virtual bool SetRecordedSink(RecordedSink /*sink*/) { return false; }
};

}  // namespace sorvanel
