// The steps that every conversion shares, whichever analysis finds the
// notes: the wave's check, progress, the stop button, the tracks' opening
// and closing, and the release of a run's memory.
#include "conversion/conversion_steps.h"

#include "conversion/conversion_messages.h"
#include "conversion/wave_loader.h"
#include "midi/midi_events.h"

namespace sorvanel {

// Takes a conversion from its loaded wave to its MIDI file around whichever analysis finds the
// notes. The steps share the engine's run values and recorder: BeginRun clears them, OpenTracks
// readies the buffers, and CloseTracks counts and writes what was recorded. BeginRun also releases
// engine.run.wave, so a new wave must be put there after it.
ConversionState::ConversionState(AnalysisSettings& s, NoteStates& n, EngineServices& e)
    : settings(s), notes(n), services(e), recorder(s, n, e)
{
}

bool CheckLoadedWave(ConversionState& engine, WaveHandle& wave)
{
    if (!wave) {
        ReportConversionMessage(engine.services, ConversionMessage::TmpFileMissing);
        return false;
    }
    // A wave that passes also leaves its rate and window length in the engine: 44100 Hz at tempo
    // 120 gives 44100 * 60 / 120 = 22050 samples, at tempo 0 a tenth of the rate, 4410.
    if (!CheckWaveFormat(engine, *wave)) {
        wave.Reset();
        ReportConversionMessage(engine.services, ConversionMessage::UnsuitableWave);
        return false;
    }
    return true;
}

void ShowProgress(ConversionState& engine, std::int64_t count)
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
    // Reached after a declined question, and for input that is neither click nor key, which brings
    // up no question.
    services.PassOnStopButtonInput();
    return false;
}

void ReleaseAnalysisMemory(ConversionState& engine)
{
    engine.run.wave.Reset();
    // Rows shared from a table cache are only forgotten here; the cache still owns them for other
    // runs.
    engine.run.tables.Release();
}

void BeginRun(ConversionState& engine)
{
    engine.run.stopRequested = false;
    engine.run.stoppedAtSample = 0;
    engine.run.referencePeak = 0.0f;
    engine.run.lastWrite = MidiWriteOutcome::NotCalled;
    engine.run.lastCounts = {};
    engine.run.notesLeftOut = 0;
    engine.run.sampleCount = 0;
    engine.recorder.ticksFromStart = false;
    engine.recorder.keyOffset = engine.choices.keyOffset;
    ReleaseAnalysisMemory(engine);
}

bool OpenTracks(ConversionState& engine)
{
    TrackRecorder& recorder = engine.recorder;
    // The buffers must exist before the program changes below are recorded into them.
    if (!recorder.InitTrackBuffers()) return RecordingFailed(engine);
    recorder.ResetChannelTimes();
    for (int channel = 0; channel < kChannelCount; ++channel) {
        const std::int32_t program = engine.settings.channels[channel].program;
        // Only a real program number can be sent; -1 means none.
        if (program >= 0 && program <= kMaxDataByte &&
            !recorder.RecordProgramChange(channel, program))
            return RecordingFailed(engine);
    }
    return true;
}

void ShowMidiOutcome(EngineServices& services, MidiWriteOutcome outcome)
{
    switch (outcome) {
        case MidiWriteOutcome::NoEvents:
        case MidiWriteOutcome::FileError:
            ReportMessage(services, MidiOutcomeText(outcome));
            break;
        case MidiWriteOutcome::TracksFull:
            services.Beep();
            [[fallthrough]];
        case MidiWriteOutcome::NoTrackMemory:
            services.ShowMessageBox(MidiOutcomeText(outcome), kRecorderMemoryTitle,
                                    MessageIcon::Stop);
            break;
        case MidiWriteOutcome::NotCalled:
        case MidiWriteOutcome::Written:
            break;
    }
}

bool RecordingFailed(ConversionState& engine)
{
    ShowMidiOutcome(engine.services, engine.recorder.TakeFailure());
    return false;
}

bool CloseTracks(ConversionState& engine, const std::filesystem::path& midiPath)
{
    TrackRecorder& recorder = engine.recorder;
    // Counted before the buffers can be freed below, so that a discarded run still reports what it
    // found.
    engine.run.lastCounts = CountTrackEvents(recorder.tracks);
    if (engine.run.stopRequested && !engine.choices.writeWhenStopped) {
        // lastWrite keeps the NotCalled that BeginRun set, which tells the caller that no file was
        // tried.
        recorder.FreeTrackBuffers();
        return false;
    }
    engine.run.lastWrite =
        WriteMidiFile(recorder, engine.choices.contactText, midiPath, engine.choices.milliForm);
    ShowMidiOutcome(engine.services, engine.run.lastWrite);
    // Tells only whether the run was stopped: a failed write still gives true, so the file's fate
    // is read from lastWrite.
    return !engine.run.stopRequested;
}

}  // namespace sorvanel
