// The thread count of the parallel stages.
#include "platform/thread_count.h"

#include <algorithm>
#include <thread>

namespace sorvanel {

int ThreadCountFor(int requested)
{
    if (requested > 0) return std::min(requested, 256);
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(std::min(cores, 256u));
}

}  // namespace sorvanel
