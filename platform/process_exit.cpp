// The process's end without the libraries' static teardown.
#include "platform/process_exit.h"

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define SORVANEL_HAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SORVANEL_HAS_LSAN 1
#endif
#endif
#ifdef SORVANEL_HAS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace sorvanel {

void ExitSkippingLibraryTeardown(int exitCode)
{
#ifdef SORVANEL_HAS_LSAN
    // The leak check would otherwise run in the skipped exit handlers.
    __lsan_do_leak_check();
#endif
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

}  // namespace sorvanel
