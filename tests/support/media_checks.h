#pragma once
// Checks on the media a tool wrote, beyond stream kinds and durations.
#include <set>
#include <string>
#include <vector>

namespace rw::testing {

// The MD5 of the packets of the first stream of `kind` ("v" or "a") of `path`,
// read without decoding: equal for a stream copied unchanged. "" on failure.
std::string PacketMd5(const std::string& path, const std::string& kind);

// The MD5 of each decoded video frame that ffmpeg produces for `args` (the
// inputs and filters of an ffmpeg command line, without an output). Fails the
// current test when ffmpeg fails.
std::vector<std::string> FrameHashes(const std::vector<std::string>& args);

// The average brightness (0-255) of the first video frame of `path`.
int FirstFrameLuma(const std::string& path);

// One value per frame of the first stream of `kind` ("v" or "a") of `path`:
// the frame's time in seconds and the number that `filter` (a video or audio
// filter chain of ffmpeg's) stores in the frame metadata `key`, for example
// "signalstats" and "lavfi.signalstats.YAVG". Fails the current test when
// ffmpeg fails.
struct FrameValue {
  double time;
  double value;
};
std::vector<FrameValue> FrameValues(const std::string& path, const std::string& kind, const std::string& filter,
                                    const std::string& key);

// Every file and directory below `dir`, as paths relative to it.
std::set<std::string> ListTree(const std::string& dir);

}  // namespace rw::testing
