// Where a live conversion's notes go while the sound still comes: one line
// per note on a terminal, and every event to a MIDI port.
#pragma once

#include <cstdio>
#include <string>

#include "neural/stream_events.h"
#include "neural/stream_midi.h"
#include "platform/midi_port.h"
#include "settings/analysis_settings.h"

namespace sorvanel {

// "   12.345 s  A(4)  key 69  velocity 87": the note's time in the stream,
// its name, the key written and the On's velocity.
std::string LiveNoteLine(const neural::LiveEvent& on);

class LiveOutput final : public neural::LiveEventSink {
public:
    // Lines go to `lines` when it is not null, events to `port` when it is
    // not null; the channels' programs (from settings) go to the port
    // before a channel's first note.
    LiveOutput(const AnalysisSettings& settings, std::FILE* lines, MidiOutputPort* port);

    void Event(const neural::LiveEvent& event) override;

    int Notes() const { return notes_; }
    // False once the port refused a message (the lines and the file go on).
    bool PortWorks() const { return port_.PortWorks(); }

private:
    std::FILE* lines_;
    neural::LiveMidiSender port_;
    int notes_ = 0;
};

}  // namespace sorvanel
