// The events of a live neural conversion as they leave it, while the input
// still comes: routed and numbered as the MIDI file written at the end will
// have them, so that a terminal, a MIDI port or a picture can show them.
#pragma once

#include <cstdint>

#include "neural/note_decoder.h"

namespace sorvanel::neural {

struct LiveEvent {
    std::int64_t position = 0;  // samples at 22,050 Hz from the input's start
    int channel = 0;            // 0..15, from the channel table
    int note = 0;               // the program's note number (the standard key less 12)
    int key = 0;                // the key as written, the key numbering applied
    EventKind kind = EventKind::On;
    int velocity = 0;  // 1..127 for On and Pressure, 0 for Off

    double Seconds() const;
};

// Receives the events on the conversion's thread as soon as the decoder
// has decided them (an On when its note is sure to be kept, so that every
// On sent has its Off later). Events that the file drops (a key no channel
// holds, a key outside 0..127) never arrive.
class LiveEventSink {
public:
    virtual ~LiveEventSink() = default;
    virtual void Event(const LiveEvent& event) = 0;
};

}  // namespace sorvanel::neural
