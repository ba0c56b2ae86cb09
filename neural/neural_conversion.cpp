// The neural conversion: the transcription, then its events recorded and
// written as the spectrum run's are; the picture from the note activations.
#include "neural/neural_conversion.h"

#include <new>
#include <utility>

#include "conversion/conversion_messages.h"
#include "conversion/conversion_steps.h"
#include "midi/midi_events.h"
#include "neural/constants.h"
#include "neural/transcriber.h"

namespace sorvanel::neural {

namespace {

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
    switch (kind) {
        case EventKind::On:
            return picture::PictureEvent::Kind::On;
        case EventKind::Pressure:
            return picture::PictureEvent::Kind::Pressure;
        default:
            return picture::PictureEvent::Kind::Off;
    }
}

// The picture of the run: a row per key of the network, a column per frame,
// the note activation as the level, the note threshold, the notes written.
void FillPicture(const ConversionState& engine, Transcription& t, const DecoderOptions& decoder,
                 picture::PictureRecord& p)
{
    try {
        p.rows.clear();
        for (int key = kFirstKey; key < kFirstKey + kKeyCount; ++key)
            p.rows.push_back({NoteName(key - kStandardKeyOffset), key % 12 == 0});
        p.columnCount = t.framePositions.size();
        p.secondsPerColumn = static_cast<double>(kHopSamples) / kEventSampleRate;
        p.startSeconds = t.framePositions.empty()
                             ? 0.0
                             : static_cast<double>(t.framePositions.front()) / kEventSampleRate -
                                   p.secondsPerColumn / 2;
        p.levels = std::move(t.noteActivations);
        p.thresholdLevel = picture::LevelOf(decoder.noteThreshold, 1.0);
        p.tempoBpm = engine.settings.tempo > 0 ? engine.settings.tempo : 0.0;
        p.levelCaption = "note activation, %";
        std::vector<picture::PictureEvent> events;
        for (const NoteEvent& e : t.events) {
            const int note = e.key - kStandardKeyOffset;
            const int channel = ChannelForNote(engine.settings, note);
            if (channel < 0) continue;
            events.push_back({static_cast<double>(e.position) / kEventSampleRate, e.key - kFirstKey,
                              channel, PictureKindOf(e.kind), e.velocity});
        }
        p.notes = picture::NotesFromEvents(events, p.EndSeconds());
    } catch (const std::bad_alloc&) {
        p.rows.clear();
        p.levels.clear();
        p.notes.clear();
        p.columnCount = 0;
    }
}

// The conversion around `analyse(options, progress)`, which returns the
// transcription.
template <typename Analyse>
bool ConvertWith(ConversionState& engine, SampleSource& source, const NeuralRunOptions& options,
                 const std::filesystem::path& midiPath, const Analyse& analyse)
{
    BeginRun(engine);
    engine.run.sampleRate = source.SampleRate();
    if (engine.settings.tempo < 0) {
        ReportConversionMessage(engine.services, ConversionMessage::UnsuitableWave);
        return false;
    }

    TranscribeOptions transcribe;
    transcribe.threads = engine.choices.threads;
    transcribe.simdLevel = engine.choices.simdLevel;
    transcribe.decoder = DecoderOptionsFor(engine.settings.filter, engine.settings.sustain);
    // Tempo 0 (no beat) leaves the times as they are.
    transcribe.quantise = options.quantise;
    transcribe.beatsPerMinute = engine.settings.tempo;
    transcribe.keepActivations = engine.choices.picture != nullptr;
    EngineServices& services = engine.services;
    Transcription t = analyse(transcribe, [&services](std::int64_t samplesLeft) {
        if (samplesLeft >= 0) services.ShowProgress(samplesLeft);
        return PollStopRequest(services);
    });
    engine.run.sampleCount = t.inputSamples;
    if (!t.Ok()) {
        ReportMessage(services, t.message);
        return false;
    }
    engine.run.stopRequested = t.stopped;
    if (engine.choices.picture) FillPicture(engine, t, transcribe.decoder, *engine.choices.picture);

    TrackRecorder& recorder = engine.recorder;
    recorder.sampleRate = kEventSampleRate;
    // Many close events: deltas from the start, so that roundings do not drift.
    recorder.ticksFromStart = true;
    if (!OpenTracks(engine)) return false;
    for (const NoteEvent& e : t.events) {
        if (!recorder.RecordKeyEvent(StatusKindOf(e.kind), e.key - kStandardKeyOffset,
                                     static_cast<std::uint64_t>(e.position), e.velocity))
            return RecordingFailed(engine);
    }
    return CloseTracks(engine, midiPath);
}

}  // namespace

bool NeuralConversionRun(ConversionState& engine, const Model& model, SampleSource& source,
                         const NeuralRunOptions& options, const std::filesystem::path& midiPath)
{
    return ConvertWith(engine, source, options, midiPath,
                       [&](const TranscribeOptions& o, const ProgressCallback& progress) {
                           return Transcribe(model, source, o, progress);
                       });
}

bool NeuralConversionRun(ConversionState& engine, const Network& network, SampleSource& source,
                         const NeuralRunOptions& options, const std::filesystem::path& midiPath)
{
    return ConvertWith(engine, source, options, midiPath,
                       [&](const TranscribeOptions& o, const ProgressCallback& progress) {
                           return Transcribe(network, source, o, progress);
                       });
}

}  // namespace sorvanel::neural
