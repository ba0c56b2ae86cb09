// A MIDI output port of the system (ALSA or JACK on Linux, the multimedia
// MIDI API on Windows), for notes sent while they are found.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace sorvanel {

class MidiOutputPort {
public:
    virtual ~MidiOutputPort() = default;
    // Sends one channel message (status byte and its data bytes). False
    // when the port refused it.
    [[nodiscard]] virtual bool Send(std::span<const std::uint8_t> message) = 0;
};

struct MidiPortList {
    std::vector<std::string> names;  // in the system's order; a port's number is its index
    std::string problem;             // why none could be listed, else empty
};

// The output ports there are now.
MidiPortList ListMidiOutputPorts();

// Opens the port named `port`: its number in the list, its whole name, or
// the first name that contains it. Null with the reason in `problem`.
[[nodiscard]] std::unique_ptr<MidiOutputPort> OpenMidiOutputPort(const std::string& port,
                                                                 std::string& problem);

}  // namespace sorvanel
