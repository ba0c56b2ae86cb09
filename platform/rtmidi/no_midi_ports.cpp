// A build without RtMidi: no MIDI ports, and the reason.
#include "platform/midi_port.h"

namespace sorvanel {

MidiPortList ListMidiOutputPorts()
{
    return {{}, "this build has no MIDI port support"};
}

std::unique_ptr<MidiOutputPort> OpenMidiOutputPort(const std::string&, std::string& problem)
{
    problem = "this build has no MIDI port support";
    return nullptr;
}

}  // namespace sorvanel
