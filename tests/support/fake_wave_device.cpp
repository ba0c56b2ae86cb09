/*
 * Stands in for a wave device without touching sound hardware. Operations on the device log
 * themselves first and then return a scripted error or act on the set of open ids, so refused
 * calls appear in the log too. Notifications and recorded samples travel the other way, through
 * sinks that the code under test installs, and are dropped while no sink is set.
 */
#include "tests/support/fake_wave_device.h"

#include <fstream>
#include <utility>

namespace sorvanel {

namespace {
// Codes the fake gives for calls on a device that is not open.
constexpr auto kNoSuchDevice = static_cast<WaveDeviceError>(263);

// The fake hands out any number a test sets, ours or not.
WaveDeviceError CodeOf(std::uint32_t code)
{
    return static_cast<WaveDeviceError>(code);
}
}  // namespace

void FakeWaveDevice::Log(std::string line)
{
    calls.push_back(line);
    // Runs before the operation looks at its error fields, so a callback can still change the
    // outcome of the call being logged.
    if (onCall) onCall(line);
}

void FakeWaveDevice::Notify(Notification flag, int deviceId)
{
    if (sink_) sink_(flag, deviceId);
}

void FakeWaveDevice::DeliverRecorded(int deviceId, std::span<const std::uint8_t> samples)
{
    if (recorded_) recorded_(deviceId, samples);
}

std::string FakeWaveDevice::TextOf(std::uint32_t code)
{
    return "device error " + std::to_string(code);
}

WaveDeviceError FakeWaveDevice::Open(const std::string& element, int& deviceId)
{
    Log("open " + element);
    const std::uint32_t error = element.empty() ? openNewError : openFileError;
    if (error != 0) return CodeOf(error);
    // Ids start at 1 and are not reused after Close, so a stale id is refused. On an error
    // deviceId is left as it was.
    deviceId = nextId_++;
    openDevices.insert(deviceId);
    return kWaveOk;
}

WaveDeviceError FakeWaveDevice::Record(int deviceId, std::uint32_t toMs)
{
    Log("record " + std::to_string(deviceId) + " " + std::to_string(toMs));
    if (!openDevices.count(deviceId)) return kNoSuchDevice;
    return CodeOf(recordError);
}

WaveDeviceError FakeWaveDevice::PlayFromStart(int deviceId)
{
    Log("play " + std::to_string(deviceId));
    if (!openDevices.count(deviceId)) return kNoSuchDevice;
    return CodeOf(playError);
}

WaveDeviceError FakeWaveDevice::Stop(int deviceId)
{
    Log("stop " + std::to_string(deviceId));
    if (!openDevices.count(deviceId)) return kNoSuchDevice;
    // Emptied before delivery, so a sink that calls Stop again does not receive the samples twice.
    // They arrive before Stop returns, while the device is still open.
    const std::vector<std::uint8_t> last = std::exchange(samplesAtStop, {});
    if (!last.empty()) DeliverRecorded(deviceId, last);
    return kWaveOk;
}

WaveDeviceError FakeWaveDevice::Save(int deviceId, const std::string& path)
{
    Log("save " + std::to_string(deviceId) + " " + path);
    if (!openDevices.count(deviceId)) return kNoSuchDevice;
    if (saveError != 0) return CodeOf(saveError);
    // With no bytes scripted, Save reports success without creating a file.
    if (!waveBytes.empty()) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(waveBytes.data()),
                  static_cast<std::streamsize>(waveBytes.size()));
        if (!out) return kWaveErrorSaveFailed;
    }
    return kWaveOk;
}

WaveDeviceError FakeWaveDevice::Close(int deviceId)
{
    Log("close " + std::to_string(deviceId));
    return openDevices.erase(deviceId) ? kWaveOk : kNoSuchDevice;
}

std::string FakeWaveDevice::ErrorText(WaveDeviceError code)
{
    return TextOf(code);
}

WaveDeviceError FakeWaveDevice::TakeFailure(int /*deviceId*/)
{
    const std::uint32_t error = failureError;
    // Cleared on reading, so a second call returns success until a test sets a new failure.
    failureError = 0;
    return CodeOf(error);
}

void FakeWaveDevice::SetNotifySink(NotifySink sink)
{
    sink_ = std::move(sink);
}

bool FakeWaveDevice::SetRecordedSink(RecordedSink sink)
{
    // A refused sink is not stored, and an earlier one stays in place.
    if (!deliversRecorded) return false;
    recorded_ = std::move(sink);
    return true;
}

}  // namespace sorvanel
