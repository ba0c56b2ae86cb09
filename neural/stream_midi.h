// The live events as MIDI messages to a port: each channel's program before
// its first note, then every note-on, key pressure and note-off as the file
// will hold them.
#pragma once

#include <array>
#include <cstdint>

#include "neural/stream_events.h"
#include "platform/midi_port.h"
#include "settings/analysis_settings.h"

namespace sorvanel::neural {

class LiveMidiSender final : public LiveEventSink {
public:
    // The programs come from `settings`, which must outlive the sender; a
    // null port sends nothing.
    LiveMidiSender(const AnalysisSettings& settings, MidiOutputPort* port);

    void Event(const LiveEvent& event) override;

    // False once the port refused a message; nothing more is sent then.
    bool PortWorks() const { return portWorks_; }

private:
    void Send(std::uint8_t status, std::uint8_t first, int second);

    const AnalysisSettings& settings_;
    MidiOutputPort* port_;
    std::array<bool, kChannelCount> programSent_{};
    bool portWorks_ = true;
};

}  // namespace sorvanel::neural
