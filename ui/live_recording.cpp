// The live analysis of a recording: the samples queue, the run's thread with
// services that keep what it would show, and the picture of the notes so far.
#include "ui/live_recording.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "neural/constants.h"
#include "neural/neural_conversion.h"
#include "neural/stream_midi.h"
#include "platform/wave_memory.h"
#include "tempo/beat_tracker.h"
#include "tempo/onset_envelope.h"
#include "ui/neural_analysis.h"

namespace sorvanel {

namespace {

// The run's services: nobody can answer on its thread, so what it shows is
// kept for the caller, and the stop button answers only when the run is
// abandoned (a stop that writes nothing: see Run), saying so to stopTaken.
class DeferringServices final : public HeapMemoryServices {
public:
    DeferringServices(const std::atomic<bool>& abandoned, std::function<void()> stopTaken)
        : abandoned_(abandoned), stopTaken_(std::move(stopTaken))
    {
    }

    void ShowMessageBox(std::string_view text, std::string_view caption, MessageIcon icon) override
    {
        kept.push_back({false, std::string(text), std::string(caption), icon});
    }
    bool AskOkCancel(std::string_view, std::string_view) override { return abandoned_.load(); }
    void Beep() override { kept.push_back({true, {}, {}, MessageIcon::None}); }
    void ShowProgress(std::int64_t) override {}
    StopInput TakeStopButtonInput() override
    {
        if (!abandoned_.load()) return StopInput::None;
        stopTaken_();
        return StopInput::Click;
    }
    void PassOnStopButtonInput() override {}
    void SetCursorShape(CursorShape) override {}

    std::vector<DeferredMessage> kept;

private:
    const std::atomic<bool>& abandoned_;
    std::function<void()> stopTaken_;
};

}  // namespace

struct LiveRecording::Run : neural::SampleSource, neural::LiveEventSink {
    explicit Run(LiveRecordingSetup s)
        : setup(std::move(s)),
          services(abandoned,
                   [this] {
                       {
                           const std::lock_guard lock(mutex);
                           stopTaken = true;
                       }
                       arrived.notify_all();
                   }),
          engine(setup.settings, noteStates, services),
          sender(setup.settings, setup.port.get()),
          reduced(static_cast<int>(kRecordSampleRate))
    {
        // What the picture so far shows, read on the user-interface thread
        // while the run works on its own copies.
        pictureKeyOffset = setup.choices.keyOffset;
        pictureTempo = setup.settings.tempo > 0 ? setup.settings.tempo : 0.0;
        engine.choices = setup.choices;
        engine.choices.picture = nullptr;
        engine.choices.tableCache = nullptr;
        // Only an abandoned run stops, and it leaves no file.
        engine.choices.writeWhenStopped = false;
    }

    // neural::SampleSource, read by the run's input thread: waits for the
    // recording's samples, 0 once it has ended and all are read. An
    // abandoned run's input ends only once the run has taken the stop, so
    // that it cannot end first and write its file.
    int SampleRate() const override { return static_cast<int>(kRecordSampleRate); }
    std::size_t Read(float* out, std::size_t count) override
    {
        std::unique_lock lock(mutex);
        arrived.wait(lock,
                     [this] { return abandoned ? stopTaken : readAt < queued.size() || ended; });
        if (abandoned) return 0;
        const std::size_t n = std::min(count, queued.size() - readAt);
        std::copy_n(queued.begin() + static_cast<std::ptrdiff_t>(readAt), n, out);
        readAt += n;
        if (readAt == queued.size()) {
            queued.clear();
            readAt = 0;
        }
        lock.unlock();
        if (setup.beatsFromWave) reduced.Push(out, n);
        return n;
    }

    // neural::LiveEventSink, on the run's thread.
    void Event(const neural::LiveEvent& event) override
    {
        {
            const std::lock_guard lock(mutex);
            events.push_back(event);
            if (event.kind == neural::EventKind::On) ++notes;
        }
        sender.Event(event);
    }

    void Work()
    {
        neural::NeuralRunOptions options;
        options.live = this;
        options.bends = setup.bends;
        // As the Analyse command finds them in the saved wave: the same
        // samples, reduced as they pass.
        if (setup.beatsFromWave)
            options.beats = [this]() -> const tempo::BeatTrack* {
                try {
                    beats = tempo::TrackBeats(tempo::SpectralFluxEnvelope(reduced));
                } catch (const std::bad_alloc&) {
                    beats = {};
                }
                return &beats;
            };
        picture.title = setup.pictureTitle;
        const PictureHandOff handOff(engine, &picture);
        completed =
            RunDesktopNeuralConversion(engine, *setup.model, *this, options, setup.midiPath);
    }

    LiveRecordingSetup setup;  // the run's; the user-interface thread reads only its title
    int pictureKeyOffset = 0;
    double pictureTempo = 0.0;
    std::atomic<bool> abandoned{false};
    DeferringServices services;
    NoteStates noteStates{};
    ConversionState engine;
    neural::LiveMidiSender sender;
    tempo::ReducedSamples reduced;  // of the run's input thread
    tempo::BeatTrack beats;
    picture::PictureRecord picture;
    bool completed = false;

