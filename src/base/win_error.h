#pragma once
// The text of a Windows error code, in the lower-case form the messages of
// this server use. The common codes read as their POSIX counterparts do
// ("no such file or directory"), so messages are alike on both systems.
#ifdef _WIN32
#include <string>

namespace rw {

std::string WinErrorText(unsigned long code);

}  // namespace rw
#endif
