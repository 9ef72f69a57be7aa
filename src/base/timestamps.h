#pragma once
// User-written timestamps and the small formatters of information results.
// Pure functions: no state, no file system.
#include <string>
#include <string_view>

#include "base/expected.h"

namespace rw {

// Normalises a timestamp into the text ffmpeg receives: "" -> "00:00:00",
// H:MM:SS as written, M:SS -> "00:" + text, plain whole seconds ->
// "%02d:%02d:%02d"; any form whose seconds carry a fraction (67.48,
// 1:07.48, 00:01:07.480) -> FormatTimestamp of its value. Anything else:
// "invalid timestamp format: <ts> (use MM:SS or HH:MM:SS)".
Expected<std::string> ParseTimestamp(std::string_view ts);
// "HH:MM:SS.mmm" of `seconds`, rounded to the millisecond (hours grow past
// two digits): how every tool writes the times it returns, and a form every
// tool reads back. Negative and not-a-number values read as 0.
std::string FormatTimestamp(double seconds);
// Seconds of "S", "M:S" or "H:M:S", fractions allowed in every part.
Expected<double> TimestampToSeconds(std::string_view ts);
// "%d:%02d" of whole minutes and seconds (62:05 for 3725).
std::string FormatDuration(double seconds);
// Megabytes (of 1048576 bytes) with one decimal, cut off.
double FormatSizeMB(double bytes);
// Replaces <>:"/\|?* with "_", keeps the first 200 bytes, trims white space.
std::string SanitizeFilename(std::string_view name);

}  // namespace rw
