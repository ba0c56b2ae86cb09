// The bytes of the Standard MIDI File events that the program writes.
#pragma once

#include <cstdint>

namespace sorvanel {

// Channel messages: the status kind, to which the channel 0..15 is added.
inline constexpr std::uint8_t kNoteOff = 0x80;
inline constexpr std::uint8_t kNoteOn = 0x90;
inline constexpr std::uint8_t kKeyPressure = 0xA0;
inline constexpr std::uint8_t kControlChange = 0xB0;
inline constexpr std::uint8_t kProgramChange = 0xC0;
inline constexpr std::uint8_t kPitchBend = 0xE0;  // the 14-bit value, low 7 bits first

// Controllers: a registered parameter (RPN) is chosen by its number's two
// halves and set by data entry; the number 127/127 chooses none, so that a
// later data entry changes nothing.
inline constexpr std::uint8_t kRpnMsb = 101;
inline constexpr std::uint8_t kRpnLsb = 100;
inline constexpr std::uint8_t kDataEntryMsb = 6;
inline constexpr std::uint8_t kDataEntryLsb = 38;
inline constexpr std::uint8_t kRpnNull = 127;
// RPN 0/0 is the pitch bend range: semitones in the MSB, cents in the LSB.

// Meta events: kMetaEvent, then the type, a length and the data.
inline constexpr std::uint8_t kMetaEvent = 0xFF;
inline constexpr std::uint8_t kMetaText = 0x01;
inline constexpr std::uint8_t kMetaEndOfTrack = 0x2F;
inline constexpr std::uint8_t kMetaSetTempo = 0x51;
inline constexpr std::uint8_t kMetaTimeSignature = 0x58;

// The largest value of a data byte (key, velocity, program).
inline constexpr std::uint8_t kMaxDataByte = 0x7F;

}  // namespace sorvanel
