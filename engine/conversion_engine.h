// The state that the conversion engine and the MIDI output share: the
// settings and note states they are given, and the values of a run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/analysis_settings.h"
#include "platform/services.h"

namespace sorvanel {

// Per NoteIndex: how long the note has sounded below the threshold, and the
// value of its last note-on or key-pressure event.
struct NoteState {
    std::int32_t onCount = 0;
    std::int32_t lastVelocity = 0;

    bool operator==(const NoteState&) const = default;
};
using NoteStates = std::array<NoteState, kNoteCount>;

// The first 16 bytes of a "fmt " chunk.
struct WaveFormat {
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSec = 0;
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
};

struct WaveData {
    WaveFormat format;
    std::uint8_t* samples = nullptr;  // the whole "data" chunk
    std::uint32_t dataSize = 0;       // bytes, = samples for 8-bit mono
};

// Kernels of the note spectrum, note-major: index note * windowLength + j.
struct SineCosineTables {
    float* cosine = nullptr;
    float* sine = nullptr;
    std::size_t blockBytes = 0;
    std::int32_t tablesReady = 0;
};

// One channel's encoded events and timing.
struct TrackChannel {
    std::uint8_t* buffer = nullptr;
    std::size_t bufferSize = 0;
    std::int32_t bytesUsed = 0;
    std::int32_t hasEvents = 0;
    std::int64_t lastEventMs = 0;  // 64 bits: position * 1000 / rate
};
using TrackBuffers = std::array<TrackChannel, kChannelCount>;

// What the last WriteMidiFile did, for callers that report it (the
// command-line converter's exit status).
enum class MidiWriteOutcome { NotCalled, Written, NoEvents, FileError };

// Which way the note spectrum is measured: the straightforward loop, or the
// vectorised and threaded one that gives the same bits.
enum class SpectrumEngine { Reference, Fast };

// The widest vector instructions the fast path may use; Best lets the
// processor decide. A level the processor lacks falls to the next below.
enum class SimdLevel { Best, Scalar, Sse2, Avx2, Avx512 };

inline constexpr const char* kDefaultContactText =
    "Made with Sorvanel: suggestions and contributions are welcome.";

class ConversionEngine {
public:
    ConversionEngine(AnalysisSettings& settings, NoteStates& notes, EngineServices& services);
    ~ConversionEngine();  // releases the wave, the tables and the track buffers
    ConversionEngine(const ConversionEngine&) = delete;
    ConversionEngine& operator=(const ConversionEngine&) = delete;

    AnalysisSettings& settings;
    NoteStates& notes;
    EngineServices& services;
    std::string contactText = kDefaultContactText;
    SpectrumEngine spectrumEngine = SpectrumEngine::Fast;
    int threads = 0;  // 0: one per core
    SimdLevel simdLevel = SimdLevel::Best;

    // Values of one run.
    WaveData* wave = nullptr;
    SineCosineTables tables;
    std::int32_t sampleRate = 0;
    std::int32_t windowLength = 0;
    float referencePeak = 0.0f;
    float threshold = 0.0f;
    std::int32_t stopRequested = 0;
    TrackBuffers tracks{};
    MidiWriteOutcome lastWrite = MidiWriteOutcome::NotCalled;
};

}  // namespace sorvanel
