// Starts another program directly, never through a shell: the words of a
// command line, and the launch itself on POSIX systems and on Windows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sorvanel {

// The words of a command line as POSIX systems get them: words are
// separated by runs of blanks (space or tab), a double quote starts or ends
// a part in which blanks do not separate, the quotes themselves are
// dropped, and nothing else (backslash, $, *, ;, |) is special. Windows
// hands the whole line to the system, which splits it by its own rules.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

// Starts the program of a command line directly (never through a shell),
// in the current folder, without waiting for it; on POSIX the first word is
// looked up in PATH when it holds no slash, and the child is reaped when it
// ends so that none is left behind. False when it could not be started.
[[nodiscard]] bool StartCommandLine(std::string_view commandLine);

}  // namespace sorvanel
