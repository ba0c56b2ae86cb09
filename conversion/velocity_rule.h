// The rule both analyses apply to a sounding note's loudness.
#pragma once

#include <cstdint>

namespace sorvanel {

// A sounding note whose velocity moved by at most this much since its last
// event sends nothing new.
inline constexpr std::int32_t kVelocityHysteresis = 10;

}  // namespace sorvanel
