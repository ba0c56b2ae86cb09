// MIDI output ports through RtMidi, over every API it was built with (ALSA
// and JACK on Debian): the ports of all of them in one list. RtMidi reports
// its failures by exceptions; they stop here.
#include <rtmidi/RtMidi.h>

#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/midi_port.h"

namespace sorvanel {

namespace {

constexpr const char* kClientName = "sorvanel";

struct PortEntry {
    RtMidi::Api api;
    unsigned index;
    std::string name;
};

// RtMidi prints its warnings unless a callback takes them; the failures
// come back as exceptions all the same.
void Quiet(RtMidiError::Type, const std::string&, void*) {}

std::unique_ptr<RtMidiOut> Client(RtMidi::Api api)
{
    auto out = std::make_unique<RtMidiOut>(api, kClientName);
    out->setErrorCallback(Quiet, nullptr);
    return out;
}

std::vector<PortEntry> Ports(std::string& problem)
{
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    std::vector<PortEntry> ports;
    std::string failures;
    for (const RtMidi::Api api : apis) {
        if (api == RtMidi::RTMIDI_DUMMY) continue;
        // Without the sequencer's device, ALSA's client would only print
        // its failure.
        std::error_code missing;
        if (api == RtMidi::LINUX_ALSA && !std::filesystem::exists("/dev/snd/seq", missing))
            continue;
        try {
            const std::unique_ptr<RtMidiOut> out = Client(api);
            const unsigned count = out->getPortCount();
            for (unsigned i = 0; i < count; ++i) {
                const std::string name = out->getPortName(i);
                if (!name.empty()) ports.push_back({api, i, name});
            }
        } catch (const std::exception& e) {
            failures +=
                (failures.empty() ? "" : "; ") + RtMidi::getApiDisplayName(api) + ": " + e.what();
        }
    }
    if (ports.empty() && !failures.empty()) problem = failures;
    return ports;
}

class RtMidiOutputPort final : public MidiOutputPort {
public:
    explicit RtMidiOutputPort(std::unique_ptr<RtMidiOut> out) : out_(std::move(out)) {}
    bool Send(std::span<const std::uint8_t> message) override
    {
        try {
            out_->sendMessage(message.data(), message.size());
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    std::unique_ptr<RtMidiOut> out_;
};

}  // namespace

MidiPortList ListMidiOutputPorts()
{
    MidiPortList list;
    for (const PortEntry& port : Ports(list.problem))
        list.names.push_back(port.name + " (" + RtMidi::getApiDisplayName(port.api) + ")");
    return list;
}

std::unique_ptr<MidiOutputPort> OpenMidiOutputPort(const std::string& port, std::string& problem)
{
    const std::vector<PortEntry> ports = Ports(problem);
    const PortEntry* chosen = nullptr;
    bool number = !port.empty() && port.size() < 6;
    for (const char c : port) number = number && c >= '0' && c <= '9';
    if (number && std::stoul(port) < ports.size()) chosen = &ports[std::stoul(port)];
    for (const PortEntry& p : ports)
        if (!chosen && p.name == port) chosen = &p;
    for (const PortEntry& p : ports)
        if (!chosen && p.name.find(port) != std::string::npos) chosen = &p;
    if (!chosen) {
        if (problem.empty())
            problem = ports.empty() ? "there is no MIDI output port"
                                    : "no such port (--midi-out list shows them)";
        return nullptr;
    }
    try {
        std::unique_ptr<RtMidiOut> out = Client(chosen->api);
        // The list may have changed since: the port is found again by name.
        const unsigned count = out->getPortCount();
        for (unsigned i = 0; i < count; ++i) {
            if (out->getPortName(i) != chosen->name) continue;
            out->openPort(i, "live notes");
            return std::make_unique<RtMidiOutputPort>(std::move(out));
        }
        problem = "the port went away";
    } catch (const std::exception& e) {
        problem = e.what();
    }
    return nullptr;
}

}  // namespace sorvanel
