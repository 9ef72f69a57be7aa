#pragma once
// How an output path ends an ffmpeg command so that ffmpeg writes exactly
// that one file.
#include <string>
#include <vector>

namespace rw {

// ffmpeg's image muxer (chosen for .jpg, .png and the like) reads a "%" in an
// output name as a frame-number pattern ("shot%03d.png") and writes numbered
// files beside the named one. For such a name this returns "-update", "1" and
// the path, which makes the muxer write the name as given; any other name is
// returned alone. Other muxers ignore the option.
std::vector<std::string> ExactOutputArgs(const std::string& output);

}  // namespace rw
