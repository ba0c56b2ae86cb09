// The conversion run: both passes over the wave, with the progress, the stop
// button's polls and the MIDI file at the end.
#include "engine/conversion_run.h"

#include "engine/analysis_picture.h"
#include "engine/fast_spectrum.h"
#include "engine/note_spectrum.h"
#include "engine/note_tracker.h"
#include "engine/wave_loader.h"
#include "midi/midi_events.h"

namespace sorvanel {

ConversionEngine::ConversionEngine(AnalysisSettings& s, NoteStates& n, EngineServices& e)
    : settings(s), notes(n), services(e), recorder(s, n, e)
{
}

bool CheckLoadedWave(ConversionEngine& engine, WaveHandle& wave)
{
    if (!wave) {
        ReportMessage(engine.services, "Can't open the tmp file");
        return false;
    }
    if (!CheckWaveFormat(engine, *wave)) {
        wave.Reset();
        ReportMessage(engine.services, "Unsuitable wave format");
        return false;
    }
    return true;
}

void ShowProgress(ConversionEngine& engine, std::int64_t count)
{
    engine.services.ShowProgress(count);
}

bool PollStopRequest(EngineServices& services)
{
    const StopInput input = services.TakeStopButtonInput();
    if (input == StopInput::None) return false;
    if (input == StopInput::Click || input == StopInput::Key) {
        services.Beep();
        if (services.AskOkCancel("Stop the analysis ?", "Sorvanel")) return true;
    }
    services.PassOnStopButtonInput();
    return false;
}

void ReleaseAnalysisMemory(ConversionEngine& engine)
{
    engine.wave.Reset();
    ReleaseSineCosineTables(engine);
}

namespace {

// Both passes over the loaded wave and the MIDI file; see ConversionRun.
bool RunLoaded(ConversionEngine& engine, const std::filesystem::path& midiPath);

}  // namespace

void BeginRun(ConversionEngine& engine)
{
    engine.stopRequested = false;
    engine.referencePeak = 0.0f;
    engine.lastWrite = MidiWriteOutcome::NotCalled;
    engine.lastCounts = {};
    engine.sampleCount = 0;
    engine.recorder.ticksFromStart = false;
    ReleaseAnalysisMemory(engine);
}

bool ConversionRun(ConversionEngine& engine, const std::filesystem::path& wavePath,
                   const std::filesystem::path& midiPath)
{
    BeginRun(engine);
    engine.wave = LoadWaveFile(engine.services, wavePath);
    return RunLoaded(engine, midiPath);
}

bool ConversionRun(ConversionEngine& engine, ByteSource& wave,
                   const std::filesystem::path& midiPath)
{
    BeginRun(engine);
    engine.wave = LoadWaveSource(engine.services, wave);
    return RunLoaded(engine, midiPath);
}

namespace {

bool RunLoaded(ConversionEngine& engine, const std::filesystem::path& midiPath)
{
    if (!CheckLoadedWave(engine, engine.wave)) return false;
    engine.sampleCount = engine.wave->dataSize;
    BuildSineCosineTables(engine);

    // Positions are walked in 64 bits so that a long window near the end of
    // a large wave cannot wrap around.
    const std::uint64_t dataSize = engine.wave->dataSize;
    const auto step = static_cast<std::uint64_t>(engine.windowLength);

    // The fast path measures ahead on worker threads; the walk, the progress,
    // the polls and every decision stay here, window by window. Its workers
    // read the wave and the tables, so they are stopped before any release.
    FastMagnitudes fast;
    const bool useFast = engine.spectrumEngine == SpectrumEngine::Fast && fast.Start(engine);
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
        ReportMessage(engine.services, "Silence or Chaos ???");
        return release();
    }

    if (!OpenTracks(engine)) return release();
    BeginAnalysisPicture(engine);

    std::uint64_t position = 0;
    for (window = 0; position < dataSize; ++window) {
        ShowProgress(engine, static_cast<std::int64_t>(dataSize - position));
        const bool tracked = useFast ? TrackWindowFrom(engine, position, fast.Window(window))
                                     : TrackWindow(engine, position);
        if (!tracked) return release();
        position += step;
        if (PollStopRequest(engine.services)) {
            engine.stopRequested = true;
            break;
        }
    }

    const bool flushed = FlushNotes(engine, position);
    EndAnalysisPicture(engine);
    if (!flushed) return release();
    release();
    return CloseTracks(engine, midiPath);
}

}  // namespace

bool OpenTracks(ConversionEngine& engine)
{
    TrackRecorder& recorder = engine.recorder;
    if (!recorder.InitTrackBuffers()) return false;
    recorder.ResetChannelTimes();
    for (int channel = 0; channel < kChannelCount; ++channel) {
        const std::int32_t program = engine.settings.channels[channel].program;
        // Only a real program number can be sent; -1 means none.
        if (program >= 0 && program <= kMaxDataByte &&
            !recorder.RecordProgramChange(channel, program))
            return false;
    }
    return true;
}

bool CloseTracks(ConversionEngine& engine, const std::filesystem::path& midiPath)
{
    TrackRecorder& recorder = engine.recorder;
    engine.lastCounts = CountTrackEvents(recorder.tracks);
    if (engine.stopRequested && !engine.writeWhenStopped) {
        recorder.FreeTrackBuffers();
        return false;
    }
    engine.lastWrite = WriteMidiFile(recorder, engine.contactText, midiPath, engine.milliForm);
    return !engine.stopRequested;
}

}  // namespace sorvanel
