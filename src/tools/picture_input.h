#pragma once
// What the tools that look at a video read of its picture and of their
// arguments: the picture stream, the range a call covers, bounded numbers,
// and whether this ffmpeg can write labels.
#include <optional>
#include <string>
#include <utility>

#include "tools/common.h"

namespace rw {

// What the tools need to know of the input's picture.
struct Picture {
  int stream = 0;            // its number among the video streams (v:N)
  double duration = 0;       // seconds of picture, 0 when unknown
  double origin = 0;         // the file's start time, which ffmpeg's -ss counts from
  double aspect = 16.0 / 9;  // displayed width / height, turned upright
  double frame = 0;          // seconds a frame lasts, 0 when unknown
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

// Whether this ffmpeg can write labels: builds without the text library lack
// drawtext. Asked once per program.
bool CanDrawText(const Context& ctx, const std::string& ffmpeg);

// A font file for labels where one is known, so that each label does not
// look one up again ("" leaves the choice to ffmpeg).
const std::string& LabelFont();

}  // namespace rw
