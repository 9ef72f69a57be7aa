// Cutting and assembly: trim_video, cut_and_keep, split_video, merge_clips,
// add_intro_outro, speed_change. Everything but speed_change copies streams.
//
// Scratch files (segments, concat lists) live in a private directory made
// for the call inside Config.TempDir and removed with it when the call ends,
// so concurrent servers sharing a temp directory never meet and no failure
// leaves anything behind.
#include "tools/cutting.h"

#include "base/fs.h"
#include "base/paths.h"
#include "base/scratch_dir.h"
#include "base/strings.h"
#include "base/timestamps.h"
#include "json/writer.h"
#include "media/concat_list.h"
#include "tools/common.h"
#include "tools/tools.h"

namespace rw {

namespace {

constexpr const char* kEncodeError = "FFMPEG_ENCODE_ERROR";

// Each part costs one ffmpeg run; a bound keeps one call from tying the
// server up (and the list of points from growing without end).
constexpr int kMaxSplitParts = 100;

// A list line cannot hold a line feed, so neither can a listed path.
std::optional<ToolResult> CheckListable(const std::string& path, const char* tool) {
  if (ConcatListSafe(path)) return std::nullopt;
  return ErrorResult("INVALID_INPUT",
                     "path holds a line feed, carriage return or NUL and cannot be joined: " + path, tool);
}

// Writes `clips` into the list file `list` and joins them by stream copy.
std::optional<ToolResult> ConcatCopy(const ToolCall& call, ToolEnv& env, const std::string& list,
                                     const std::vector<std::string>& clips, const std::string& output,
                                     const char* tool) {
  if (auto written = WriteConcatList(list, clips); !written) return ErrorResult(kEncodeError, written.error(), tool);
  auto run = env.ffmpeg.RunOverwrite(call.ctx, {"-f", "concat", "-safe", "0", "-i", list, "-c", "copy", output});
  if (!run) return ErrorResult(kEncodeError, run.error(), tool);
  return std::nullopt;
}

// ---------------------------------------------------------------------------

constexpr const char* kTrimTool = "trim_video";

HandlerResult TrimVideo(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  std::string start = GetStringArg(call.args, "start");
  std::string end = GetStringArg(call.args, "end");
  if (input.empty() || start.empty() || end.empty())
    return ErrorResult("INVALID_INPUT", "input, start, and end are required", kTrimTool);
  if (auto missing = CheckInputExists(input, kTrimTool)) return *missing;
  auto from = ParseTimestamp(start);
  if (!from) return ErrorResult("INVALID_TIMESTAMP", from.error(), kTrimTool);
  auto to = ParseTimestamp(end);
  if (!to) return ErrorResult("INVALID_TIMESTAMP", to.error(), kTrimTool);
  std::string output = ResolveOutput(env.config, call.args, input, "_trimmed");
  if (auto clash = CheckOutputNotInput(output, {input}, kTrimTool)) return *clash;

  auto run = env.ffmpeg.RunOverwrite(call.ctx, {"-i", input, "-ss", *from, "-to", *to, "-c", "copy", output});
  if (!run) return ErrorResult(kEncodeError, run.error(), kTrimTool);
  return SuccessResult({{"status", "ok"}, {"output", output}, {"start", *from}, {"end", *to}});
}

// ---------------------------------------------------------------------------

constexpr const char* kCutTool = "cut_and_keep";

HandlerResult CutAndKeep(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", kCutTool);
  if (auto missing = CheckInputExists(input, kCutTool)) return *missing;
  const Json* keep = GetArg(call.args, "keep");
  if (!keep) return ErrorResult("INVALID_INPUT", "keep segments are required", kCutTool);
  if (!keep->is_array())
    return ErrorResult("INVALID_INPUT", "keep must be an array of {start, end} objects", kCutTool);
  std::string ext = Extension(input);
  std::string output = ResolveOutput(env.config, call.args, input, "_cut");
  if (auto clash = CheckOutputNotInput(output, {input}, kCutTool)) return *clash;

  auto scratch = ScratchDir::Create(env.config.TempDir);
  if (!scratch) return ErrorResult(kEncodeError, scratch.error(), kCutTool);
  if (auto unlistable = CheckListable(scratch->path(), kCutTool)) return *unlistable;

  // Segment i is named after its index in `keep`, skipped elements included.
  std::vector<std::string> segments;
  for (size_t i = 0; i < keep->size(); ++i) {
    const Json& range = (*keep)[i];
    if (!range.is_object()) continue;
    auto from = ParseTimestamp(GetStringArg(range, "start"));
    if (!from) return ErrorResult("INVALID_TIMESTAMP", from.error(), kCutTool);
    auto to = ParseTimestamp(GetStringArg(range, "end"));
    if (!to) return ErrorResult("INVALID_TIMESTAMP", to.error(), kCutTool);
    std::string segment = scratch->File("seg_" + std::to_string(i) + ext);

    auto run = env.ffmpeg.RunOverwrite(call.ctx, {"-i", input, "-ss", *from, "-to", *to, "-c", "copy", segment});
    if (!run) return ErrorResult(kEncodeError, run.error(), kCutTool);
    segments.push_back(std::move(segment));
  }

  if (auto failed = ConcatCopy(call, env, scratch->File("concat_list.txt"), segments, output, kCutTool))
    return *failed;
  return SuccessResult({{"status", "ok"}, {"output", output}, {"segments", keep->size()}});
}

// ---------------------------------------------------------------------------

constexpr const char* kSplitTool = "split_video";

// The interior cut positions of split_video, from `parts` or else from `at`;
// the error result when neither gives usable points.
tl::expected<std::vector<double>, ToolResult> SplitPoints(const Json& args, double duration) {
  auto invalid = [](std::string_view code, std::string_view message) {
    return tl::unexpected(ErrorResult(code, message, kSplitTool));
  };
  std::vector<double> points;
  int64_t parts = GetIntArg(args, "parts", 0);
  if (parts >= 2) {
    if (parts > kMaxSplitParts)
      return invalid("INVALID_INPUT", Format("parts must be at most %d (each part is one ffmpeg run)", kMaxSplitParts));
    for (int64_t i = 1; i < parts; ++i) points.push_back(static_cast<double>(i) * (duration / parts));
    return points;
  }

  const Json* at = GetArg(args, "at");
  if (!at) return invalid("INVALID_INPUT", "Either 'parts' or 'at' is required");
  if (!at->is_array()) return points;
  int timestamps = 0;
  for (const Json& ts : *at) timestamps += ts.is_string();
  if (timestamps > kMaxSplitParts - 1)
    return invalid("INVALID_INPUT", Format("at must hold at most %d timestamps (at most %d parts, each one ffmpeg run)",
                                           kMaxSplitParts - 1, kMaxSplitParts));
  // Used in the order given: not sorted, not compared with the duration.
  for (const Json& ts : *at) {
    if (!ts.is_string()) continue;
    auto seconds = TimestampToSeconds(ts.get<std::string>());
    if (!seconds) return invalid("INVALID_TIMESTAMP", seconds.error());
    points.push_back(*seconds);
  }
  return points;
}

HandlerResult SplitVideo(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", kSplitTool);
  if (auto missing = CheckInputExists(input, kSplitTool)) return *missing;
  auto duration = env.ffmpeg.GetDuration(call.ctx, input);
  if (!duration) return ErrorResult(kEncodeError, "Cannot get video duration: " + duration.error(), kSplitTool);
  auto split_points = SplitPoints(call.args, *duration);
  if (!split_points) return split_points.error();

  std::vector<double> all_points = {0};
  all_points.insert(all_points.end(), split_points->begin(), split_points->end());
  all_points.push_back(*duration);
  std::vector<std::string> part_paths;
  for (size_t k = 1; k < all_points.size(); ++k) {
    part_paths.push_back(AutoOutputName(env.config, input, "_part" + std::to_string(k)));
    if (auto clash = CheckOutputNotInput(part_paths.back(), {input}, kSplitTool)) return *clash;
  }
  Json outputs = Json::array();
  for (size_t k = 1; k < all_points.size(); ++k) {
    std::string start = Format("%.3f", all_points[k - 1]);
    std::string end = Format("%.3f", all_points[k]);
    const std::string& part = part_paths[k - 1];

    auto run = env.ffmpeg.RunOverwrite(call.ctx, {"-i", input, "-ss", start, "-to", end, "-c", "copy", part});
    if (!run) return ErrorResult(kEncodeError, run.error(), kSplitTool);
    outputs.push_back(part);
  }
  size_t parts = outputs.size();
  return SuccessResult({{"status", "ok"}, {"outputs", std::move(outputs)}, {"parts", parts}});
}

// ---------------------------------------------------------------------------

constexpr const char* kMergeTool = "merge_clips";

HandlerResult MergeClips(const ToolCall& call, ToolEnv& env) {
  const Json* inputs = GetArg(call.args, "inputs");
  if (!inputs) return ErrorResult("INVALID_INPUT", "inputs array is required", kMergeTool);
  if (!inputs->is_array() || inputs->size() < 2)
    return ErrorResult("INVALID_INPUT", "inputs must be an array of at least 2 file paths", kMergeTool);
  std::vector<std::string> clips;
  for (const Json& element : *inputs) {
    if (!element.is_string()) continue;
    std::string clip = element.get<std::string>();
    if (auto missing = CheckInputExists(clip, kMergeTool)) return *missing;
    if (auto unlistable = CheckListable(clip, kMergeTool)) return *unlistable;
    clips.push_back(std::move(clip));
  }
  std::string output = GetStringArg(call.args, "output");
  if (clips.empty() && output.empty())
    return ErrorResult("INVALID_INPUT",
                       "inputs holds no file path (no string element), so there is nothing to name the output "
                       "after; give file paths or an output",
                       kMergeTool);

  auto scratch = ScratchDir::Create(env.config.TempDir);
  if (!scratch) return ErrorResult(kEncodeError, scratch.error(), kMergeTool);
  output = output.empty() ? JoinPath(env.config.OutputDir, "merged" + Extension(clips.front()))
                          : OutputPath(env.config, output);
  if (auto clash = CheckOutputNotInput(output, clips, kMergeTool)) return *clash;
  if (auto failed = ConcatCopy(call, env, scratch->File("merge_list.txt"), clips, output, kMergeTool))
    return *failed;
  return SuccessResult({{"status", "ok"}, {"output", output}, {"clips_count", clips.size()}});
}

// ---------------------------------------------------------------------------

constexpr const char* kIntroOutroTool = "add_intro_outro";

HandlerResult AddIntroOutro(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", kIntroOutroTool);
  if (auto missing = CheckInputExists(input, kIntroOutroTool)) return *missing;
  std::string intro = GetStringArg(call.args, "intro");
  std::string outro = GetStringArg(call.args, "outro");
  if (intro.empty() && outro.empty())
    return ErrorResult("INVALID_INPUT", "At least one of intro or outro is required", kIntroOutroTool);
  if (!intro.empty() && PathMissing(intro))
    return ErrorResult("FILE_NOT_FOUND", "Intro file not found: " + intro, kIntroOutroTool);
  if (!outro.empty() && PathMissing(outro))
    return ErrorResult("FILE_NOT_FOUND", "Outro file not found: " + outro, kIntroOutroTool);

  std::vector<std::string> files;
  if (!intro.empty()) files.push_back(intro);
  files.push_back(input);
  if (!outro.empty()) files.push_back(outro);
  for (const std::string& file : files)
    if (auto unlistable = CheckListable(file, kIntroOutroTool)) return *unlistable;

  auto scratch = ScratchDir::Create(env.config.TempDir);
  if (!scratch) return ErrorResult(kEncodeError, scratch.error(), kIntroOutroTool);
  std::string output = ResolveOutput(env.config, call.args, input, "_final");
  if (auto clash = CheckOutputNotInput(output, files, kIntroOutroTool)) return *clash;
  if (auto failed = ConcatCopy(call, env, scratch->File("intro_outro_list.txt"), files, output, kIntroOutroTool))
    return *failed;
  return SuccessResult(
      {{"status", "ok"}, {"output", output}, {"has_intro", !intro.empty()}, {"has_outro", !outro.empty()}});
}

// ---------------------------------------------------------------------------

constexpr const char* kSpeedTool = "speed_change";

// True only when ffprobe can read `input` and lists no audio stream.
bool KnownSilent(const ToolCall& call, ToolEnv& env, const std::string& input) {
  if (call.ctx.Cancelled()) return false;
  auto probe = env.ffmpeg.ProbeJSON(call.ctx, input);
  if (!probe) return false;
  const Json* streams = GetArg(*probe, "streams");
  if (!streams || !streams->is_array()) return true;
  for (const Json& stream : *streams)
    if (GetStringArg(stream, "codec_type") == "audio") return false;
  return true;
}

HandlerResult SpeedChange(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", kSpeedTool);
  if (auto missing = CheckInputExists(input, kSpeedTool)) return *missing;
  double speed = GetFloatArg(call.args, "speed", 1.0);
  if (speed < 0.01 || speed > 100) return ErrorResult("INVALID_INPUT", "speed must be between 0.01 and 100", kSpeedTool);

  // setpts moves the timestamps but leaves the stream's declared frame rate,
  // from which ffmpeg takes the encoder's time base: at speed 2 the frames
  // would arrive twice per tick and ffmpeg's frame-rate conversion drops them
  // late, the picture up to two frames behind the sound. The fps filter
  // resamples to the input's rate itself, each output tick showing the
  // frame on screen at that moment (the last one at or before it).
  std::string video_filter = Format("[0:v]setpts=%.4f*PTS,fps=source_fps:round=up[v]", 1 / speed);
  std::string full_filter = video_filter + ";[0:a]" + BuildAtempoChain(speed) + "[a]";
  std::string output = GetStringArg(call.args, "output");
  if (output.empty()) {
    // The speed in its shortest form: 2 -> clip_2x.mp4, 0.5 -> clip_0.5x.mp4.
    std::string factor = FormatJsonNumber(speed).value_or(Format("%g", speed));
    output = AutoOutputName(env.config, input, "_" + factor + "x");
  } else {
    output = OutputPath(env.config, output);
  }
  if (auto clash = CheckOutputNotInput(output, {input}, kSpeedTool)) return *clash;

  auto run = env.ffmpeg.RunOverwrite(
      call.ctx, {"-i", input, "-filter_complex", full_filter, "-map", "[v]", "-map", "[a]", output});
  if (!run) {
    // Only an input without sound gets the picture-only run; any other
    // failure (a full disk, a bad output name) is reported as it is.
    if (!KnownSilent(call, env, input)) return ErrorResult(kEncodeError, run.error(), kSpeedTool);
    auto silent = env.ffmpeg.RunOverwrite(call.ctx, {"-i", input, "-filter_complex", video_filter, "-map", "[v]", output});
    if (!silent) return ErrorResult(kEncodeError, silent.error(), kSpeedTool);
  }
  return SuccessResult({{"status", "ok"}, {"output", output}, {"speed", speed}});
}

}  // namespace

std::string BuildAtempoChain(double speed) {
  if (speed >= 0.5 && speed <= 2.0) return Format("atempo=%.4f", speed);
  std::string chain;
  while (speed > 2.0) {
    chain += "atempo=2.0,";
    speed /= 2;
  }
  while (speed < 0.5) {
    chain += "atempo=0.5,";
    speed *= 2;
  }
  return chain + Format("atempo=%.4f", speed);
}

// ---------------------------------------------------------------------------

const ToolDef kTrimVideo = {
    {kTrimTool,
     "Trim/cut a video segment by start and end timestamps. Uses fast lossless copy when possible.",
     {{"input", ParamKind::kString, "Path to input video file", true},
      {"start", ParamKind::kString, "Start timestamp (e.g. '1:30' or '0:01:30')", true},
      {"end", ParamKind::kString, "End timestamp (e.g. '2:45' or '0:02:45')", true},
      {"output", ParamKind::kString, "Output filename (optional, auto-named if omitted)", false}}},
    TrimVideo};

const ToolDef kCutAndKeep = {
    {kCutTool,
     "Keep multiple time ranges from a video, discard the rest, and concatenate the kept segments.",
     {{"input", ParamKind::kString, "Path to input video file", true},
      {"keep", ParamKind::kArray, "Array of {start, end} objects defining segments to keep", true},
      {"output", ParamKind::kString, "Output filename (optional)", false}}},
    CutAndKeep};

const ToolDef kSplitVideo = {
    {kSplitTool,
     "Split a video into N equal parts or at specific timestamps.",
     {{"input", ParamKind::kString, "Path to input video file", true},
      {"parts", ParamKind::kNumber, "Number of equal parts to split into", false},
      {"at", ParamKind::kArray, "Array of timestamps to split at (e.g. ['1:00', '2:30'])", false}}},
    SplitVideo};

const ToolDef kMergeClips = {
    {kMergeTool,
     "Join/concatenate multiple video files into one in order.",
     {{"inputs", ParamKind::kArray, "Array of file paths to merge in order", true},
      {"output", ParamKind::kString, "Output filename (optional)", false}}},
    MergeClips};

const ToolDef kAddIntroOutro = {
    {kIntroOutroTool,
     "Prepend an intro and/or append an outro to a video.",
     {{"input", ParamKind::kString, "Path to main video file", true},
      {"intro", ParamKind::kString, "Path to intro video file (prepended)", false},
      {"outro", ParamKind::kString, "Path to outro video file (appended)", false},
      {"output", ParamKind::kString, "Output filename (optional)", false}}},
    AddIntroOutro};

const ToolDef kSpeedChange = {
    {kSpeedTool,
     "Change video playback speed. Audio is adjusted to stay in sync.",
     {{"input", ParamKind::kString, "Path to input video file", true},
      {"speed", ParamKind::kNumber, "Speed multiplier: 0.25 = quarter speed, 2.0 = double speed, 4.0 = 4x", true},
      {"output", ParamKind::kString, "Output filename (optional)", false}}},
    SpeedChange};

}  // namespace rw
