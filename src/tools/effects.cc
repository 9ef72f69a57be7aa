// The changes of picture and sound: add_fade, add_watermark, blur_region,
// speed_change. One ffmpeg run each, the picture re-encoded with the
// container's default encoder and made playable (kPlayablePicture), every
// sound track kept (and retimed with the picture by speed_change).
#include "tools/effects.h"

#include <algorithm>
#include <cinttypes>

#include "base/fs.h"
#include "base/strings.h"
#include "base/timestamps.h"
#include "json/writer.h"
#include "media/filter_escape.h"
#include "tools/common.h"
#include "tools/tools.h"

namespace rw {

TextXY positionToXY(std::string_view pos) {
  if (pos == "top-left") return {"20", "20"};
  if (pos == "top-right") return {"w-tw-20", "20"};
  if (pos == "bottom-left") return {"20", "h-th-20"};
  if (pos == "center") return {"(w-tw)/2", "(h-th)/2"};
  return {"w-tw-20", "h-th-20"};
}

std::string positionToOverlay(std::string_view pos) {
  if (pos == "top-left") return "20:20";
  if (pos == "top-right") return "W-w-20:20";
  if (pos == "bottom-left") return "20:H-h-20";
  if (pos == "center") return "(W-w)/2:(H-h)/2";
  return "W-w-20:H-h-20";
}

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

namespace {

void Append(std::vector<std::string>& args, std::vector<std::string> more) {
  for (std::string& arg : more) args.push_back(std::move(arg));
}

std::string JoinFilters(const std::vector<std::string>& filters) {
  std::string chain;
  for (const std::string& f : filters) {
    if (!chain.empty()) chain += ',';
    chain += f;
  }
  return chain;
}

HandlerResult AddFade(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", "add_fade");
  if (auto missing = CheckInputExists(input, "add_fade")) return *missing;
  double fade_in = GetFloatArg(call.args, "fade_in", 0);
  double fade_out = GetFloatArg(call.args, "fade_out", 0);
  bool fade_audio = GetBoolArg(call.args, "fade_audio", true);
  if (!(fade_in > 0) && !(fade_out > 0))
    return ErrorResult("INVALID_INPUT", "At least one of fade_in or fade_out must be > 0", "add_fade");
  auto duration = env.ffmpeg.GetDuration(call.ctx, input);
  if (!duration) return ErrorResult("FFMPEG_ENCODE_ERROR", "Cannot get duration: " + duration.error(), "add_fade");
  double fade_out_start = std::max(0.0, *duration - fade_out);

  std::vector<std::string> video_chain, audio_chain;
  if (fade_in > 0) {
    video_chain.push_back(Format("fade=t=in:st=0:d=%.2f", fade_in));
    audio_chain.push_back(Format("afade=t=in:st=0:d=%.2f", fade_in));
  }
  if (fade_out > 0) {
    video_chain.push_back(Format("fade=t=out:st=%.2f:d=%.2f", fade_out_start, fade_out));
    audio_chain.push_back(Format("afade=t=out:st=%.2f:d=%.2f", fade_out_start, fade_out));
  }
  std::string output = ResolveOutput(env.config, call.args, input, "_faded");
  if (auto clash = CheckOutputNotInput(output, {input}, "add_fade")) return *clash;

  video_chain.push_back(kPlayablePicture);
  std::vector<std::string> args = {"-i", input, "-vf", JoinFilters(video_chain)};
  // "0:V:0?": a sound file alone (its cover is no picture) still gets its sound faded.
  Append(args, PictureMapArgs(call, env, "0:V:0?", input, output));
  if (fade_audio) {
    args.insert(args.end(), {"-af", JoinFilters(audio_chain)});
  } else {
    args.insert(args.end(), {"-c:a", "copy"});
  }
  args.push_back(output);
  auto run = env.ffmpeg.RunOverwrite(call.ctx, std::move(args));
  if (!run) return ErrorResult("FFMPEG_ENCODE_ERROR", run.error(), "add_fade");
  return SuccessResult(WithWarning({{"status", "ok"}, {"output", output}, {"fade_in", fade_in}, {"fade_out", fade_out}}, DamageWarning(*run)));
}

HandlerResult AddWatermark(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", "add_watermark");
  if (auto missing = CheckInputExists(input, "add_watermark")) return *missing;
  std::string text = GetStringArg(call.args, "text");
  std::string image = GetStringArg(call.args, "image");
  if (text.empty() && image.empty())
    return ErrorResult("INVALID_INPUT", "Either text or image is required", "add_watermark");
  if (text.empty()) {
    if (PathMissing(image))
      return ErrorResult("FILE_NOT_FOUND", "Watermark image not found: " + image, "add_watermark");
    if (auto refused = CheckRegularFile(image, "add_watermark")) return *refused;
  }
  std::string position = GetStringArg(call.args, "position");
  if (position.empty()) position = "bottom-right";
  double opacity = GetFloatArg(call.args, "opacity", 0.7);
  int64_t size = GetIntArg(call.args, "size", 24);
  std::string output = ResolveOutput(env.config, call.args, input, "_watermarked");
  if (auto clash = CheckOutputNotInput(output, {input, image}, "add_watermark")) return *clash;
  if (auto silent = CheckHasVideo(call, env, input, "add_watermark")) return *silent;

  std::vector<std::string> args;
  if (!text.empty()) {
    TextXY xy = positionToXY(position);
    // expansion=none: the text is drawn as given, % and \ included.
    std::string filter =
        Format("drawtext=text='%s':fontsize=%" PRId64 ":fontcolor=white@%.1f:x=%s:y=%s:expansion=none,%s",
               EscapeFilterValue(text).c_str(), size, opacity, xy.x.c_str(), xy.y.c_str(), kPlayablePicture);
    args = {"-i", input, "-vf", filter};
    Append(args, PictureMapArgs(call, env, "0:v:0", input, output));
  } else {
    std::string graph = Format("[1:v]format=rgba,colorchannelmixer=aa=%.1f[wm];[0:v][wm]overlay=%s,%s[vout]", opacity,
                               positionToOverlay(position).c_str(), kPlayablePicture);
    args = {"-i", input, "-i", image, "-filter_complex", graph};
    Append(args, PictureMapArgs(call, env, "[vout]", input, output));
  }
  args.insert(args.end(), {"-c:a", "copy", output});
  auto run = env.ffmpeg.RunOverwrite(call.ctx, std::move(args));
  if (!run) return ErrorResult("FFMPEG_ENCODE_ERROR", run.error(), "add_watermark");
  return SuccessResult(WithWarning({{"status", "ok"}, {"output", output}, {"position", position}}, DamageWarning(*run)));
}

HandlerResult BlurRegion(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", "blur_region");
  if (auto missing = CheckInputExists(input, "blur_region")) return *missing;
  int64_t x = GetIntArg(call.args, "x", 0);
  int64_t y = GetIntArg(call.args, "y", 0);
  int64_t w = GetIntArg(call.args, "w", 100);
  int64_t h = GetIntArg(call.args, "h", 100);
  if (auto silent = CheckHasVideo(call, env, input, "blur_region")) return *silent;

  // Only numbers enter the graph; the timestamps as typed never do.
  std::string graph = Format("[0:v]crop=%" PRId64 ":%" PRId64 ":%" PRId64 ":%" PRId64
                             ",boxblur=10[blur];[0:v][blur]overlay=%" PRId64 ":%" PRId64 ",%s[vout]",
                             w, h, x, y, x, y, kPlayablePicture);
  std::string start = GetStringArg(call.args, "start");
  std::string end = GetStringArg(call.args, "end");
  if (!start.empty() && !end.empty()) {
    auto from = TimestampToSeconds(start);
    auto to = TimestampToSeconds(end);
    if (!from || !to) return ErrorResult("INVALID_TIMESTAMP", "Invalid start or end timestamp", "blur_region");
    graph = Format("[0:v]crop=%" PRId64 ":%" PRId64 ":%" PRId64 ":%" PRId64
                   ",boxblur=10[blur];[0:v][blur]overlay=%" PRId64 ":%" PRId64
                   ":enable='between(t,%.2f,%.2f)',%s[vout]",
                   w, h, x, y, x, y, *from, *to, kPlayablePicture);
  }
  std::string output = ResolveOutput(env.config, call.args, input, "_blurred");
  if (auto clash = CheckOutputNotInput(output, {input}, "blur_region")) return *clash;

  std::vector<std::string> args = {"-i", input, "-filter_complex", graph};
  Append(args, PictureMapArgs(call, env, "[vout]", input, output));
  args.insert(args.end(), {"-c:a", "copy", output});
  auto run = env.ffmpeg.RunOverwrite(call.ctx, std::move(args));
  if (!run) return ErrorResult("FFMPEG_ENCODE_ERROR", run.error(), "blur_region");
  return SuccessResult(WithWarning(
      {{"status", "ok"}, {"output", output}, {"region", {{"x", x}, {"y", y}, {"w", w}, {"h", h}}}}, DamageWarning(*run)));
}

constexpr const char* kSpeedTool = "speed_change";

// The number of sound tracks in ffprobe's JSON of an input.
int AudioTracks(const Json& probe) {
  const Json* streams = GetArg(probe, "streams");
  int tracks = 0;
  if (streams && streams->is_array())
    for (const Json& stream : *streams) tracks += GetStringArg(stream, "codec_type") == "audio";
  return tracks;
}

HandlerResult SpeedChange(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", kSpeedTool);
  if (auto missing = CheckInputExists(input, kSpeedTool)) return *missing;
  double speed = GetFloatArg(call.args, "speed", 1.0);
  if (speed < 0.01 || speed > 100) return ErrorResult("INVALID_INPUT", "speed must be between 0.01 and 100", kSpeedTool);
  std::string output = GetStringArg(call.args, "output");
  if (output.empty()) {
    // The speed in its shortest form: 2 -> clip_2x.mp4, 0.5 -> clip_0.5x.mp4.
    std::string factor = FormatJsonNumber(speed).value_or(Format("%g", speed));
    output = AutoOutputName(env.config, input, "_" + factor + "x");
  } else {
    output = OutputPath(env.config, output);
  }
  if (auto clash = CheckOutputNotInput(output, {input}, kSpeedTool)) return *clash;

  // setpts moves the timestamps but leaves the stream's declared frame rate,
  // from which ffmpeg takes the encoder's time base: at speed 2 the frames
  // would arrive twice per tick and ffmpeg's frame-rate conversion drops them
  // late, the picture up to two frames behind the sound. The fps filter
  // resamples to the input's rate itself, each output tick showing the
  // frame on screen at that moment (the last one at or before it).
  std::string graph = Format("[0:v]setpts=%.4f*PTS,fps=source_fps:round=up,%s[v]", 1 / speed, kPlayablePicture);
  std::vector<std::string> maps = {"-map", "[v]"};
  // Every sound track goes through its own atempo chain and keeps its tags
  // (a filter's output has none of its own). An input ffprobe cannot read
  // is taken to have one track, and ffmpeg says what it finds.
  auto probe = env.ffmpeg.ProbeJSON(call.ctx, input);
  if (probe) {
    if (auto silent = CheckHasVideo(*probe, input, kSpeedTool)) return *silent;
  }
  int tracks = probe ? AudioTracks(*probe) : 1;
  for (int t = 0; t < tracks; ++t) {
    graph += Format(";[0:a:%d]%s[a%d]", t, BuildAtempoChain(speed).c_str(), t);
    maps.insert(maps.end(), {"-map", Format("[a%d]", t)});
  }
  for (int t = 0; t < tracks; ++t)
    maps.insert(maps.end(), {Format("-map_metadata:s:a:%d", t), Format("0:s:a:%d", t)});
  // The output runs 1/speed as long as the input ffmpeg announces.
  if (ProgressMeter* meter = call.ctx.meter()) meter->ExpectInputTimes(1 / speed);

  std::vector<std::string> args = {"-i", input, "-filter_complex", graph};
  args.insert(args.end(), maps.begin(), maps.end());
  args.push_back(output);
  auto run = env.ffmpeg.RunOverwrite(call.ctx, std::move(args));
  if (!run) return ErrorResult("FFMPEG_ENCODE_ERROR", run.error(), kSpeedTool);
  // ffmpeg counts the output's time: at the input's pace it is `speed` times as long.
  if (run->written_seconds) *run->written_seconds *= speed;
  return SuccessResult(WithWarning({{"status", "ok"}, {"output", output}, {"speed", speed}}, DamageWarning(*run)));
}

}  // namespace

const ToolDef kAddFade = {{"add_fade",
                           "Add fade in and/or fade out effect to video and audio.",
                           {{"input", ParamKind::kString, "Path to input video file", true},
                            {"fade_in", ParamKind::kNumber, "Fade in duration in seconds (0 to disable, default: 0)",
                             false},
                            {"fade_out", ParamKind::kNumber,
                             "Fade out duration in seconds (0 to disable, default: 0)", false},
                            {"fade_audio", ParamKind::kBoolean, "Also apply fade to audio (default: true)", false},
                            {"output", ParamKind::kString, "Output filename (optional)", false}}},
                          AddFade};

const ToolDef kAddWatermark = {
    {"add_watermark",
     "Add a text or image watermark overlay to a video.",
     {{"input", ParamKind::kString, "Path to input video file", true},
      {"text", ParamKind::kString, "Text for watermark (use this OR image, not both)", false},
      {"image", ParamKind::kString, "Path to watermark image (use this OR text, not both)", false},
      {"position", ParamKind::kString,
       "Position: top-left, top-right, bottom-left, bottom-right, center (default: bottom-right)", false},
      {"opacity", ParamKind::kNumber, "Opacity from 0.0 to 1.0 (default: 0.7)", false},
      {"size", ParamKind::kNumber, "Font size for text watermark (default: 24)", false},
      {"output", ParamKind::kString, "Output filename (optional)", false}}},
    AddWatermark};

const ToolDef kBlurRegion = {
    {"blur_region",
     "Apply a blur effect to a specific region of the video, optionally for a specific time range.",
     {{"input", ParamKind::kString, "Path to input video file", true},
      {"x", ParamKind::kNumber, "X position of blur region (pixels)", true},
      {"y", ParamKind::kNumber, "Y position of blur region (pixels)", true},
      {"w", ParamKind::kNumber, "Width of blur region (pixels)", true},
      {"h", ParamKind::kNumber, "Height of blur region (pixels)", true},
      {"start", ParamKind::kString, "Start timestamp for blur (optional, applies to entire video if omitted)", false},
      {"end", ParamKind::kString, "End timestamp for blur (optional)", false},
      {"output", ParamKind::kString, "Output filename (optional)", false}}},
    BlurRegion};

const ToolDef kSpeedChange = {
    {kSpeedTool,
     "Change video playback speed. Audio is adjusted to stay in sync.",
     {{"input", ParamKind::kString, "Path to input video file", true},
      {"speed", ParamKind::kNumber, "Speed multiplier: 0.25 = quarter speed, 2.0 = double speed, 4.0 = 4x", true},
      {"output", ParamKind::kString, "Output filename (optional)", false}}},
    SpeedChange};

}  // namespace rw
