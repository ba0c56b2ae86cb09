// An engine with its settings, note states and recording services, and a
// wave placed in it as the loader would.
#pragma once

#include <cstdint>
#include <vector>

#include "conversion/conversion_state.h"
#include "conversion/wave_loader.h"
#include "spectrum/note_spectrum.h"
#include "tests/support/test_services.h"
#include "tests/support/wave_builder.h"

namespace sorvanel::fixtures {

struct EngineFixture {
    AnalysisSettings settings;
    NoteStates notes{};
    TestServices services;
    ConversionState engine{settings, notes, services};

    EngineFixture() { InitChannelTable(settings); }

    // Loads samples as an 8-bit mono wave and checks its format; false if
    // either refuses.
    bool UseSamples(const Bytes& samples, std::uint32_t rate = 11025)
    {
        engine.run.wave.Reset();
        engine.run.wave = LoadWaveBytes(services, Wave8(samples, rate));
        return engine.run.wave && CheckWaveFormat(engine, *engine.run.wave);
    }

    // Magnitudes of notes 0..95 in the window at position (-1 when incomplete).
    std::vector<float> Magnitudes(std::uint64_t position)
    {
        std::vector<float> out(kNoteCount, -1.0f);
        for (int n = 0; n < kNoteCount; ++n) {
            float m = 0;
            if (NoteMagnitude(engine, n, position, m)) out[n] = m;
        }
        return out;
    }
};

}  // namespace sorvanel::fixtures
