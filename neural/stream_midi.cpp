// The live events sent to a MIDI port.
#include "neural/stream_midi.h"

#include "midi/midi_events.h"

namespace sorvanel::neural {

// Turns each live event into a short MIDI message for the port, with a program change ahead of a
// channel's first note-on where the settings give a valid one. Event picks the message from the
// event's kind, and Send writes it and records whether the port took it, so one refusal silences
// everything after it.
LiveMidiSender::LiveMidiSender(const AnalysisSettings& settings, MidiOutputPort* port)
    : settings_(settings), port_(port)
{
}

void LiveMidiSender::Event(const LiveEvent& event)
{
    // Must be 0..15: it indexes the per-channel arrays and fills the low four bits of the status
    // byte.
    const auto channel = static_cast<std::uint8_t>(event.channel);
    const auto key = static_cast<std::uint8_t>(event.key);
    switch (event.kind) {
        case EventKind::On: {
            if (!programSent_[channel]) {
                // Set before the program is checked, so a channel without a usable program is not
                // looked at again.
                programSent_[channel] = true;
                const std::int32_t program = settings_.channels[channel].program;
                if (program >= 0 && program <= kMaxDataByte)
                    Send(static_cast<std::uint8_t>(kProgramChange | channel),
                         static_cast<std::uint8_t>(program), -1);
            }
            Send(static_cast<std::uint8_t>(kNoteOn | channel), key, event.velocity);
            break;
        }
        case EventKind::Pressure:
            Send(static_cast<std::uint8_t>(kKeyPressure | channel), key, event.velocity);
            break;
        case EventKind::Off:
            Send(static_cast<std::uint8_t>(kNoteOff | channel), key, 0);
            break;
    }
}

void LiveMidiSender::Send(std::uint8_t status, std::uint8_t first, int second)
{
    if (!port_ || !portWorks_) return;
    // A negative second marks a two-byte message; -1 is masked to 127 here, but the length below
    // leaves that byte out.
    const std::uint8_t message[3] = {status, first, static_cast<std::uint8_t>(second & 0x7F)};
    portWorks_ = port_->Send(std::span<const std::uint8_t>(message, second < 0 ? 2 : 3));
}

}  // namespace sorvanel::neural
