// Runs a test body as a user other than root, so that file permissions bind
// it as they bind the people who use the program.
#pragma once

#include <functional>
#include <string>

namespace sorvanel::testing {

// The unprivileged user and group a root test run drops to ("nobody").
inline constexpr unsigned kOtherUserId = 65534;

// Runs body in this process when it does not run as root; as root, in a
// child process that drops to kOtherUserId first. The body's failed
// expectations are printed as usual and fail the calling test. Returns
// false, with the reason, when no such user can be had: the caller skips.
[[nodiscard]] bool RunAsOtherUser(const std::function<void()>& body, std::string& reason);

}  // namespace sorvanel::testing
