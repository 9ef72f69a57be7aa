#pragma once
// The list file of ffmpeg's concat demuxer (read with -f concat -safe 0): one
// line "file '<path>'" per clip in playing order.
#include <string>
#include <vector>

#include "base/expected.h"

namespace rw {

// True when `path` can stand in a list line: it holds no line feed, carriage
// return or NUL. Callers reject other paths with "INVALID_INPUT".
bool ConcatListSafe(const std::string& path);

// The list text: each path single-quoted, a single quote inside written as
// '\'' (close, escaped quote, reopen).
std::string ConcatListText(const std::vector<std::string>& clips);

// Writes the list whole with mode 0644. Fails for a path that is not
// ConcatListSafe, or with the write error.
Expected<void> WriteConcatList(const std::string& list_path, const std::vector<std::string>& clips);

}  // namespace rw
