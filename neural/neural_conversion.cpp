// The neural conversion: the transcription, then its events recorded and
// written as the spectrum run's are; the picture from the note activations.
#include "neural/neural_conversion.h"

#include <functional>
#include <memory>
#include <new>
#include <utility>

#include "conversion/conversion_messages.h"
#include "conversion/conversion_steps.h"
#include "midi/midi_events.h"
#include "midi/tempo_map.h"
#include "neural/constants.h"
#include "neural/network.h"
#include "neural/stream_fast.h"
#include "neural/transcriber.h"

namespace sorvanel::neural {

namespace {

// Turns a sample source into a MIDI file by way of the network, and shares the mapping of event
// kinds with the live output and the picture. ConvertWith drives it all: it sets up the run,
// transcribes, snaps the events to a grid, fills the picture, then opens, feeds and closes the
// recorder's tracks. Live events leave while the source is still being read; the file's events are
// recorded only after the whole transcription. The engine state is shared by all these steps, so
// their order matters: the recorder's rate and tempo map are set before the tracks open.
std::uint8_t StatusKindOf(EventKind kind)
{
    switch (kind) {
        case EventKind::On:
            return kNoteOn;
        case EventKind::Pressure:
            return kKeyPressure;
        default:
            return kNoteOff;
    }
}

picture::PictureEvent::Kind PictureKindOf(EventKind kind)
{
    // The same three-way split as StatusKindOf, so that the picture and the file agree on what
    // each event is.
    switch (kind) {
        case EventKind::On:
            return picture::PictureEvent::Kind::On;
        case EventKind::Pressure:
            return picture::PictureEvent::Kind::Pressure;
        default:
            return picture::PictureEvent::Kind::Off;
    }
}

// Records the planned events on their channels; false when the recorder
// failed (its cause kept for TakeFailure).
bool RecordPlanned(TrackRecorder& recorder, const std::vector<ChannelEvent>& planned)
{
    for (const ChannelEvent& e : planned) {
        // The recorder takes unsigned positions, so a negative one would wrap to a huge value; the
        // decoder clamps its frame positions at 0.
        const auto position = static_cast<std::uint64_t>(e.position);
        // Stays true for a kind without a case, which is then passed over rather than taken as a
        // failure.
        bool recorded = true;
        switch (e.kind) {
            case ChannelEvent::Kind::Key:
                recorded = recorder.RecordKeyEventOn(e.channel, StatusKindOf(e.key), e.note,
                                                     position, e.value);
                break;
            case ChannelEvent::Kind::Bend: {
                // A bend is a 14-bit value sent as two 7-bit data bytes, the low one first: 8192,
                // the centre, gives 0 and 64.
                const std::uint8_t data[2] = {static_cast<std::uint8_t>(e.value & kMaxDataByte),
                                              static_cast<std::uint8_t>(e.value >> 7)};
                recorded = recorder.RecordChannelEvent(e.channel, kPitchBend, position, data, 2);
                break;
            }
            case ChannelEvent::Kind::Control: {
                const std::uint8_t data[2] = {static_cast<std::uint8_t>(e.controller),
                                              static_cast<std::uint8_t>(e.value)};
                recorded =
                    recorder.RecordChannelEvent(e.channel, kControlChange, position, data, 2);
                break;
            }
            case ChannelEvent::Kind::Program: {
                // A program change carries a single data byte, hence the length 1 where the other
                // channel events pass 2.
                const std::uint8_t data[1] = {static_cast<std::uint8_t>(e.value)};
                recorded =
                    recorder.RecordChannelEvent(e.channel, kProgramChange, position, data, 1);
                break;
            }
        }
        // The first failure ends the recording, and the events after it are not tried.
        if (!recorded) return false;
    }
    return true;
}

// The picture of the run: a row per key of the network, a column per frame,
// the note activation as the level, the note threshold, the notes written.
void FillPicture(const ConversionState& engine, Transcription& t, const DecoderOptions& decoder,
                 picture::PictureRecord& p)
{
    try {
        p.rows = KeyPictureRows(engine.choices.keyOffset);
        p.columnCount = t.framePositions.size();
        p.secondsPerColumn = static_cast<double>(kHopSamples) / kEventSampleRate;
        // Positions are frame centres, so the picture starts half a column before the first one
        // and each frame sits in the middle of its column. With no frames there is no first
        // position to read.
        p.startSeconds = t.framePositions.empty()
                             ? 0.0
                             : static_cast<double>(t.framePositions.front()) / kEventSampleRate -
                                   p.secondsPerColumn / 2;
        // Moved, not copied: the transcription has no note activations after this, while its
        // events and contour stay for the recording.
        p.levels = std::move(t.noteActivations);
        p.thresholdLevel = picture::LevelOf(decoder.noteThreshold, 1.0);
        p.tempoBpm = engine.settings.tempo > 0 ? engine.settings.tempo : 0.0;
        p.levelCaption = "note activation, %";
        std::vector<picture::PictureEvent> events;
        for (const NoteEvent& e : t.events) {
            const int note = e.key - kStandardKeyOffset;
            // A note no channel takes is drawn as left out.
            const int routed = ChannelWrittenFor(engine.settings, note, engine.recorder.keyOffset);
            const int channel = routed < 0 ? picture::kLeftOutChannel : routed;
            // The row is the key less kFirstKey, the order in which KeyPictureRows lists them: key
            // 21 lands in row 0 when the lowest key is 21.
            events.push_back({static_cast<double>(e.position) / kEventSampleRate, e.key - kFirstKey,
                              channel, PictureKindOf(e.kind), e.velocity});
        }
        p.notes = picture::NotesFromEvents(events, p.EndSeconds());
    } catch (const std::bad_alloc&) {
        // Short memory costs only the picture. It is emptied as a whole, since levels without
        // matching rows and columns would be of no use, and the conversion goes on to write its
        // file.
        p.rows.clear();
        p.levels.clear();
        p.notes.clear();
        p.columnCount = 0;
    }
}

// The conversion with `network` when it is given (built once by the
// caller), else with a network built from `model` for this run.
bool ConvertWith(ConversionState& engine, const Model* model, const Network* network,
                 SampleSource& source, const NeuralRunOptions& options,
                 const std::filesystem::path& midiPath)
{
    BeginRun(engine);
    engine.run.sampleRate = source.SampleRate();
    // Checked before anything is read from the source. Zero passes, as it means no beat; only a
    // negative tempo is refused.
    if (engine.settings.tempo < 0) {
        ReportConversionMessage(engine.services, ConversionMessage::UnsuitableWave);
        return false;
    }

    TranscribeOptions transcribe;
    transcribe.threads = engine.choices.threads;
    transcribe.simdLevel = engine.choices.simdLevel;
    transcribe.decoder = DecoderOptionsFor(engine.settings.filter, engine.settings.sustain);
    // Tempo 0 (no beat) leaves the times as they are; the found beats' grid
    // comes after the network.
    transcribe.quantise = options.beats ? 0 : options.quantise;
    transcribe.beatsPerMinute = engine.settings.tempo;
    // Activations and contour are kept only for the steps that use them later: the picture and the
    // bend plan.
    transcribe.keepActivations = engine.choices.picture != nullptr;
    transcribe.keepContour = options.bends != BendMode::Off;
    std::function<void(const NoteEvent&)> live;
    if (options.live) {
        const AnalysisSettings& settings = engine.settings;
        const int keyOffset = engine.recorder.keyOffset;
        LiveEventSink* sink = options.live;
        // The settings are held by reference, which is sound because the engine outlives this
        // call; the key offset and the sink pointer are copied.
        live = [&settings, keyOffset, sink](const NoteEvent& e) {
            // The recorder's own routing and key range, so that the file and
            // the live output hold the same notes.
            const int note = e.key - kStandardKeyOffset;
            const int channel = ChannelWrittenFor(settings, note, keyOffset);
            if (channel < 0) return;
            // Routing takes the note without the key offset, as the recorder does, but the sink is
            // also given the note with it added.
            sink->Event({e.position, channel, note, note + keyOffset, e.kind, e.velocity});
        };
    }
    // Fast: the live notes from a shorter look-ahead of their own, beside
    // the offline windows that make the file.
    std::unique_ptr<Network> fastNetwork;
    // Declared after the network and before the tap: destruction runs backwards, so the tap goes
    // first, then the stream, then the network they rest on.
    std::unique_ptr<FastStream> fast;
    std::unique_ptr<FastStreamTap> tap;
    SampleSource* input = &source;
    if (live && options.fast) {
        FastStreamOptions fastOptions;
        fastOptions.decoder = transcribe.decoder;
        std::string problem;
        // A network given by the caller serves both analyses. Otherwise the one built here is for
        // the fast stream alone, and Transcribe is handed the model.
        const Network* fastUses = network;
        if (!fastUses) {
            fastNetwork.reset(new (std::nothrow) Network(*model, engine.choices.simdLevel));
            fastUses = fastNetwork.get();
        }
        if (fastUses) fast.reset(new (std::nothrow) FastStream(*fastUses, fastOptions, live));
        if (fast) tap.reset(new (std::nothrow) FastStreamTap(source, *fast));
        // A failed allocation leaves a null pointer and each later step is then skipped, so a null
        // tap covers all three. Open is reached only when the stream exists, and an empty problem
        // text means memory ran out.
        if (!tap || !fast->Open(source.SampleRate(), problem)) {
            ReportMessage(engine.services, problem.empty()
                                               ? "not enough memory for the fast live analysis"
                                               : problem);
            return false;
        }
        // Transcribe now reads through the tap. Its decided callback stays unset here, or the live
        // sink would get every note twice.
        input = tap.get();
    } else {
        transcribe.decided = live;
    }
    EngineServices& services = engine.services;
    const ProgressCallback progress = [&services](std::int64_t samplesLeft) {
        // An input of unknown length reports -1, which is not shown; the stop request is polled
        // all the same.
        if (samplesLeft >= 0) services.ShowProgress(samplesLeft);
        return PollStopRequest(services);
    };
    Transcription t = network ? Transcribe(*network, *input, transcribe, progress)
                              : Transcribe(*model, *input, transcribe, progress);
    // After a stop too: every On sent has its Off.
    if (fast) fast->Finish();
    engine.run.sampleCount = t.inputSamples;
    // A failure leaves before any track is opened. A stop does not: it goes on with the notes
    // found so far, and the run's flag tells the later steps.
    if (!t.Ok()) {
        ReportMessage(services, t.message);
        return false;
    }
    engine.run.stopRequested = t.stopped;
    if (t.stopped) engine.run.stoppedAtSample = t.inputSamples;
    // Asked only now because the beats may be found on another thread while the network runs.
    const tempo::BeatTrack* beats = options.beats ? options.beats() : nullptr;
    // Without found beats the snapping falls back to the fixed tempo's grid, which was withheld
    // from Transcribe in the hope of beats.
    if (beats && !beats->Found()) {
        beats = nullptr;
        if (options.quantise != 0)
            t.events = QuantiseEvents(t.events, options.quantise, engine.settings.tempo);
    }
    if (beats && options.quantise != 0) {
        std::vector<double> positions;
        // Beats come in seconds and events in samples: a beat at 0.5 s becomes position 11025.
        for (const double b : beats->beats) positions.push_back(b * kEventSampleRate);
        t.events = QuantiseEventsToBeats(t.events, options.quantise, positions);
    }
    // Comes after the snapping, so the picture shows the notes at the times the file gets.
    if (engine.choices.picture) FillPicture(engine, t, transcribe.decoder, *engine.choices.picture);

    TrackRecorder& recorder = engine.recorder;
    // The events' rate, not the input's, which stays in engine.run.sampleRate.
    recorder.sampleRate = kEventSampleRate;
    // Many close events: deltas from the start, so that roundings do not drift.
    recorder.ticksFromStart = true;
    const TempoMap map =
        beats ? TempoMapFromBeats(beats->beats, beats->beatsPerBar, beats->firstDownbeat)
              : TempoMap{};
    // The map lives for this run only.
    recorder.tempoMap = &map;
    if (!OpenTracks(engine)) {
        // The recorder outlives the local map, so every return from here on clears the pointer
        // first.
        recorder.tempoMap = nullptr;
        return false;
    }
    // With bends, the planned events; a plan that memory cannot hold leaves
    // the notes as they are, without bends.
    std::vector<ChannelEvent> planned;
    bool bends = options.bends != BendMode::Off;
    if (bends) {
        try {
            planned = PlanChannelEvents(t.events, t.contour, engine.settings, recorder.keyOffset,
                                        options.bends);
        } catch (const std::bad_alloc&) {
            bends = false;
        }
    }
    // Runs with bends too, but then only to count the notes no channel takes. Just the On is
    // counted, so a note with pressures and an Off still counts once.
    for (const NoteEvent& e : t.events) {
        const int note = e.key - kStandardKeyOffset;
        if (e.kind == EventKind::On &&
            ChannelWrittenFor(engine.settings, note, recorder.keyOffset) < 0)
            ++engine.run.notesLeftOut;
        if (bends) continue;
        if (!recorder.RecordKeyEvent(StatusKindOf(e.kind), note,
                                     static_cast<std::uint64_t>(e.position), e.velocity)) {
            recorder.tempoMap = nullptr;
            return RecordingFailed(engine);
        }
    }
    if (bends && !RecordPlanned(recorder, planned)) {
        recorder.tempoMap = nullptr;
        return RecordingFailed(engine);
    }
    // The result is held back so that the map can be detached after the tracks are closed and
    // before returning.
    const bool closed = CloseTracks(engine, midiPath);
    recorder.tempoMap = nullptr;
    return closed;
}

}  // namespace

std::vector<picture::PictureRow> KeyPictureRows(int keyOffset)
{
    std::vector<picture::PictureRow> rows;
    // Lowest key first. The flag marks the keys divisible by 12, the Cs: counted from key 21, the
    // first is 24, in row 3.
    for (int key = kFirstKey; key < kFirstKey + kKeyCount; ++key)
        rows.push_back({KeyName(key - kStandardKeyOffset, keyOffset), key % 12 == 0});
    return rows;
}

double LiveEvent::Seconds() const
{
    // Converted before dividing, since both are integers: position 11025 gives 0.5, not 0.
    return static_cast<double>(position) / kEventSampleRate;
}

bool NeuralConversionRun(ConversionState& engine, const Model& model, SampleSource& source,
                         const NeuralRunOptions& options, const std::filesystem::path& midiPath)
{
    // Exactly one of model and network is passed; ConvertWith reads the model only when the
    // network is null.
    return ConvertWith(engine, &model, nullptr, source, options, midiPath);
}

bool NeuralConversionRun(ConversionState& engine, const Network& network, SampleSource& source,
                         const NeuralRunOptions& options, const std::filesystem::path& midiPath)
{
    return ConvertWith(engine, nullptr, &network, source, options, midiPath);
}

}  // namespace sorvanel::neural
