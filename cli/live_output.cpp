// The live notes on a terminal and at a MIDI port.
#include "cli/live_output.h"

#include <cstdint>

#include "midi/midi_events.h"

namespace sorvanel {

std::string LiveNoteLine(const neural::LiveEvent& on)
{
    char line[96];
    std::snprintf(line, sizeof line, "%9.3f s  %-6s key %3d  velocity %3d", on.Seconds(),
                  NoteName(on.note).c_str(), on.key, on.velocity);
    return line;
}

LiveOutput::LiveOutput(const AnalysisSettings& settings, std::FILE* lines, MidiOutputPort* port)
    : settings_(settings), lines_(lines), port_(port)
{
}

void LiveOutput::Event(const neural::LiveEvent& event)
{
    const auto channel = static_cast<std::uint8_t>(event.channel);
    const auto key = static_cast<std::uint8_t>(event.key);
    switch (event.kind) {
        case neural::EventKind::On: {
            ++notes_;
            if (lines_) {
                std::fputs((LiveNoteLine(event) + "\n").c_str(), lines_);
                std::fflush(lines_);
            }
            if (!programSent_[channel]) {
                programSent_[channel] = true;
                const std::int32_t program = settings_.channels[channel].program;
                if (program >= 0 && program <= kMaxDataByte)
                    Send(static_cast<std::uint8_t>(kProgramChange | channel),
                         static_cast<std::uint8_t>(program), -1);
            }
            Send(static_cast<std::uint8_t>(kNoteOn | channel), key, event.velocity);
            break;
        }
        case neural::EventKind::Pressure:
            Send(static_cast<std::uint8_t>(kKeyPressure | channel), key, event.velocity);
            break;
        case neural::EventKind::Off:
            Send(static_cast<std::uint8_t>(kNoteOff | channel), key, 0);
            break;
    }
}

void LiveOutput::Send(std::uint8_t status, std::uint8_t first, int second)
{
    if (!port_ || !portWorks_) return;
    const std::uint8_t message[3] = {status, first, static_cast<std::uint8_t>(second & 0x7F)};
    portWorks_ = port_->Send(std::span<const std::uint8_t>(message, second < 0 ? 2 : 3));
}

}  // namespace sorvanel
