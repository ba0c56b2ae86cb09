// A small Standard MIDI File reader for the tests: it checks the structure
// it reads and reports the first fault as text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sorvanel::fixtures {

struct MidiEvent {
    std::uint32_t delta = 0;
    std::uint8_t status = 0;   // 0xFF for meta events
    std::uint8_t metaType = 0;
    std::vector<std::uint8_t> data;

    bool operator==(const MidiEvent&) const = default;
};

struct MidiFile {
    int format = -1;
    int trackCount = 0;
    std::uint16_t division = 0;
    std::vector<std::vector<MidiEvent>> tracks;
    std::string fault;  // empty when well formed
};

inline bool ReadVarLen(const std::vector<std::uint8_t>& b, std::size_t& at, std::size_t end,
                       std::uint32_t& value)
{
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= end) return false;
        const std::uint8_t byte = b[at++];
        value = (value << 7) | (byte & 0x7F);
        if (!(byte & 0x80)) return true;
    }
    return false;  // more than four bytes
}

// Channel events without running status, and meta events.
inline std::vector<MidiEvent> ParseEvents(const std::vector<std::uint8_t>& b, std::size_t at,
                                          std::size_t end, std::string& fault)
{
    std::vector<MidiEvent> events;
    while (at < end) {
        MidiEvent e;
        if (!ReadVarLen(b, at, end, e.delta)) {
            fault = "bad delta at " + std::to_string(at);
            return events;
        }
        if (at >= end) {
            fault = "event cut at " + std::to_string(at);
            return events;
        }
        e.status = b[at++];
        std::size_t count = 0;
        if (e.status == 0xFF) {
            if (at >= end) {
                fault = "meta cut";
                return events;
            }
            e.metaType = b[at++];
            std::uint32_t length = 0;
            if (!ReadVarLen(b, at, end, length)) {
                fault = "bad meta length";
                return events;
            }
            count = length;
        } else if (e.status >= 0x80 && e.status < 0xF0) {
            const int kind = e.status & 0xF0;
            count = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
        } else {
            fault = "bad status " + std::to_string(e.status) + " at " + std::to_string(at - 1);
            return events;
        }
        if (at + count > end) {
            fault = "data cut at " + std::to_string(at);
            return events;
        }
        e.data.assign(b.begin() + static_cast<std::ptrdiff_t>(at),
                      b.begin() + static_cast<std::ptrdiff_t>(at + count));
        at += count;
        if (e.status != 0xFF) {
            for (std::uint8_t d : e.data) {
                if (d & 0x80) {
                    fault = "data byte with bit 7";
                    return events;
                }
            }
        }
        events.push_back(e);
    }
    return events;
}

inline std::uint32_t Be(const std::vector<std::uint8_t>& b, std::size_t at, int count)
{
    std::uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 8) | b[at + i];
    return v;
}

// Reads a file as the program writes it: header, tracks, then one 00 byte.
inline MidiFile ParseMidiFile(const std::vector<std::uint8_t>& b)
{
    MidiFile f;
    if (b.size() < 14 || std::string(b.begin(), b.begin() + 4) != "MThd" || Be(b, 4, 4) != 6) {
        f.fault = "bad header";
        return f;
    }
    f.format = static_cast<int>(Be(b, 8, 2));
    f.trackCount = static_cast<int>(Be(b, 10, 2));
    f.division = static_cast<std::uint16_t>(Be(b, 12, 2));
    std::size_t at = 14;
    for (int t = 0; t < f.trackCount; ++t) {
        if (at + 8 > b.size() || std::string(b.begin() + at, b.begin() + at + 4) != "MTrk") {
            f.fault = "track " + std::to_string(t) + " missing";
            return f;
        }
        const std::size_t length = Be(b, at + 4, 4);
        const std::size_t start = at + 8;
        if (start + length > b.size()) {
            f.fault = "track " + std::to_string(t) + " length beyond the file";
            return f;
        }
        f.tracks.push_back(ParseEvents(b, start, start + length, f.fault));
        if (!f.fault.empty()) return f;
        const auto& events = f.tracks.back();
        if (events.empty() || events.back().status != 0xFF || events.back().metaType != 0x2F) {
            f.fault = "track " + std::to_string(t) + " does not end with end of track";
            return f;
        }
        at = start + length;
    }
    if (at + 1 != b.size() || b[at] != 0) f.fault = "no single closing byte 00";
    return f;
}

}  // namespace sorvanel::fixtures
