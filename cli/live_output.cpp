// The live notes on a terminal and at a MIDI port.
#include "cli/live_output.h"

namespace sorvanel {

// Turns each On event into a counted note and, when a line stream is set, a printed line, then
// hands events of every kind to the MIDI sender.
std::string LiveNoteLine(const neural::LiveEvent& on)
{
    char line[96];
    std::snprintf(line, sizeof line, "%9.3f s  %-6s key %3d  velocity %3d", on.Seconds(),
                  NoteName(on.note).c_str(), on.key, on.velocity);
    return line;
}

LiveOutput::LiveOutput(const AnalysisSettings& settings, std::FILE* lines, MidiOutputPort* port)
    : lines_(lines), port_(settings, port)
{
}

void LiveOutput::Event(const neural::LiveEvent& event)
{
    if (event.kind == neural::EventKind::On) {
        ++notes_;
        if (lines_) {
            std::fputs((LiveNoteLine(event) + "\n").c_str(), lines_);
            // Without the flush, a buffered stream could hold notes back until long after they
            // sounded.
            std::fflush(lines_);
        }
    }
    port_.Event(event);
}

}  // namespace sorvanel
