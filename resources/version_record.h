// The program's version record, as data; the Windows executable's version
// resource is made from it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace sorvanel {

struct VersionRecord {
    std::array<std::uint16_t, 4> fileVersion;
    std::array<std::uint16_t, 4> productVersion;
    std::string_view fileVersionText;
    std::string_view productName;
    std::string_view description;
};

inline constexpr VersionRecord kVersionRecord{
    {1, 0, 0, 0}, {1, 0, 0, 0}, "1.00", "Sorvanel", "Turns a recorded sound into a MIDI file",
};

}  // namespace sorvanel
