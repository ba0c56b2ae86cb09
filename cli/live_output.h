// Where a live conversion's notes go while the sound still comes: one line
// per note on a terminal, and every event to a MIDI port.
#pragma once

#include <array>
#include <cstdio>
#include <string>

#include "neural/stream_events.h"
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
    bool PortWorks() const { return portWorks_; }

private:
    void Send(std::uint8_t status, std::uint8_t first, int second);

    const AnalysisSettings& settings_;
    std::FILE* lines_;
    MidiOutputPort* port_;
    std::array<bool, kChannelCount> programSent_{};
    int notes_ = 0;
    bool portWorks_ = true;
};

}  // namespace sorvanel
