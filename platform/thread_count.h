// How many threads a parallel stage runs on, from the user's request and
// the machine's cores.
#pragma once

namespace sorvanel {

// The threads for a request: the request itself (at most 256), or one per
// core for 0 or less.
int ThreadCountFor(int requested);

}  // namespace sorvanel
