// A test body run under an unprivileged user: in a forked child when the
// tests run as root.
#include "tests/support/other_user.h"

#include <gtest/gtest.h>

#include <cstdio>

#ifndef _WIN32
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace sorvanel::testing {

#ifndef _WIN32
namespace {

// The child's exit codes.
constexpr int kBodyPassed = 0;
constexpr int kBodyFailed = 1;
constexpr int kCannotDrop = 77;

}  // namespace
#endif

bool RunAsOtherUser(const std::function<void()>& body, std::string& reason)
{
#ifdef _WIN32
    // No root to leave: the read-only attribute binds every user.
    static_cast<void>(reason);
    body();
    return true;
#else
    if (geteuid() != 0) {
        body();
        return true;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        reason = "fork() failed";
        return false;
    }
    if (child == 0) {
        const gid_t group = kOtherUserId;
        if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(kOtherUserId) != 0 ||
            geteuid() != kOtherUserId)
            _exit(kCannotDrop);
        body();
        std::fflush(nullptr);
        // Straight out: the child must not run the test program's teardown.
        _exit(::testing::Test::HasFailure() ? kBodyFailed : kBodyPassed);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        ADD_FAILURE() << "the unprivileged child did not end normally";
        return true;
    }
    if (WEXITSTATUS(status) == kCannotDrop) {
        reason = "cannot drop from root to uid " + std::to_string(kOtherUserId);
        return false;
    }
    EXPECT_EQ(WEXITSTATUS(status), kBodyPassed)
        << "as uid " << kOtherUserId << " (failures printed above)";
    return true;
#endif
}

}  // namespace sorvanel::testing
