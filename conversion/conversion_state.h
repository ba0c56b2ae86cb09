// The state of the conversion engine: the settings and note states it is
// given, how it measures, and the values of a run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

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
enum class SpectrumEngine { Reference, Fast };

// Kernels of the note spectrum, note-major: index note * windowLength + j.
struct SineCosineTables {
    MemoryBlock cosine;
    MemoryBlock sine;
    bool ready = false;  // false: kernels are computed on the spot
    // The notes whose rows are filled (a run fills its analysed notes only).
    int firstNote = 0;
    int lastNote = kNoteCount - 1;

    bool Holds(int note) const { return ready && note >= firstNote && note <= lastNote; }
    const float* Cosine() const { return cosine.As<float>(); }
    const float* Sine() const { return sine.As<float>(); }
};

class ConversionEngine {
public:
    ConversionEngine(AnalysisSettings& settings, NoteStates& notes, EngineServices& services);
    ConversionEngine(const ConversionEngine&) = delete;
    ConversionEngine& operator=(const ConversionEngine&) = delete;

    AnalysisSettings& settings;
    NoteStates& notes;
    EngineServices& services;
    std::string contactText = kDefaultContactText;
    MilliForm milliForm = MilliForm::Smpte;  // how millisecond timing is written
    SpectrumEngine spectrumEngine = SpectrumEngine::Fast;
    int threads = 0;  // 0: one per core
    SimdLevel simdLevel = SimdLevel::Best;
    // A run stopped in its second pass writes the events found so far, as the
    // stop button promises; false writes nothing then (a batch that stops
    // leaves no partial files).
    bool writeWhenStopped = true;
    // When set, the run fills it with a picture of the analysis (see
    // spectrum/spectrum_picture.h); the caller owns it and gives the title.
    picture::PictureRecord* picture = nullptr;

    // Values of one run.
    WaveHandle wave;
    SineCosineTables tables;
    std::int32_t sampleRate = 0;
    std::int32_t windowLength = 0;  // samples
    std::uint64_t sampleCount = 0;  // of the wave, kept after it is released
    float referencePeak = 0.0f;
    float threshold = 0.0f;
    bool stopRequested = false;
    TrackRecorder recorder;  // the MIDI events found, channel by channel
    MidiWriteOutcome lastWrite = MidiWriteOutcome::NotCalled;
    // What the channels held when the file was written (or was to be).
    std::array<ChannelCounts, kChannelCount> lastCounts{};
    // For the picture: its first row's note, and the events the recorder logged.
    int pictureFirstNote = 0;
    std::vector<RecordedEvent> pictureEvents;
};

}  // namespace sorvanel
