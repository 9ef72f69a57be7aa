// zoom_effect and color_grade: one ffmpeg run each, a video filter built only
// from fixed texts and printed numbers, the picture made playable
// (kPlayablePicture), every sound track copied.
#include <cstdint>
#include <utility>

#include "base/strings.h"
#include "media/output_name.h"
#include "tools/common.h"
#include "tools/tools.h"

namespace rw {

namespace {

// -y -i <input> -vf <filter>,<playable> <maps> -c:a copy <output>, shared by
// both tools.
std::vector<std::string> FilterArgs(const ToolCall& call, ToolEnv& env, const std::string& input,
                                    const std::string& filter, const std::string& output) {
  std::vector<std::string> args = {"-i", input, "-vf", filter + "," + kPlayablePicture};
  for (std::string& a : PictureMapArgs(call, env, "0:v:0", input, output)) args.push_back(std::move(a));
  args.insert(args.end(), {"-c:a", "copy"});
  for (std::string& a : ExactOutputArgs(output)) args.push_back(std::move(a));
  return args;
}

// zoompan keeps the window centred, emits one frame per input frame and fixes
// the picture at 1920x1080 (1080x1920 for a picture shown portrait), 30 fps;
// the input is brought to 30 fps first, so a clip of another rate keeps its
// length. With d=1 every input frame starts again at "zoom" 1, so the zoom
// carried from frame to frame is "pzoom" (the last output frame's); in x and
// y, "zoom" is the value z has just given.
constexpr const char* kZoomOut =
    "fps=30,zoompan=z='if(lte(pzoom,1.0),%f,max(1.001,pzoom-0.0015))':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)'"
    ":d=1:s=%s:fps=30";
constexpr const char* kZoomIn =
    "fps=30,zoompan=z='min(pzoom+0.0015,%f)':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':d=1:s=%s:fps=30";

// True when ffprobe's view of a file shows its first picture taller than
// wide, as a player turns it: a quarter-turn rotation swaps the coded sides.
// The filters see the picture that way too, since ffmpeg turns it upright
// before them.
bool ShownPortrait(const Json& probe) {
  const Json* streams = GetArg(probe, "streams");
  if (!streams || !streams->is_array()) return false;
  for (const Json& stream : *streams) {
    if (GetStringArg(stream, "codec_type") != "video") continue;
    int64_t w = GetIntArg(stream, "width", 0), h = GetIntArg(stream, "height", 0);
    if (const Json* sides = GetArg(stream, "side_data_list"); sides && sides->is_array())
      for (const Json& side : *sides)
        if (GetIntArg(side, "rotation", 0) % 180 != 0) std::swap(w, h);
    return h > w;
  }
  return false;
}

HandlerResult ZoomEffect(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", "zoom_effect");
  if (auto missing = CheckInputExists(input, "zoom_effect")) return *missing;
  double zoom = GetFloatArg(call.args, "zoom", 1.5);
  std::string direction = GetStringArg(call.args, "direction");
  if (direction.empty()) direction = "in";
  std::string output = ResolveOutput(env.config, call.args, input, "_zoomed");
  if (auto clash = CheckOutputNotInput(output, {input}, "zoom_effect")) return *clash;
  if (auto silent = CheckHasVideo(call, env, input, "zoom_effect")) return *silent;
  // Portrait in, portrait out. An input ffprobe cannot read is left to ffmpeg.
  auto probe = env.ffmpeg.ProbeJSON(call.ctx, input);
  const char* size = probe && ShownPortrait(*probe) ? "1080x1920" : "1920x1080";
  // Only "out" exactly zooms out; any other name zooms in.
  std::string filter = direction == "out" ? Format(kZoomOut, zoom, size) : Format(kZoomIn, zoom, size);

  auto run = env.ffmpeg.RunOverwrite(call.ctx, FilterArgs(call, env, input, filter, output));
  if (!run) return ErrorResult("FFMPEG_ENCODE_ERROR", run.error(), "zoom_effect");
  return SuccessResult(WithWarning({{"status", "ok"}, {"output", output}, {"zoom", zoom}, {"direction", direction}}, DamageWarning(*run)));
}

struct GradePreset {
  const char* name;
  const char* filter;
};

// Matched exactly, case included. A preset decides the whole filter.
constexpr GradePreset kGradePresets[] = {
    {"cinematic", "eq=contrast=1.1:saturation=0.85,curves=preset=strong_contrast"},
    {"warm", "eq=saturation=1.2:gamma_r=1.1:gamma_b=0.9"},
    {"cool", "eq=saturation=1.1:gamma_b=1.15:gamma_r=0.9"},
    {"vintage",
     "eq=saturation=0.7:gamma=1.05,colorchannelmixer=.393:.769:.189:0:.349:.686:.168:0:.272:.534:.131"},
};

HandlerResult ColorGrade(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", "color_grade");
  if (auto missing = CheckInputExists(input, "color_grade")) return *missing;
  std::string preset = GetStringArg(call.args, "preset");
  std::string filter;
  for (const GradePreset& p : kGradePresets)
    if (preset == p.name) filter = p.filter;
  // No recognised preset: the manual values, read only in this case. The
  // preset name itself never enters the filter.
  if (filter.empty()) {
    filter = Format("eq=brightness=%.2f:contrast=%.2f:saturation=%.2f:gamma=%.2f",
                    GetFloatArg(call.args, "brightness", 0), GetFloatArg(call.args, "contrast", 1.0),
                    GetFloatArg(call.args, "saturation", 1.0), GetFloatArg(call.args, "gamma", 1.0));
  }
  std::string output = ResolveOutput(env.config, call.args, input, "_graded");
  if (auto clash = CheckOutputNotInput(output, {input}, "color_grade")) return *clash;
  if (auto silent = CheckHasVideo(call, env, input, "color_grade")) return *silent;

  auto run = env.ffmpeg.RunOverwrite(call.ctx, FilterArgs(call, env, input, filter, output));
  if (!run) return ErrorResult("FFMPEG_ENCODE_ERROR", run.error(), "color_grade");
  return SuccessResult(WithWarning({{"status", "ok"}, {"output", output}, {"preset", preset}}, DamageWarning(*run)));
}

}  // namespace

const ToolDef kZoomEffect = {
    {"zoom_effect",
     "Apply a Ken Burns style zoom/pan effect to a video.",
     {{"input", ParamKind::kString, "Path to input video file", true},
      {"zoom", ParamKind::kNumber, "Zoom factor: 1.0 = no zoom, 1.5 = 50% zoom in (default: 1.5)"},
      {"direction", ParamKind::kString, "Zoom direction: in, out (default: in)"},
      {"output", ParamKind::kString, "Output filename (optional)"}}},
    ZoomEffect};

const ToolDef kColorGrade = {
    {"color_grade",
     "Apply color grading with built-in presets or manual parameters.",
     {{"input", ParamKind::kString, "Path to input video file", true},
      {"preset", ParamKind::kString, "Color preset: warm, cool, cinematic, vintage, none (default: none)"},
      {"brightness", ParamKind::kNumber, "Brightness adjustment: -1.0 to 1.0"},
      {"contrast", ParamKind::kNumber, "Contrast: 0.5 to 2.0 (1.0 = normal)"},
      {"saturation", ParamKind::kNumber, "Saturation: 0.0 to 3.0 (1.0 = normal)"},
      {"gamma", ParamKind::kNumber, "Gamma: 0.5 to 2.0 (1.0 = normal)"},
      {"output", ParamKind::kString, "Output filename (optional)"}}},
    ColorGrade};

}  // namespace rw
