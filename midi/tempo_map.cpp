// The tempo map's arithmetic.
#include "midi/tempo_map.h"

#include <algorithm>
#include <cmath>

namespace sorvanel {

std::int64_t TempoMap::TickAt(double seconds, std::int32_t ticksPerBeat) const
{
    if (Empty() || seconds <= 0.0) return 0;
    const auto after = std::upper_bound(beatStarts.begin(), beatStarts.end(), seconds);
    const auto k = static_cast<std::size_t>(after - beatStarts.begin()) - 1;
    const double beats = static_cast<double>(k) +
                         (seconds - beatStarts[k]) / (static_cast<double>(micros[k]) * 1e-6);
    // Rounded down as the fixed tempo's ticks are; the margin keeps a time
    // that is exactly on a beat there.
    return static_cast<std::int64_t>(std::floor(beats * ticksPerBeat + 1e-6));
}

TempoMap TempoMapFromBeats(const std::vector<double>& beats, int beatsPerBar, int firstDownbeat)
{
    TempoMap map;
    if (beats.size() < 2) return map;
    const bool metre = beatsPerBar >= 2 && beatsPerBar <= 4;
    map.beatsPerBar = metre ? beatsPerBar : 0;

    // The file beats before the first found one.
    const double first = std::max(0.0, beats[0]);
    const double interval = beats[1] - beats[0];
    std::vector<double> bounds;
    int before = 0;
    if (first > 1e-6) {
        before =
            std::max(1, static_cast<int>(std::lround(interval > 0.0 ? first / interval : 1.0)));
        for (int c = 1; c < before; ++c) bounds.push_back(first * c / before);
    }
    map.firstBarBeat = metre ? before + firstDownbeat : 0;
    for (const double b : beats)
        if (b > 1e-6) bounds.push_back(b);

    // Whole microseconds, each beat's from where the reader's sum stands, so
    // that the rounding never adds up.
    std::int64_t sum = 0;
    map.beatStarts.push_back(0.0);
    for (const double b : bounds) {
        const auto length = std::max<std::int64_t>(1, std::llround(b * 1e6) - sum);
        constexpr std::int64_t kSlowest = 0xFFFFFF;
        const std::int64_t value = std::min(length, kSlowest);
        map.micros.push_back(static_cast<std::uint32_t>(value));
        sum += value;
        map.beatStarts.push_back(static_cast<double>(sum) * 1e-6);
    }
    // After the last found beat its interval goes on.
    map.micros.push_back(map.micros.back());
    return map;
}

}  // namespace sorvanel
