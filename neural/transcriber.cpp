// The whole neural analysis.
#include "neural/transcriber.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "picture/record/picture_record.h"

namespace sorvanel::neural {
namespace {

// Input samples no larger than this are silence: digital zero, or the
// one- or two-step dither of a 16-bit file (-84 dBFS).
constexpr float kDigitalSilence = 2.0f / 32768.0f;

// Hands frames to the decoder and keeps their 8-bit picture when asked.
// The network scales each window's spectrum to the window's own extremes,
// so a window of digital silence with a faint tail of earlier sound in it
// (the resampler's and the filters' ringing, far below hearing) is
// stretched to the full range and answered with activations, under the
// onset rule but bright in a picture. The picture shows such frames as
// silent; the decoder sees every activation as it is.
class TranscriptionSink final : public FrameSink {
public:
    TranscriptionSink(NoteDecoder& decoder, const DecoderOptions& options, Transcription* keep,
                      ContourTrack* contour, const std::function<void(const NoteEvent&)>& decided)
        : decoder_(decoder),
          keep_(keep),
          contour_(contour),
          decided_(decided),
          holdLevel_(options.noteThreshold * options.holdRatio)
    {
        decoder_.FeedDecided(static_cast<bool>(decided_));
    }
    void FrameInputPeak(std::int64_t, float peak) override { silent_ = peak <= kDigitalSilence; }
    void Frame(std::int64_t position, const float* note, const float* onset,
               const float* contour) override
    {
        decoder_.Frame(position, note, onset, contour);
        PassDecided();
        if (contour_ && contour)
            contour_->Frame(std::max<std::int64_t>(0, position - kContourLeadSamples), note,
                            contour, holdLevel_);
        if (!keep_) return;
        keep_->framePositions.push_back(position);
        for (int k = 0; k < kKeyCount; ++k)
            keep_->noteActivations.push_back(silent_ ? 0 : picture::LevelOf(note[k], 1.0));
        silent_ = false;
    }

    void PassDecided()
    {
        if (!decided_) return;
        for (const NoteEvent& e : decoder_.TakeDecided()) decided_(e);
    }

private:
    NoteDecoder& decoder_;
    Transcription* keep_;
    ContourTrack* contour_;
    const std::function<void(const NoteEvent&)>& decided_;
    float holdLevel_;
    bool silent_ = false;
};

struct Note {
    std::int64_t start = 0;
    std::int64_t end = 0;
    int key = 0;
    int velocity = 0;
    std::vector<NoteEvent> pressure;
};

constexpr int kMaxDivisions = 16;

// The notes snapped by `snap`; `shortest` is the least a note keeps.
template <typename Snap>
std::vector<NoteEvent> SnapEvents(const std::vector<NoteEvent>& events, const Snap& snap,
                                  double shortest)
{
    const double step = shortest;
    // Notes per key, in order.
    std::map<int, std::vector<Note>> byKey;
    std::map<int, Note> open;
    for (const NoteEvent& e : events) {
        if (e.kind == EventKind::On) {
            open[e.key] = Note{e.position, e.position, e.key, e.velocity, {}};
        } else if (e.kind == EventKind::Pressure) {
            if (open.count(e.key)) open[e.key].pressure.push_back(e);
        } else if (open.count(e.key)) {
            Note n = std::move(open[e.key]);
            open.erase(e.key);
            n.end = e.position;
            byKey[e.key].push_back(std::move(n));
        }
    }
    std::vector<NoteEvent> out;
    for (auto& [key, notes] : byKey) {
        for (Note& n : notes) {
            n.start = snap(n.start);
            n.end =
                std::max(snap(n.end), snap(n.start + static_cast<std::int64_t>(std::ceil(step))));
        }
        for (std::size_t i = 0; i < notes.size(); ++i) {
            Note& n = notes[i];
            if (i > 0 && n.start <= notes[i - 1].start)
                continue;  // would start with the one before
            if (i + 1 < notes.size() && notes[i + 1].start > n.start)
                n.end = std::min(n.end, notes[i + 1].start);
            out.push_back({n.start, key, EventKind::On, n.velocity});
            for (NoteEvent p : n.pressure) {
                p.position = std::clamp(p.position, n.start, n.end);
                if (p.position > n.start && p.position < n.end) out.push_back(p);
            }
            out.push_back({n.end, key, EventKind::Off, 0});
        }
    }
    SortEvents(out);
    return out;
}

}  // namespace

std::vector<NoteEvent> QuantiseEvents(const std::vector<NoteEvent>& events, int divisions,
                                      int beatsPerMinute)
{
    if (divisions < 1 || divisions > kMaxDivisions || beatsPerMinute < 1) return events;
    const double step = 60.0 * kModelSampleRate / (static_cast<double>(beatsPerMinute) * divisions);
    const auto snap = [step](std::int64_t p) {
        return static_cast<std::int64_t>(
            std::llround(std::round(static_cast<double>(p) / step) * step));
    };
    return SnapEvents(events, snap, step);
}

std::vector<NoteEvent> QuantiseEventsToBeats(const std::vector<NoteEvent>& events, int divisions,
                                             const std::vector<double>& beats)
{
    if (divisions < 1 || divisions > kMaxDivisions || beats.size() < 2) return events;
    const auto snap = [&beats, divisions](std::int64_t p) {
        const auto x = static_cast<double>(p);
        // The interval holding p, or the first or last one going on.
        auto after = std::upper_bound(beats.begin(), beats.end(), x);
        if (after == beats.begin()) ++after;
        if (after == beats.end()) --after;
        const double from = *(after - 1);
        const double length = *after - from;
        const double step = length / divisions;
        return static_cast<std::int64_t>(std::llround(from + std::round((x - from) / step) * step));
    };
    // The shortest step of the grid is the least a note keeps.
    double shortest = beats[1] - beats[0];
    for (std::size_t k = 1; k < beats.size(); ++k)
        shortest = std::min(shortest, beats[k] - beats[k - 1]);
    return SnapEvents(events, snap, std::max(1.0, shortest / divisions));
}

Transcription Transcribe(const Model& model, SampleSource& source, const TranscribeOptions& options,
                         const ProgressCallback& progress)
{
    Transcription result;
    if (!model.Loaded()) {
        result.error = RunError::NoModel;
        result.message = "no model is loaded";
        return result;
    }
    const Network network(model, options.simdLevel);
    return Transcribe(network, source, options, progress);
}

Transcription Transcribe(const Network& network, SampleSource& source,
                         const TranscribeOptions& options, const ProgressCallback& progress)
{
    Transcription result;
    NoteDecoder decoder(options.decoder);
    TranscriptionSink sink(decoder, options.decoder, options.keepActivations ? &result : nullptr,
                           options.keepContour ? &result.contour : nullptr, options.decided);
    NetworkRunOptions run;
    run.threads = options.threads;
    run.contour = options.keepContour;
    run.input = options.input;
    const NetworkRunResult r = RunNetwork(network, source, run, sink, progress);
    result.error = r.error;
    result.message = r.message;
    result.stopped = r.stopped;
    result.endPosition = r.endPosition;
    result.inputSamples = r.inputSamples;
    result.timings = r.timings;
    if (!r.Ok()) {
        result.framePositions.clear();
        result.noteActivations.clear();
        return result;
    }
    result.events = decoder.Finish(r.endPosition);
    sink.PassDecided();
    if (options.quantise != 0)
        result.events = QuantiseEvents(result.events, options.quantise, options.beatsPerMinute);
    return result;
}

}  // namespace sorvanel::neural
