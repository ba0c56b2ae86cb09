// The wave device on Qt Multimedia: recording, playback and the wave files.
#include "platform/qt/qt_wave_device.h"

#include <QAudioSink>
#include <QAudioSource>
#include <QBuffer>
#include <QMediaDevices>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "platform/riff_wave.h"
#include "platform/utf8_path.h"

namespace sorvanel {

struct QtWaveDevice::Device {
    int id = 0;
    std::uint64_t serial = 0;  // tells a reused identifier from its predecessor
    WaveMemory wave;
    Activity activity = Activity::Idle;
    std::uint64_t activitySerial = 0;  // tells stale timers from the running activity
    WaveDeviceError failure = kWaveOk;

    // Recording. The Qt objects are owned here until EndActivity hands them
    // to Dispose.
    std::unique_ptr<QAudioSource> source;
    // Qt deletes the device it handed out when the stream fails.
    QPointer<QIODevice> input;
    QByteArray inputId;
    RecordingConverter converter;
    std::size_t limitSamples = 0;
    std::size_t passedOn = 0;  // samples of the wave handed to the recorded sink

    // Playback; the buffer with the bytes played is a child of the sink.
    std::unique_ptr<QAudioSink> sink;
    QBuffer* playBuffer = nullptr;
    QByteArray outputId;
};

namespace {

constexpr int kPlayTailMs = 250;

QAudioDevice DefaultInput()
{
    return QMediaDevices::defaultAudioInput();
}
QAudioDevice DefaultOutput()
{
    return QMediaDevices::defaultAudioOutput();
}

bool ToCaptureFormat(const QAudioFormat& format, CaptureFormat& out)
{
    switch (format.sampleFormat()) {
        case QAudioFormat::UInt8:
            out.type = SampleType::UInt8;
            break;
        case QAudioFormat::Int16:
            out.type = SampleType::Int16;
            break;
        case QAudioFormat::Int32:
            out.type = SampleType::Int32;
            break;
        case QAudioFormat::Float:
            out.type = SampleType::Float32;
            break;
        default:
            return false;
    }
    out.channels = format.channelCount();
    out.sampleRate = format.sampleRate();
    return out.channels > 0 && out.sampleRate > 0;
}

// The recording format itself when the input takes it, else the closest
// that it does take; the converter makes 8-bit mono 11025 Hz of any of them.
std::optional<QAudioFormat> ChooseCaptureFormat(const QAudioDevice& device)
{
    QAudioFormat format;
    format.setChannelCount(1);
    format.setSampleRate(static_cast<int>(kRecordSampleRate));
    for (QAudioFormat::SampleFormat type :
         {QAudioFormat::UInt8, QAudioFormat::Int16, QAudioFormat::Float}) {
        format.setSampleFormat(type);
        if (device.isFormatSupported(format)) return format;
    }
    const QAudioFormat preferred = device.preferredFormat();
    CaptureFormat ignored;
    if (preferred.isValid() && ToCaptureFormat(preferred, ignored)) return preferred;
    return std::nullopt;
}

// The format to play a wave in, and its bytes in that format: 24-bit
// samples, which Qt does not take, are widened to 32 bits.
QAudioFormat PlayFormat(const WaveMemory& wave)
{
    QAudioFormat format;
    format.setChannelCount(wave.channels);
    format.setSampleRate(static_cast<int>(
        std::min<std::uint32_t>(wave.sampleRate, std::numeric_limits<int>::max())));
    switch (wave.type) {
        case SampleType::UInt8:
            format.setSampleFormat(QAudioFormat::UInt8);
            break;
        case SampleType::Int16:
            format.setSampleFormat(QAudioFormat::Int16);
            break;
        case SampleType::Int24:
        case SampleType::Int32:
            format.setSampleFormat(QAudioFormat::Int32);
            break;
        case SampleType::Float32:
            format.setSampleFormat(QAudioFormat::Float);
            break;
    }
    return format;
}

bool PlayBytes(const WaveMemory& wave, QByteArray& out)
{
    try {
        if (wave.type != SampleType::Int24) {
            out = QByteArray(reinterpret_cast<const char*>(wave.data.data()),
                             static_cast<qsizetype>(wave.data.size()));
            return true;
        }
        const std::size_t samples = wave.data.size() / 3;
        out.resize(static_cast<qsizetype>(samples * 4));
        for (std::size_t i = 0; i < samples; ++i) {
            out[static_cast<qsizetype>(4 * i)] = 0;
            for (int b = 0; b < 3; ++b)
                out[static_cast<qsizetype>(4 * i + 1 + b)] =
                    static_cast<char>(wave.data[3 * i + b]);
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool StillListed(const QList<QAudioDevice>& devices, const QByteArray& id)
{
    return std::any_of(devices.begin(), devices.end(),
                       [&](const QAudioDevice& d) { return d.id() == id; });
}

}  // namespace

QtWaveDevice::QtWaveDevice() : QtWaveDevice(Options{}) {}

QtWaveDevice::QtWaveDevice(Options options) : options_(std::move(options))
{
    if (!options_.inputDevice) options_.inputDevice = DefaultInput;
    if (!options_.outputDevice) options_.outputDevice = DefaultOutput;
    // A device that is unplugged or whose server goes away leaves the lists,
    // but the audio streams on it just fall silent, and not every Qt version
    // signals the change: the lists are looked at while anything runs.
    auto* media = new QMediaDevices(&context_);
    QObject::connect(media, &QMediaDevices::audioInputsChanged, &context_,
                     [this] { CheckDevicesListed(); });
    QObject::connect(media, &QMediaDevices::audioOutputsChanged, &context_,
                     [this] { CheckDevicesListed(); });
    watch_ = new QTimer(&context_);
    watch_->setInterval(250);
    QObject::connect(watch_, &QTimer::timeout, &context_, [this] { CheckDevicesListed(); });
}

void QtWaveDevice::CheckDevicesListed()
{
    bool anyActive = false;
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    const QList<QAudioDevice> outputs = QMediaDevices::audioOutputs();
    for (auto& [id, device] : devices_) {
        if (device->activity == Activity::Recording && !StillListed(inputs, device->inputId))
            Fail(*device, kWaveErrorInputLost);
        else if (device->activity == Activity::Playing && !StillListed(outputs, device->outputId))
            Fail(*device, kWaveErrorOutputLost);
        anyActive = anyActive || device->activity != Activity::Idle;
    }
    if (!anyActive) watch_->stop();
}

QtWaveDevice::~QtWaveDevice()
{
    sink_ = nullptr;
    recorded_ = nullptr;
    destroying_ = true;
    for (auto& [id, device] : devices_) EndActivity(*device, std::nullopt);
    devices_.clear();
}

QtWaveDevice::Device* QtWaveDevice::Find(int deviceId) const
{
    const auto it = devices_.find(deviceId);
    return it == devices_.end() ? nullptr : it->second.get();
}

WaveDeviceError QtWaveDevice::Open(const std::string& element, int& deviceId)
{
    deviceId = -1;
    // Identifiers stay small and positive; a closed one may come back later.
    int id = -1;
    for (int tries = 0; tries < 0x7FFF && id < 0; ++tries) {
        const int candidate = nextId_;
        nextId_ = nextId_ >= 0x7FFF ? 1 : nextId_ + 1;
        if (!devices_.count(candidate)) id = candidate;
    }
    if (id < 0) return kWaveErrorTooManyDevices;

    auto device = std::make_unique<Device>();
    if (!element.empty()) {
        if (const WaveDeviceError error = ReadRiffWaveFile(PathFromUtf8(element), device->wave);
            error != kWaveOk)
            return error;
    }
    device->id = id;
    device->serial = nextSerial_++;
    devices_.emplace(id, std::move(device));
    deviceId = id;
    return kWaveOk;
}

WaveDeviceError QtWaveDevice::Record(int deviceId, std::uint32_t toMs)
{
    Device* device = Find(deviceId);
    if (!device) return kWaveErrorInvalidDevice;
    EndActivity(*device, Notification::Superseded);
    device->failure = kWaveOk;

    const QAudioDevice input = options_.inputDevice();
    // Qt waits for ever on a stream to a device that the server no longer
    // has, so a device that has gone away is not started.
    if (input.isNull() || !StillListed(QMediaDevices::audioInputs(), input.id()))
        return kWaveErrorNoInput;
    const std::optional<QAudioFormat> format =
        options_.captureFormat ? options_.captureFormat : ChooseCaptureFormat(input);
    CaptureFormat capture;
    if (!format || !ToCaptureFormat(*format, capture)) return kWaveErrorInputFormat;

    const std::size_t limit =
        static_cast<std::size_t>(static_cast<std::uint64_t>(toMs) * kRecordSampleRate / 1000u);
    if (limit == 0) {
        // Nothing to record: the wave is empty and the recording has ended.
        device->wave = WaveMemory{};
        Notify(*device, Notification::Successful);
        return kWaveOk;
    }

    auto source = std::make_unique<QAudioSource>(input, *format);
    QIODevice* io = source->start();
    if (!io || source->error() != QAudio::NoError || source->state() == QAudio::StoppedState) {
        source->stop();
        return kWaveErrorRecordStart;
    }
    if (!device->converter.Begin(capture)) {
        source->stop();
        return kWaveErrorInputFormat;
    }
    // The new recording replaces whatever the device held.
    device->wave = WaveMemory{};
    device->source = std::move(source);
    device->input = io;
    device->inputId = input.id();
    device->limitSamples = limit;
    device->passedOn = 0;
    device->activity = Activity::Recording;
    const std::uint64_t activity = ++device->activitySerial;

    if (!watch_->isActive()) watch_->start();
    QObject::connect(io, &QIODevice::readyRead, &context_, [this, deviceId] {
        if (Device* d = Find(deviceId); d && d->activity == Activity::Recording) DrainInput(*d);
    });
    QObject::connect(device->source.get(), &QAudioSource::stateChanged, &context_,
                     [this, deviceId] { OnSourceState(deviceId); });
    // An input that stalls (a pipe nobody writes to) still ends its
    // recording on time, with what it delivered.
    QTimer::singleShot(
        static_cast<int>(std::min<std::uint64_t>(
            std::uint64_t{toMs} + static_cast<std::uint64_t>(options_.graceMs),
            std::numeric_limits<int>::max())),
        &context_, [this, deviceId, activity] {
            Device* d = Find(deviceId);
            if (d && d->activity == Activity::Recording && d->activitySerial == activity)
                EndActivity(*d, Notification::Successful);
        });
    return kWaveOk;
}

void QtWaveDevice::DrainInput(Device& device)
{
    if (!device.input) return;
    const QByteArray bytes = device.input->readAll();
    device.converter.Feed(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                          static_cast<std::size_t>(bytes.size()), device.wave.data);
    if (device.wave.data.size() >= device.limitSamples)
        EndActivity(device, Notification::Successful);
    else
        PassOnRecorded(device);
}

void QtWaveDevice::PassOnRecorded(Device& device)
{
    const std::size_t end = std::min(device.wave.data.size(), device.limitSamples);
    if (end <= device.passedOn) return;
    const std::size_t from = std::exchange(device.passedOn, end);
    if (recorded_)
        recorded_(device.id,
                  std::span<const std::uint8_t>(device.wave.data.data() + from, end - from));
}

void QtWaveDevice::OnSourceState(int deviceId)
{
    Device* device = Find(deviceId);
    if (!device || device->activity != Activity::Recording || !device->source) return;
    const QAudio::Error error = device->source->error();
    if (device->source->state() == QAudio::StoppedState && error != QAudio::NoError)
        Fail(*device, kWaveErrorInputLost);
}

WaveDeviceError QtWaveDevice::PlayFromStart(int deviceId)
{
    Device* device = Find(deviceId);
    if (!device) return kWaveErrorInvalidDevice;
    EndActivity(*device, Notification::Superseded);
    device->failure = kWaveOk;

    const QAudioDevice output = options_.outputDevice();
    if (output.isNull() || !StillListed(QMediaDevices::audioOutputs(), output.id()))
        return kWaveErrorNoOutput;
    const QAudioFormat format = PlayFormat(device->wave);
    if (!output.isFormatSupported(format)) return kWaveErrorOutputFormat;
    if (device->wave.data.empty()) {
        // An empty wave has played to its end at once.
        Notify(*device, Notification::Successful);
        return kWaveOk;
    }
    QByteArray bytes;
    if (!PlayBytes(device->wave, bytes)) return kWaveErrorOutOfMemory;
    // The output reports the end when it has taken the last bytes, and
    // stopping it then drops what it still holds: a tail of silence is what
    // gets dropped instead of the end of the wave.
    const qsizetype tailFrames = static_cast<qsizetype>(format.sampleRate()) * kPlayTailMs / 1000;
    const char silence = format.sampleFormat() == QAudioFormat::UInt8 ? char(0x80) : char(0);
    bytes.append(tailFrames * format.bytesPerFrame(), silence);

    auto sink = std::make_unique<QAudioSink>(output, format);
    sink->setVolume(1.0);
    auto* buffer = new QBuffer(sink.get());
    buffer->setData(bytes);
    buffer->open(QIODevice::ReadOnly);
    sink->start(buffer);
    if (sink->error() != QAudio::NoError || sink->state() == QAudio::StoppedState) {
        sink->stop();
        return kWaveErrorPlayStart;
    }
    device->sink = std::move(sink);
    device->playBuffer = buffer;
    device->outputId = output.id();
    device->activity = Activity::Playing;
    const std::uint64_t activity = ++device->activitySerial;
    if (!watch_->isActive()) watch_->start();
    QObject::connect(device->sink.get(), &QAudioSink::stateChanged, &context_,
                     [this, deviceId] { OnSinkState(deviceId); });
    // An output that stops consuming would leave the playback hanging.
    const std::uint64_t limitMs = device->wave.DurationMs() + device->wave.DurationMs() / 2 +
                                  static_cast<std::uint64_t>(options_.graceMs);
    QTimer::singleShot(
        static_cast<int>(std::min<std::uint64_t>(limitMs, std::numeric_limits<int>::max())),
        &context_, [this, deviceId, activity] {
            Device* d = Find(deviceId);
            if (d && d->activity == Activity::Playing && d->activitySerial == activity)
                Fail(*d, kWaveErrorOutputLost);
        });
    return kWaveOk;
}

void QtWaveDevice::OnSinkState(int deviceId)
{
    Device* device = Find(deviceId);
    if (!device || device->activity != Activity::Playing || !device->sink) return;
    const QAudio::State state = device->sink->state();
    const QAudio::Error error = device->sink->error();
    if (state == QAudio::IdleState && device->playBuffer->atEnd()) {
        EndActivity(*device, Notification::Successful);
    } else if (state == QAudio::StoppedState && error != QAudio::NoError &&
               error != QAudio::UnderrunError) {
        Fail(*device, kWaveErrorOutputLost);
    }
}

WaveDeviceError QtWaveDevice::Stop(int deviceId)
{
    Device* device = Find(deviceId);
    if (!device) return kWaveErrorInvalidDevice;
    EndActivity(*device, Notification::Aborted);
    return kWaveOk;
}

WaveDeviceError QtWaveDevice::Save(int deviceId, const std::string& path)
{
    const Device* device = Find(deviceId);
    if (!device) return kWaveErrorInvalidDevice;
    if (path.empty()) return kWaveErrorSaveFailed;
    // During a recording this saves what has arrived so far.
    return WriteRiffWaveFile(PathFromUtf8(path), device->wave);
}

WaveDeviceError QtWaveDevice::Close(int deviceId)
{
    Device* device = Find(deviceId);
    if (!device) return kWaveErrorInvalidDevice;
    // A closed device sends nothing more: its identifier may be handed out
    // again, and a late notification must not end the next device's work.
    EndActivity(*device, std::nullopt);
    devices_.erase(deviceId);
    return kWaveOk;
}

std::string QtWaveDevice::ErrorText(WaveDeviceError code)
{
    return WaveErrorText(code);
}

void QtWaveDevice::SetNotifySink(NotifySink sink)
{
    sink_ = std::move(sink);
}

bool QtWaveDevice::SetRecordedSink(RecordedSink sink)
{
    recorded_ = std::move(sink);
    return true;
}

WaveDeviceError QtWaveDevice::TakeFailure(int deviceId)
{
    Device* device = Find(deviceId);
    if (!device) return kWaveOk;
    return std::exchange(device->failure, kWaveOk);
}

const WaveMemory* QtWaveDevice::Wave(int deviceId) const
{
    const Device* device = Find(deviceId);
    return device ? &device->wave : nullptr;
}

bool QtWaveDevice::IsActive(int deviceId) const
{
    const Device* device = Find(deviceId);
    return device && device->activity != Activity::Idle;
}

void QtWaveDevice::EndActivity(Device& device, std::optional<Notification> flag)
{
    if (device.activity == Activity::Idle) return;
    const Activity was = device.activity;
    device.activity = Activity::Idle;
    ++device.activitySerial;
    // The Qt objects may be the sender of the signal being handled: they are
    // stopped now and deleted once control is back in the event loop.
    if (was == Activity::Recording && device.source) {
        QObject::disconnect(device.source.get(), nullptr, &context_, nullptr);
        if (device.input) {
            QObject::disconnect(device.input, nullptr, &context_, nullptr);
            const QByteArray rest = device.input->readAll();
            device.converter.Feed(reinterpret_cast<const std::uint8_t*>(rest.constData()),
                                  static_cast<std::size_t>(rest.size()), device.wave.data);
        }
        device.source->stop();
        device.converter.Flush(device.wave.data);
        if (device.wave.data.size() > device.limitSamples)
            device.wave.data.resize(device.limitSamples);
        PassOnRecorded(device);
        Dispose(device.source.release());
        device.input = nullptr;
    }
    if (was == Activity::Playing && device.sink) {
        QObject::disconnect(device.sink.get(), nullptr, &context_, nullptr);
        device.sink->stop();
        Dispose(device.sink.release());
        device.playBuffer = nullptr;
    }
    if (flag) Notify(device, *flag);
}

void QtWaveDevice::Dispose(QObject* object)
{
    if (destroying_)
        delete object;
    else
        object->deleteLater();
}

void QtWaveDevice::Fail(Device& device, WaveDeviceError error)
{
    if (device.activity == Activity::Idle) return;
    EndActivity(device, Notification::Failure);
    device.failure = error;
}

void QtWaveDevice::Notify(const Device& device, Notification flag)
{
    const int id = device.id;
    const std::uint64_t serial = device.serial;
    QMetaObject::invokeMethod(
        &context_,
        [this, id, serial, flag] {
            const Device* d = Find(id);
            if (d && d->serial == serial && sink_) sink_(flag, id);
        },
        Qt::QueuedConnection);
}

}  // namespace sorvanel
