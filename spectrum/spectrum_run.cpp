// The spectrum analysis' run: both passes over the wave, with the progress,
// the stop button's polls and the MIDI file at the end.
#include "spectrum/spectrum_run.h"

#include <algorithm>

#include "conversion/wave_loader.h"
#include "midi/midi_events.h"
#include "platform/thread_count.h"
#include "spectrum/fast_spectrum.h"
#include "spectrum/note_spectrum.h"
#include "spectrum/note_tracker.h"
#include "spectrum/spectrum_messages.h"
#include "spectrum/spectrum_picture.h"

namespace sorvanel {

namespace {

// Both passes over the loaded wave and the MIDI file; see RunSpectrumConversion.
bool RunLoaded(ConversionState& engine, const std::filesystem::path& midiPath);

// The fast path's threads read the wave too: until its samples are there,
// nothing else can run.
int LoadThreads(const ConversionState& engine)
{
    return engine.choices.spectrumMethod == SpectrumMethod::Fast
               ? ThreadCountFor(engine.choices.threads)
               : 1;
}

}  // namespace

bool RunSpectrumConversion(ConversionState& engine, const std::filesystem::path& wavePath,
                           const std::filesystem::path& midiPath)
{
    BeginRun(engine);
    engine.run.wave = LoadWaveFile(engine.services, wavePath, LoadThreads(engine));
    return RunLoaded(engine, midiPath);
}

bool RunSpectrumConversion(ConversionState& engine, ByteSource& wave,
                           const std::filesystem::path& midiPath)
{
    BeginRun(engine);
    engine.run.wave = LoadWaveSource(engine.services, wave, LoadThreads(engine));
    return RunLoaded(engine, midiPath);
}

namespace {

bool RunLoaded(ConversionState& engine, const std::filesystem::path& midiPath)
{
    if (!CheckLoadedWave(engine, engine.run.wave)) return false;
    engine.run.sampleCount = engine.run.wave->dataSize;
    BuildSineCosineTables(engine, FirstAnalysedNote(engine.settings),
                          LastAnalysedNote(engine.settings));

    // Positions are walked in 64 bits so that a long window near the end of
    // a large wave cannot wrap around.
    const std::uint64_t dataSize = engine.run.wave->dataSize;
    const auto step = static_cast<std::uint64_t>(engine.run.windowLength);

    // The fast path measures ahead on worker threads; the walk, the progress,
    // the polls and every decision stay here, window by window. Its workers
    // read the wave and the tables, so they are stopped before any release.
    FastMagnitudes fast;
    const bool useFast =
        engine.choices.spectrumMethod == SpectrumMethod::Fast && fast.Start(engine);
    auto release = [&] {
        fast.Stop();
        ReleaseAnalysisMemory(engine);
        engine.recorder.eventLog = nullptr;
        return false;
    };

    std::uint64_t window = 0;
    for (std::uint64_t position = 0; position < dataSize; ++window) {
        ShowProgress(engine, static_cast<std::int64_t>(2 * dataSize - position));
        if (useFast)
            MeasurePeaksFrom(engine, fast.Window(window));
        else
            MeasurePeaks(engine, position);
        position += step;
        if (PollStopRequest(engine.services)) return release();
    }
    if (useFast) fast.Rewind();

    if (ComputeThreshold(engine) == 0.0f) {
        ReportSpectrumMessage(engine.services, SpectrumMessage::SilenceOrChaos);
        return release();
    }

    if (!OpenTracks(engine)) return release();
    BeginAnalysisPicture(engine);

    std::uint64_t position = 0;
    for (window = 0; position < dataSize; ++window) {
        ShowProgress(engine, static_cast<std::int64_t>(dataSize - position));
        const bool tracked = useFast ? TrackWindowFrom(engine, position, fast.Window(window))
                                     : TrackWindow(engine, position);
        if (!tracked) {
            RecordingFailed(engine);
            return release();
        }
        position += step;
        if (PollStopRequest(engine.services)) {
            engine.run.stopRequested = true;
            engine.run.stoppedAtSample = std::min(position, dataSize);
            break;
        }
    }

    const bool flushed = FlushNotes(engine, position);
    EndAnalysisPicture(engine);
    if (!flushed) {
        RecordingFailed(engine);
        return release();
    }
    release();
    return CloseTracks(engine, midiPath);
}

}  // namespace

}  // namespace sorvanel
