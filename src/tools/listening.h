#pragma once
// What the sound tools read of ffmpeg's silence detector. No programs run
// here.
#include <string>
#include <vector>

namespace rw {

// A stretch of the input, in seconds.
struct Stretch {
  double start = 0, end = 0;
};

// The silences in the detector's log, in seconds from where it started
// reading, held to [0, length]. A silence that lasts to the end of what was
// read may come without its end: it ends at `length`.
std::vector<Stretch> ParseSilences(const std::string& log, double length);

}  // namespace rw
