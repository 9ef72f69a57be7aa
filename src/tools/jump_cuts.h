#pragma once
// What the tools that make jump cuts in one encode share (remove_silence,
// cut_by_transcript): what they need to know of the input, the trim of one
// piece, and the command that runs a cutting graph into the output.
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "base/scratch_dir.h"
#include "mcp/tool.h"
#include "tools/common.h"
#include "tools/tool_env.h"

namespace rw {

// What ffprobe tells of an input with sound.
struct SoundInput {
  double duration = 0;      // of the container; 0 when unknown
  bool video = false;       // a picture (cover art does not count)
  double fps = 0;           // the picture's frame rate; 0 when unknown
  double video_origin = 0;  // where the picture starts, from the file's start
};

// "FFMPEG_ENCODE_ERROR" with ffprobe's words when it cannot read `input`,
// "INVALID_INPUT" / "<input> has no audio stream" when it holds no sound.
tl::expected<SoundInput, ToolResult> ProbeSound(const ToolCall& call, ToolEnv& env, const std::string& input,
                                                const char* tool);

// Seconds with three decimals, as results give them.
double Millis(double seconds);

// trim=start=..:end=.. options (atrim's too) for a piece of an input
// `duration` seconds long; one that starts at 0 keeps whatever lies before
// it, and one that ends with the input runs to the end of the stream (the
// container's duration may be a little short of it).
std::string TrimOptions(double start, double end, double duration);

// The start of a graph that cuts `n` pieces: the first picture (when
// `video`) made playable and split into [v0]..[v<n-1>], the first sound
// track split into [a0]..[a<n-1>].
std::string SplitIntoPieces(size_t n, bool video);

// The ffmpeg arguments that run `graph` over `input` into `output`: the
// picture from the graph's [v] (when `video`), the sound from its [a], in
// the output's encoders, without the input's chapters (they would point at
// the wrong times after the cuts). A long graph goes to ffmpeg in a file of
// `scratch` (made inside config.TempDir on first need): a command line has
// a length limit (32767 characters on Windows).
Expected<std::vector<std::string>> JumpCutArgs(const Config& config, const std::string& input,
                                               const std::string& graph, bool video, const std::string& output,
                                               std::optional<ScratchDir>& scratch);

}  // namespace rw
