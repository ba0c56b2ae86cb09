// A strict Standard MIDI File reader for the tests, the fault tests and the
// fuzzers: it checks every chunk length, every event and the closing byte of
// the files the program writes, and reports the first fault as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sorvanel::fixtures {

struct MidiEvent {
    std::uint32_t delta = 0;
    std::uint8_t status = 0;    // 0xFF for meta events
    std::uint8_t metaType = 0;  // meta events only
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

namespace detail {

inline std::uint32_t Be(std::span<const std::uint8_t> b, std::size_t at, int count)
{
    std::uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

// At most four bytes, as the file format allows.
inline bool VarLen(std::span<const std::uint8_t> b, std::size_t& at, std::size_t end,
                   std::uint32_t& value)
{
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= end) return false;
        const std::uint8_t byte = b[at++];
        value = (value << 7) | (byte & 0x7Fu);
        if (!(byte & 0x80u)) return true;
    }
    return false;
}

inline std::string At(const std::string& what, std::size_t at) { return what + " at " + std::to_string(at); }

}  // namespace detail

// A big-endian number of count bytes at b[at].
inline std::uint32_t Be(std::span<const std::uint8_t> b, std::size_t at, int count)
{
    return detail::Be(b, at, count);
}

// Reads events from b[at, end). Every event carries its own status byte (no
// running status); channel events have data bytes below 128; nothing follows
// an end-of-track event. A track chunk must also end with one
// (endOfTrackRequired); a channel's event buffer has none.
inline std::vector<MidiEvent> ParseEvents(std::span<const std::uint8_t> b, std::size_t at,
                                          std::size_t end, std::string& fault,
                                          bool endOfTrackRequired = false)
{
    std::vector<MidiEvent> events;
    while (at < end) {
        MidiEvent e;
        if (!detail::VarLen(b, at, end, e.delta)) {
            fault = detail::At("bad delta", at);
            return events;
        }
        if (at >= end) {
            fault = detail::At("event cut after its delta", at);
            return events;
        }
        e.status = b[at++];
        std::size_t count = 0;
        if (e.status == 0xFF) {
            if (at >= end) {
                fault = detail::At("meta event cut", at);
                return events;
            }
            e.metaType = b[at++];
            if (e.metaType & 0x80u) {
                fault = detail::At("meta type with bit 7", at - 1);
                return events;
            }
            std::uint32_t length = 0;
            if (!detail::VarLen(b, at, end, length)) {
                fault = detail::At("bad meta length", at);
                return events;
            }
            count = length;
        } else if (e.status >= 0x80 && e.status < 0xF0) {
            const int kind = e.status & 0xF0;
            count = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
        } else {
            fault = detail::At("bad status " + std::to_string(e.status), at - 1);
            return events;
        }
        if (count > end - at) {
            fault = detail::At("event data beyond the track", at);
            return events;
        }
        e.data.assign(b.begin() + static_cast<std::ptrdiff_t>(at),
                      b.begin() + static_cast<std::ptrdiff_t>(at + count));
        at += count;
        if (e.status != 0xFF)
            for (std::uint8_t d : e.data)
                if (d & 0x80u) {
                    fault = detail::At("data byte with bit 7", at);
                    return events;
                }
        if (!events.empty() && events.back().status == 0xFF && events.back().metaType == 0x2F) {
            fault = detail::At("event after end of track", at);
            return events;
        }
        events.push_back(std::move(e));
    }
    if (endOfTrackRequired &&
        (events.empty() || events.back().status != 0xFF || events.back().metaType != 0x2F ||
         !events.back().data.empty()))
        fault = "track does not end with end of track";
    return events;
}

// Reads a whole file as the program writes it: "MThd" of length 6, the
// declared number of "MTrk" chunks, then exactly one byte 00.
inline MidiFile ParseMidiFile(std::span<const std::uint8_t> b)
{
    MidiFile f;
    if (b.size() < 14 || std::string(b.begin(), b.begin() + 4) != "MThd" ||
        detail::Be(b, 4, 4) != 6) {
        f.fault = "bad header";
        return f;
    }
    f.format = static_cast<int>(detail::Be(b, 8, 2));
    f.trackCount = static_cast<int>(detail::Be(b, 10, 2));
    f.division = static_cast<std::uint16_t>(detail::Be(b, 12, 2));
    if (f.format > 1) {
        f.fault = "format " + std::to_string(f.format);
        return f;
    }
    if (f.trackCount < 1 || (f.format == 0 && f.trackCount != 1)) {
        f.fault = "track count " + std::to_string(f.trackCount) + " in format " +
                  std::to_string(f.format);
        return f;
    }
    std::size_t at = 14;
    for (int t = 0; t < f.trackCount; ++t) {
        if (b.size() - at < 8 || std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                                             b.begin() + static_cast<std::ptrdiff_t>(at + 4)) != "MTrk") {
            f.fault = "track " + std::to_string(t) + " missing";
            return f;
        }
        const std::size_t length = detail::Be(b, at + 4, 4);
        const std::size_t start = at + 8;
        if (length > b.size() - start) {
            f.fault = "track " + std::to_string(t) + " length beyond the file";
            return f;
        }
        f.tracks.push_back(ParseEvents(b, start, start + length, f.fault, true));
        if (!f.fault.empty()) {
            f.fault = "track " + std::to_string(t) + ": " + f.fault;
            return f;
        }
        at = start + length;
    }
    if (b.size() - at != 1 || b[at] != 0) f.fault = "no single closing byte 00";
    return f;
}

}  // namespace sorvanel::fixtures