    mutable std::mutex mutex;  // guards what follows
    std::condition_variable arrived;
    std::vector<float> queued;  // pushed, from readAt on not yet read
    std::size_t readAt = 0;
    bool ended = false;
    bool stopTaken = false;
    std::uint64_t pushed = 0;
    std::vector<neural::LiveEvent> events;
    int notes = 0;

    std::thread thread;
};

LiveRecording::LiveRecording() = default;

LiveRecording::~LiveRecording()
{
    Abandon();
}

bool LiveRecording::Start(LiveRecordingSetup setup)
{
    Abandon();
    if (!setup.model) return false;
    std::unique_ptr<Run> run(new (std::nothrow) Run(std::move(setup)));
    if (!run) return false;
    try {
        run->thread = std::thread([r = run.get()] { r->Work(); });
    } catch (const std::system_error&) {
        return false;
    }
    run_ = std::move(run);
    return true;
}

bool LiveRecording::Running() const
{
    return run_ != nullptr;
}

void LiveRecording::Push(std::span<const std::uint8_t> samples)
{
    if (!run_ || samples.empty()) return;
    {
        const std::lock_guard lock(run_->mutex);
        // Ended for want of memory: the run has what came before the gap.
        if (run_->ended) return;
        try {
            for (const std::uint8_t sample : samples)
                run_->queued.push_back(MixFrame(SampleType::UInt8, 1, &sample));
        } catch (const std::bad_alloc&) {
            // The run cannot go on with a gap: it ends here, as if the
            // recording had.
            run_->ended = true;
        }
        run_->pushed += samples.size();
    }
    run_->arrived.notify_one();
}

int LiveRecording::NotesSoFar() const
{
    if (!run_) return 0;
    const std::lock_guard lock(run_->mutex);
    return run_->notes;
}

picture::PictureRecord LiveRecording::PictureSoFar() const
{
    picture::PictureRecord p;
    if (!run_) return p;
    std::vector<neural::LiveEvent> events;
    std::uint64_t pushed = 0;
    {
        const std::lock_guard lock(run_->mutex);
        events = run_->events;
        pushed = run_->pushed;
    }
    try {
        p.title = run_->setup.pictureTitle;
        p.levelCaption = "notes found so far";
        p.rows = neural::KeyPictureRows(run_->pictureKeyOffset);
        p.secondsPerColumn = static_cast<double>(neural::kHopSamples) / neural::kEventSampleRate;
        // The frames' centres are the positions, as in the analysis' picture.
        p.startSeconds = -p.secondsPerColumn / 2;
        const double recorded = static_cast<double>(pushed) / kRecordSampleRate;
        const double across = std::max(recorded, kLiveSecondsShown) - p.startSeconds;
        p.columnCount = static_cast<std::size_t>(std::ceil(across / p.secondsPerColumn));
        p.levels.assign(p.columnCount * p.rows.size(), 0);
        p.tempoBpm = run_->pictureTempo;
        std::vector<picture::PictureEvent> drawn;
        drawn.reserve(events.size());
        for (const neural::LiveEvent& e : events) {
            const picture::PictureEvent::Kind kind =
                e.kind == neural::EventKind::On         ? picture::PictureEvent::Kind::On
                : e.kind == neural::EventKind::Pressure ? picture::PictureEvent::Kind::Pressure
                                                        : picture::PictureEvent::Kind::Off;
            drawn.push_back({e.Seconds(), e.note + kStandardKeyOffset - neural::kFirstKey,
                             e.channel, kind, e.velocity});
        }
        // A note still sounding reaches the time recorded.
        p.notes = picture::NotesFromEvents(drawn, std::max(recorded, 0.0));
    } catch (const std::bad_alloc&) {
        return {};
    }
    return p;
}

LiveOutcome LiveRecording::Finish()
{
    LiveOutcome outcome;
    if (!run_) return outcome;
    {
        const std::lock_guard lock(run_->mutex);
        run_->ended = true;
    }
    run_->arrived.notify_one();
    run_->thread.join();
    outcome.completed = run_->completed;
    outcome.messages = std::move(run_->services.kept);
    outcome.picture = std::move(run_->picture);
    outcome.picture.beatSeconds = run_->beats.beats;
    outcome.picture.beatsPerBar = run_->beats.beatsPerBar;
    outcome.picture.firstBarBeat = run_->beats.firstDownbeat;
    outcome.portFailed = run_->setup.port && !run_->sender.PortWorks();
    run_.reset();
    return outcome;
}

void LiveRecording::Abandon()
{
    if (!run_) return;
    {
        const std::lock_guard lock(run_->mutex);
        run_->abandoned = true;
        run_->ended = true;
    }
    run_->arrived.notify_all();
    run_->thread.join();
    run_.reset();
}

}  // namespace sorvanel
