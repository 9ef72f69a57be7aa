#pragma once
// How an output path ends an ffmpeg command so that ffmpeg writes exactly
// that one file.
#include <string>
#include <vector>

#include "base/expected.h"

namespace rw {

// ffmpeg's image muxer (chosen for .jpg, .png and the like) reads a "%" in an
// output name as a frame-number pattern ("shot%03d.png") and writes numbered
// files beside the named one. For such a name this returns "-update", "1" and
// the path, which makes the muxer write the name as given; any other name is
// returned alone. Other muxers ignore the option.
std::vector<std::string> ExactOutputArgs(const std::string& output);

// A new, empty, hidden file beside `output` for a program to write before
// the result is moved over `output`: ".<name>.<8 random characters><ext>",
// where <ext> is `output`'s extension, so programs that choose a format by
// the extension choose the same one. A long name is shortened (at a whole
// character) so that the file's name stays within what systems allow.
Expected<std::string> CreateTempBeside(const std::string& output);

// Writes `data` as the file `path` by way of a temporary file beside it, so
// that what was at `path` is replaced only by the whole new text.
Expected<void> WriteFinished(const std::string& path, const std::string& data);

}  // namespace rw
