// Work split into parts that share nothing they write: the parts after the
// first on threads of their own, the first on the caller's.
#pragma once

#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace sorvanel::tempo {

// Runs part(0) .. part(parts - 1) and returns when all are done. A part
// whose thread cannot be started runs on the caller's thread instead, so
// the results never depend on how many threads there were.
template <class Part>
void RunInParts(std::size_t parts, const Part& part)
{
    std::vector<std::thread> workers;
    for (std::size_t p = 1; p < parts; ++p) {
        try {
            workers.emplace_back([&part, p] { part(p); });
        } catch (const std::system_error&) {
            part(p);
        }
    }
    if (parts > 0) part(0);
    for (std::thread& worker : workers) worker.join();
}

}  // namespace sorvanel::tempo
