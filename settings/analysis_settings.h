// The one record that says how a wave becomes MIDI: the channel table, the
// filter, the sustain, the tempo and the timebase, and the derived range of
// analysed notes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sorvanel {

inline constexpr int kChannelCount = 16;
inline constexpr int kNoteCount = 96;  // note indexes 0..95

// The start-up values of the scalars; the setup dialog falls back to the
// tempo when 0 is typed.
inline constexpr std::int32_t kStartupFilter = 20;
inline constexpr std::int32_t kStartupSustain = 3;
inline constexpr std::int32_t kStartupTempo = 240;
inline constexpr std::int32_t kStartupTimeBase = 480;

// The ranges the setup dialog's scroll bars and the converter offer.
inline constexpr std::int32_t kFilterMin = 0, kFilterMax = 99;
inline constexpr std::int32_t kSustainMin = 1, kSustainMax = 19;

// One channel's row; -1 in a field means unset.
struct ChannelRange {
    std::int32_t fromNote = 0;
    std::int32_t toNote = 0;
    std::int32_t program = 0;

    bool operator==(const ChannelRange&) const = default;
};

struct AnalysisSettings {
    std::array<ChannelRange, kChannelCount> channels{};  // set by InitChannelTable
    std::int32_t filter = kStartupFilter;                // per cent of the reference peak
    std::int32_t sustain = kStartupSustain;              // windows a fading note is held
    std::int32_t tempo = kStartupTempo;                  // beats per minute
    std::int32_t timeBase = kStartupTimeBase;            // ticks per beat; 0 = millisecond timing
    std::int32_t lowestNote = 0;                         // derived by NormaliseSettings
    std::int32_t highestNote = 0;

    bool operator==(const AnalysisSettings&) const = default;
};

// Clears every row with a field outside 0..127, orders each range, and
// recomputes lowestNote (127 when no row is complete) and highestNote
// (capped at 95, 0 when no row is complete). Leaves the scalars alone.
void NormaliseSettings(AnalysisSettings& settings);

// Row 0 from 36 to 80 with program 0, every other row unset; normalised.
void InitChannelTable(AnalysisSettings& settings);

// Whether the channel table is the one InitChannelTable makes.
bool IsStartUpChannelTable(const AnalysisSettings& settings);

// The table's lowest row reaching down to note 0 and its highest row up to
// note 127, so that every note finds a channel; normalised. A table without
// a complete row stays as it is.
void OpenChannelTableEnds(AnalysisSettings& settings);

// A note's name in the key numbering the user chose: NoteName's for the
// analysed keys (keyOffset 0), else the standard key's scientific name, key
// note + keyOffset with middle C (key 60) "C4"; empty outside 0..127.
std::string KeyName(int note, int keyOffset);

// "C(1)" for 36, "G#(4)" for 80; n in 0..127.
std::string NoteName(int n);

}  // namespace sorvanel
