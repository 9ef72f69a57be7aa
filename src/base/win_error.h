#pragma once
// The text of a Windows error code, in the lower-case form the messages of
// this server use. The common codes read as their POSIX counterparts do
// ("no such file or directory"), so messages are alike on both systems.
#ifdef _WIN32
#include <string>

namespace rw {

std::string WinErrorText(unsigned long code);

// A system call that failed, named with the code it left and that code's
// text: "CreateProcessW failed (code 1359): internal error". For what the
// words alone do not tell apart.
std::string WinCallError(const char* call, unsigned long code);

}  // namespace rw
#endif
