// The state of a conversion, whichever analysis finds the notes: what the
// caller hands in, the run's choices, and the values of one run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "conversion/table_cache.h"
#include "conversion/wave_data.h"
#include "midi/midi_file_writer.h"
#include "midi/track_recorder.h"
#include "picture/record/picture_record.h"
#include "platform/instruction_set.h"
#include "platform/memory_block.h"
#include "platform/services.h"
#include "settings/analysis_settings.h"
#include "settings/note_states.h"

namespace sorvanel {

// Which way the note spectrum is measured: the straightforward loop, or the
// vectorised and threaded one that gives the same bits.
enum class SpectrumMethod { Reference, Fast };

// Kernels of the note spectrum, note-major: index note * windowLength + j.
// The run's own blocks, or rows of a SineCosineTableCache (shared then).
struct SineCosineTables {
    MemoryBlock cosine;
    MemoryBlock sine;
    const float* sharedCosine = nullptr;
    const float* sharedSine = nullptr;
    bool ready = false;  // false: kernels are computed on the spot
    // The notes whose rows are filled (a run fills its analysed notes only).
    int firstNote = 0;
    int lastNote = kNoteCount - 1;

    bool Holds(int note) const { return ready && note >= firstNote && note <= lastNote; }
    const float* Cosine() const { return sharedCosine ? sharedCosine : cosine.As<float>(); }
    const float* Sine() const { return sharedSine ? sharedSine : sine.As<float>(); }
    void Release()
    {
        cosine.Release();
        sine.Release();
        sharedCosine = sharedSine = nullptr;
        ready = false;
    }
};

// How a run is made: chosen by the caller before the run, read by it.
struct RunChoices {
    std::string contactText = kDefaultContactText;
    MilliForm milliForm = MilliForm::Smpte;  // how millisecond timing is written
    SpectrumMethod spectrumMethod = SpectrumMethod::Fast;
    int threads = 0;  // 0: one per core
    SimdLevel simdLevel = SimdLevel::Best;
    // A run stopped in its second pass writes the events found so far, as the
    // stop button promises; false writes nothing then (a batch that stops
    // leaves no partial files).
    bool writeWhenStopped = true;
    // Added to the note for each key byte (the recorder's keyOffset, set by
    // the run): 0 writes the note as the key (440 Hz is key 57),
    // kStandardKeyOffset the standard key (440 Hz is key 69).
    int keyOffset = 0;
    // When set, the run fills it with a picture of the analysis (see
    // spectrum/spectrum_picture.h); the caller owns it and gives the title.
    picture::PictureRecord* picture = nullptr;
    // When set, the spectrum's tables come from it (and stay there), shared
    // with the other runs that use it; the caller owns it.
    SineCosineTableCache* tableCache = nullptr;
};

// The values of one run: set by the run, read by its caller afterwards.
struct RunValues {
    WaveHandle wave;
    SineCosineTables tables;
    std::int32_t sampleRate = 0;
    std::int32_t windowLength = 0;  // samples
    std::uint64_t sampleCount = 0;  // of the wave, kept after it is released
    float referencePeak = 0.0f;
    float threshold = 0.0f;
    bool stopRequested = false;
    std::uint64_t stoppedAtSample = 0;  // how far a stopped run had come
    MidiWriteOutcome lastWrite = MidiWriteOutcome::NotCalled;
    // What the channels held when the file was written (or was to be).
    std::array<ChannelCounts, kChannelCount> lastCounts{};
    // Notes found that no channel's range holds (counted by the neural run).
    int notesLeftOut = 0;
    // For the picture: its first row's note, and the events the recorder logged.
    int pictureFirstNote = 0;
    std::vector<RecordedEvent> pictureEvents;
};

// A conversion's state: what the caller hands in (the settings, the note
// states and the services, which outlive it), the run's choices, one run's
// values, and the recorder that collects the MIDI events.
class ConversionState {
public:
    ConversionState(AnalysisSettings& settings, NoteStates& notes, EngineServices& services);
    ConversionState(const ConversionState&) = delete;
    ConversionState& operator=(const ConversionState&) = delete;

    AnalysisSettings& settings;
    NoteStates& notes;
    EngineServices& services;
    RunChoices choices;
    RunValues run;
    TrackRecorder recorder;  // the MIDI events found, channel by channel
};

// Hands a picture to the runs of a conversion (choices.picture) for as long
// as it lives, and takes it back however the scope is left, so that the
// state never keeps a pointer to a picture that is gone. A null picture
// hands none.
class PictureHandOff {
public:
    PictureHandOff(ConversionState& engine, picture::PictureRecord* picture) : engine_(engine)
    {
        engine_.choices.picture = picture;
    }
    ~PictureHandOff() { engine_.choices.picture = nullptr; }
    PictureHandOff(const PictureHandOff&) = delete;
    PictureHandOff& operator=(const PictureHandOff&) = delete;

private:
    ConversionState& engine_;
};

}  // namespace sorvanel
