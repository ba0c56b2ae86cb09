// The vector instruction sets that the fast paths can use, and the choice
// among those that this build and this processor support, made once.
#pragma once

#include <vector>

namespace sorvanel {

// The widest vector instructions a fast path may use; Best lets the
// processor decide. A level the processor lacks falls to the next below.
enum class SimdLevel { Best, Scalar, Sse2, Avx2, Avx512 };

// Whether this build and processor can run `level`; Best always can.
bool SimdLevelAvailable(SimdLevel level);
// The widest level this build and processor can run (never Best).
SimdLevel WidestSimdLevel();
// The level a request runs at: Best gives the widest; an unavailable level
// gives the widest available below it.
SimdLevel ResolveSimdLevel(SimdLevel requested);
// "scalar", "sse2", "avx2", "avx512" or "best".
const char* SimdLevelName(SimdLevel level);
// Every level that can run here, narrowest first (never Best).
std::vector<SimdLevel> AvailableSimdLevels();

}  // namespace sorvanel
