// A tempo map that puts found beats on the file's beats: the set-tempo
// values of the tempo track and the tick of any time under them.
#pragma once

#include <cstdint>
#include <vector>

namespace sorvanel {

struct TempoMap {
    // The file's beat k starts at beatStarts[k] seconds (beatStarts[0] is 0)
    // and lasts micros[k] microseconds, as a reader sums them; after the
    // last, its length goes on.
    std::vector<double> beatStarts;
    std::vector<std::uint32_t> micros;
    int beatsPerBar = 0;  // 2..4 for a time signature of that many quarters; 0 none
    // The file beat where the first whole bar starts; the beats before it
    // make a shorter first bar.
    int firstBarBeat = 0;

    bool Empty() const { return micros.empty(); }
    // The tick, ticksPerBeat to a beat, at or just before `seconds`.
    std::int64_t TickAt(double seconds, std::int32_t ticksPerBeat) const;
};

// The map for beats found at `beats` (seconds, rising; fewer than 2 give an
// empty map). Each found beat falls on a file beat; the time before the
// first is filled with as many file beats as fit at its first interval (at
// least one when it is after 0). With a metre (beatsPerBar 2..4, the first
// bar starting at found beat firstDownbeat) the bars start on downbeats.
TempoMap TempoMapFromBeats(const std::vector<double>& beats, int beatsPerBar, int firstDownbeat);

}  // namespace sorvanel
