#pragma once
// What the tools that look at a video read of its picture and of their
// arguments: the picture stream, the range a call covers, bounded numbers,
// and whether this ffmpeg can write labels.
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tools/common.h"

namespace rw {

// What the tools need to know of the input's picture.
struct Picture {
  int stream = 0;            // its number among the video streams (v:N)
  double duration = 0;       // seconds of picture, 0 when unknown
  double origin = 0;         // the file's start time, which ffmpeg's -ss counts from
  double aspect = 16.0 / 9;  // displayed width / height, turned upright
  double frame = 0;          // seconds a frame lasts, 0 when unknown
  bool sound = false;        // the file has a sound stream too
};

// The first real picture stream of `input` (cover art does not count).
// Fails with the ToolError to answer.
tl::expected<Picture, ToolResult> ReadPicture(const ToolCall& call, ToolEnv& env, const std::string& input,
                                               const char* tool);

// The optional time argument `key` in seconds; nothing when absent or empty.
tl::expected<std::optional<double>, ToolResult> TimeArg(const ToolCall& call, const char* key, const char* tool);

// The range [start, end) of the input that a call covers: its `start` and
// `end` arguments, by default the whole picture. Fails when a time lies
// outside the input or the end is not after the start.
tl::expected<std::pair<double, double>, ToolResult> ReadRange(const ToolCall& call, double duration,
                                                              const char* tool);

// An integer argument inside [low, high]; the default when absent or not a
// number.
tl::expected<int, ToolResult> IntInRange(const ToolCall& call, const char* key, int fallback, int low, int high,
                                         const char* tool);

// Where ffmpeg seeks for one frame of a picture, and which frame from there
// it takes.
struct TileSeek {
  double at = 0;  // -ss, seconds from the file's start
  // A keyframe stands in: ffmpeg lands on the keyframe at or before `at`
  // without decoding anything before it, and the frame taken is the first
  // from `from` on (seconds relative to `at`): that keyframe, not a picture
  // an open group of pictures shows before it.
  bool keyframe = false;
  double from = 0;
};

// For each frame wanted at `times`, the keyframe nearest it among those less
// than `reach` from it (a quarter step), the earlier of two as near; nothing
// where none is. Two short reads of packets: where ffprobe lands seeking to
// each time (the latest keyframe at or before it), then the packets after
// each time that could hold a nearer one (no farther past it than that
// keyframe lies before it). So a frame costs at most about two keyframe
// intervals of packets, whatever the step. Nothing is known where the reads
// fail.
std::vector<std::optional<double>> NearestKeyframes(const ToolCall& call, ToolEnv& env, const std::string& input,
                                                    const Picture& picture, const std::vector<double>& times,
                                                    const std::vector<double>& reach);

// The seeks of the frames at `times`: a keyframe where `keyframes` names one,
// else the exact frame on screen at the time (the last that starts at or
// before it: one always exists before the end, where the first frame at or
// after a time may not).
std::vector<TileSeek> PlanSeeks(const Picture& picture, const std::vector<double>& times,
                                const std::vector<std::optional<double>>& keyframes);

// One way of encoding a picture answer: its size (a share of the whole) and
// ffmpeg's JPEG quantiser, 2 (best) to 31.
struct JpegEncoding {
  double scale;
  int quality;
};

// `v` made even, at least two.
int EvenAtLeastTwo(double v);

// The end of a graph whose picture (`width` x `height`) is encoded in every
// way of `encodings`, appended after its last filter: it is split, and each
// smaller share scaled. EncodingOutputs then writes each to
// <dir>/<stem><N>.jpg, and ImageAnswer answers with the best that fits.
std::string EncodingsTail(std::span<const JpegEncoding> encodings, int width, int height);
std::vector<std::string> EncodingOutputs(std::span<const JpegEncoding> encodings, const std::string& dir,
                                         const std::string& stem);

// The success answer `result`, its "width" and "height" those of the best
// encoding whose whole answer (the picture as Base64 and the text) stays
// under 1 MiB, with that picture as an image item; saved as `output` too
// when that is not empty. Fails with "ffmpeg wrote no <what> small enough to
// return" when none fits.
HandlerResult ImageAnswer(const Json& result, std::span<const JpegEncoding> encodings, const std::string& dir,
                          const std::string& stem, int width, int height, const std::string& output,
                          const char* what, const char* tool);

// Whether this ffmpeg can write labels: builds without the text library lack
// drawtext. Asked once per program.
bool CanDrawText(const Context& ctx, const std::string& ffmpeg);

// A font file for labels where one is known, so that each label does not
// look one up again ("" leaves the choice to ffmpeg).
const std::string& LabelFont();

}  // namespace rw
