#pragma once
// Checks on the media a tool wrote, beyond stream kinds and durations.
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "json/json.h"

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

// Every file and directory below `dir`, as paths relative to it (a symbolic
// link as itself, not as what it points to).
std::set<std::string> ListTree(const std::string& dir);

// For each of `paths`, the MD5 of the packets of each stream, read without
// decoding, by kind ("v", "a", "s") for the first stream of each kind; one
// ffmpeg run for all. Empty maps when ffmpeg fails (a file without streams).
std::vector<std::map<std::string, std::string>> StreamMd5s(const std::vector<std::string>& paths);

// Where the decoded frames of a kind of stream lie, in seconds from the start
// of the file: the first frame's time and the last frame's end. Frames a
// player would not show (before an edit list's start) are not counted.
struct Span {
  double first = -1;
  double end = -1;
  int frames = 0;
};
// A file as ffprobe reads and decodes it, in one run.
struct Decoded {
  bool readable = false;              // ffprobe could open it
  double duration = -1;               // the container's duration in seconds
  std::set<std::string> types;        // the codec_type of each stream
  std::map<std::string, Span> spans;  // by media type; absent when no frame decodes
};
Decoded DecodeFrames(const std::string& path);

// The width and height a player shows for the first video stream: the coded
// size, turned by a rotation of 90 or 270 degrees. {0, 0} without video.
std::pair<int, int> DisplaySize(const std::string& path);
// The same from ffprobe's JSON of a file (Probe).
std::pair<int, int> DisplaySize(const Json& probe);

// The pixels of the first frame shown at or after `seconds`, found by
// decoding from the start (not by seeking), passed through `filter` ("" for
// none), scaled to w x h by area averaging, in `pix_fmt` ("gray", "rgb24").
// "" when ffmpeg fails or no frame is that late.
std::string FramePixels(const std::string& path, double seconds, const std::string& filter, int w, int h,
                        const std::string& pix_fmt = "gray");
// The mean of channel `channel` of interleaved `channels`-channel pixels.
double MeanLevel(const std::string& pixels, int channel = 0, int channels = 1);
// The mean absolute difference of two pixel strings of one size; -1 when the
// sizes differ or either is empty.
double MeanAbsDiff(const std::string& a, const std::string& b);

// EBU R128 integrated loudness of the whole file in LUFS; NaN when it cannot
// be measured.
double IntegratedLoudness(const std::string& path);
// The mean volume in dB of the sound between two times (-91 for silence);
// NaN when it cannot be measured.
double MeanVolume(const std::string& path, double from, double to);

// The times of the frames that turn bright: mean luma above 128 after a
// darker frame (or as the first frame).
std::vector<double> FlashTimes(const std::string& path);
// The times at which sound starts after at least 0.1 s of silence (a sound at
// the very start is not an onset; neither is the end of the stream).
std::vector<double> SoundOnsets(const std::string& path);
// The times at which the sound turns from silence to a beep, to the
// millisecond (48 kHz sound cut into 48-sample pieces).
std::vector<double> BeepOnsets(const std::string& path);

// `value` with its placeholders replaced at any depth: a string that is a
// key of `places` becomes its value, "$C:<name>" the path of that corpus file.
Json FillPlaceholders(const Json& value, const std::map<std::string, std::string>& places);
// A small red PNG ("<dir>/logo.png"), for image watermarks.
std::string MakeLogo(const std::string& dir);

}  // namespace rw::testing
