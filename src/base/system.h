#pragma once
// Small facts of the operating system the portable code needs: the local
// time, the environment and the standard error stream, all in UTF-8.
#include <ctime>
#include <string>
#include <string_view>

namespace rw {

std::tm LocalTime(std::time_t when);

// The value of an environment variable, "" when unset.
std::string GetEnv(const char* name);

// Writes `text` to standard error in one piece where the system allows.
void WriteStderr(std::string_view text);

// The absolute path of the running program's executable file, "" when the
// system cannot tell.
std::string RunningProgramPath();

}  // namespace rw
