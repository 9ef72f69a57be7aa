#pragma once
#include <string_view>

namespace rw {

// Writes one line to standard error, prefixed with the local date and time
// ("2006/01/02 15:04:05 "). Standard output is reserved for the protocol.
void LogLine(std::string_view message);

}  // namespace rw
