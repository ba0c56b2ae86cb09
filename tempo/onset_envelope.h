// How strongly new sound starts, frame by frame: the input of the beat
// tracker.
#pragma once

#include <cstddef>
#include <vector>

namespace sorvanel::tempo {

struct OnsetEnvelope {
    double framesPerSecond = 0.0;
    double startSeconds = 0.0;  // the time of values[0]
    std::vector<float> values;  // 0 or more, larger where more sound starts

    double SecondsOf(std::size_t frame) const
    {
        return startSeconds + static_cast<double>(frame) / framesPerSecond;
    }
};

// The spectral flux of mono samples in -1..1 at sampleRate: the summed rise
// of each bin's log magnitude (up to 5 kHz) from one frame to the next, in
// frames of about 46 ms every quarter frame (86 frames a second at 11,025 or
// 44,100 Hz).
OnsetEnvelope SpectralFluxEnvelope(const float* samples, std::size_t count, int sampleRate);

}  // namespace sorvanel::tempo
