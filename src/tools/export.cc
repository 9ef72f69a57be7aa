// export_video (final encode with platform presets or quality levels) and
// generate_thumbnail (one frame as an image).
#include "tools/export.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <string_view>

#include "base/fs.h"
#include "base/paths.h"
#include "base/progress.h"
#include "base/strings.h"
#include "base/timestamps.h"
#include "media/output_name.h"
#include "tools/common.h"
#include "tools/tools.h"
#include "tools/tracks.h"

namespace rw {

namespace {

using Options = std::initializer_list<const char*>;

// How much shorter than its input an output may be before it counts as cut
// short (streams of one file end a few frames apart).
constexpr double kCutShortSeconds = 0.5;

// Pictures are filtered as shown: ffmpeg turns a rotated phone clip upright
// before the first filter, so the sizes below are the displayed ones.
//
// 720p names the short side, so a portrait clip stays portrait at the same
// sharpness (720x1280) instead of shrinking to 406x720.
constexpr const char* k720 = "scale=720:720:force_original_aspect_ratio=increase:force_divisible_by=2";
// TikTok shows everything in a 9:16 portrait frame, so its preset always
// fills 1080x1920: a portrait clip fills it, a landscape one is letterboxed
// in it, as the app itself would show it.
constexpr const char* kPortrait1080 =
    "scale=1080:1920:force_original_aspect_ratio=decrease:force_divisible_by=2,pad=1080:1920:(ow-iw)/2:(oh-ih)/2";

struct ExportRow {
  const char* name;
  Options video;        // picture encoder options
  const char* picture;  // the picture chain before kPlayablePicture ("" for none)
  Options audio;        // sound encoder options, for every track
};

// Platform presets; "gif", "lossless", "audio_only" (their streams and
// codecs follow the output) and "discord" (its bitrate follows the
// duration) are built apart.
const ExportRow kExportPresets[] = {
    {"youtube",
     {"-c:v", "libx264", "-preset", "slow", "-crf", "18", "-b:v", "8M", "-maxrate", "12M", "-bufsize", "16M"},
     "",
     {"-c:a", "aac", "-b:a", "192k"}},
    {"tiktok", {"-c:v", "libx264", "-preset", "medium", "-crf", "23", "-b:v", "5M"}, kPortrait1080,
     {"-c:a", "aac", "-b:a", "128k"}},
    {"twitter", {"-c:v", "libx264", "-preset", "medium", "-crf", "23", "-b:v", "3M"}, k720,
     {"-c:a", "aac", "-b:a", "128k"}},
    {"web", {"-c:v", "libx264", "-preset", "medium", "-crf", "26", "-b:v", "2M"}, k720,
     {"-c:a", "aac", "-b:a", "128k"}},
};

// Used when the preset is empty or unknown.
const ExportRow kExportQualities[] = {
    {"high", {"-c:v", "libx264", "-preset", "slow", "-crf", "18"}, "", {"-c:a", "aac", "-b:a", "192k"}},
    {"medium", {"-c:v", "libx264", "-preset", "medium", "-crf", "23"}, "", {"-c:a", "aac", "-b:a", "128k"}},
    {"small", {"-c:v", "libx264", "-preset", "fast", "-crf", "28"}, "", {"-c:a", "aac", "-b:a", "96k"}},
};
// Any other quality, "custom" included: medium, written without -movflags.
constexpr ExportRow kExportFallback = {
    "", {"-c:v", "libx264", "-preset", "medium", "-crf", "23"}, "", {"-c:a", "aac", "-b:a", "128k"}};

constexpr Options kGifOptions = {
    "-vf", "fps=15,scale=480:-1:flags=lanczos,split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse", "-loop", "0"};

// "discord" is built apart too: its video bitrate follows the duration. CRF
// alone ignores -b:v, so the same figure caps the rate through the encoder's
// buffer (-maxrate, -bufsize of one second); "-fs 8M" stays as the guard.
std::vector<std::string> DiscordOptions(double seconds) {
  std::string rate = std::to_string(DiscordVideoKbps(seconds)) + "k";
  return {"-c:v", "libx264", "-preset", "slow", "-crf", "28", "-b:v", rate, "-maxrate", rate, "-bufsize", rate};
}

const ExportRow& ExportOptions(const std::string& preset, const std::string& quality) {
  for (const ExportRow& row : kExportPresets)
    if (preset == row.name) return row;
  for (const ExportRow& row : kExportQualities)
    if (quality == row.name) return row;
  return kExportFallback;
}

bool OneOf(const std::string& ext, Options choices) {
  return std::any_of(choices.begin(), choices.end(), [&](const char* c) { return ext == c; });
}

// The MP4 family: its muxer takes ALAC but refuses FLAC as experimental.
bool Mp4Family(const std::string& ext) { return OneOf(ext, {".mp4", ".mov", ".m4v", ".m4a"}); }

// Containers that hold one sound track only.
bool SingleTrack(const std::string& ext) { return OneOf(ext, {".mp3", ".aac", ".wav", ".flac", ".ogg", ".opus"}); }

// Every picture (cover art aside) and sound track of the input, and its
// subtitles where they fit; ffmpeg's own choice would keep one of each.
void AppendAllTracks(std::vector<std::string>& args, const std::string& input, const std::string& output) {
  args.insert(args.end(), {"-map", "0:V?", "-map", "0:a?"});
  for (std::string& arg : SubtitleArgs(CarriageOfSubtitles(input, output, false))) args.push_back(std::move(arg));
}

// Whole seconds as M:SS, or H:MM:SS from an hour on.
std::string ClockText(double seconds) { return FormatClock(std::round(seconds)); }


HandlerResult ExportVideo(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", "export_video");
  if (auto missing = CheckInputExists(input, "export_video")) return *missing;
  std::string format = GetStringArg(call.args, "format");
  if (format.empty()) format = "mp4";
  std::string preset = GetStringArg(call.args, "preset");
  std::string quality = GetStringArg(call.args, "quality");
  if (quality.empty()) quality = "high";
  std::string output = GetStringArg(call.args, "output");
  if (output.empty()) {
    // The format becomes part of the automatic name; a "/" in it would move
    // the file out of the output directory.
    if (format.find('/') != std::string::npos)
      return ErrorResult("INVALID_INPUT", "format must be a file extension: " + format, "export_video");
    output = JoinPath(env.config.OutputDir, WithoutExtension(BaseName(input)) + "_exported." + format);
  } else {
    output = OutputPath(env.config, output);
  }
  if (auto clash = CheckOutputNotInput(output, {input}, "export_video")) return *clash;

  // "discord" fits its bitrate to the input's duration, and refuses before
  // encoding what cannot fit at a watchable rate.
  double seconds = 0;
  bool discord = preset == "discord";
  if (discord) {
    auto duration = env.ffmpeg.GetDuration(call.ctx, input);
    if (!duration)
      return ErrorResult("FFMPEG_ENCODE_ERROR", "cannot read the duration of " + input + ": " + duration.error(),
                         "export_video");
    seconds = *duration;
    if (DiscordVideoKbps(seconds) < kDiscordMinVideoKbps)
      return ErrorResult("INVALID_INPUT",
                         ClockText(seconds) + " cannot fit 8 MB above " + std::to_string(kDiscordMinVideoKbps) +
                             " kb/s; trim it or choose another preset",
                         "export_video");
  }

  auto run = env.ffmpeg.RunOverwrite(call.ctx, buildExportArgs(input, output, format, preset, quality, seconds));
  if (!run) return ErrorResult("FFMPEG_ENCODE_ERROR", run.error(), "export_video");
  if (discord) {
    // "-fs" ends the encode quietly when the file reaches 8 MB: a short
    // output is a failure, and it does not stay behind.
    auto written = env.ffmpeg.GetDuration(call.ctx, output);
    if (!written || *written < seconds - kCutShortSeconds) {
      RemoveAll(output);
      std::string got = written ? ClockText(*written) : "an unreadable length";
      return ErrorResult("FFMPEG_ENCODE_ERROR",
                         "the 8 MB limit stopped the encode at " + got + " of " + ClockText(seconds) +
                             "; trim it or choose another preset",
                         "export_video");
    }
  }
  return SuccessResult(WithWarning(
      {{"status", "ok"}, {"output", output}, {"format", format}, {"preset", preset}, {"quality", quality}}, ShortOrDamagedWarning(*run, 0)));
}

HandlerResult GenerateThumbnail(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", "generate_thumbnail");
  if (auto missing = CheckInputExists(input, "generate_thumbnail")) return *missing;
  std::string timestamp = GetStringArg(call.args, "timestamp");
  if (timestamp.empty()) timestamp = "0:00";
  auto at = ParseTimestamp(timestamp);
  if (!at) return ErrorResult("INVALID_TIMESTAMP", at.error(), "generate_thumbnail");
  std::string output = GetStringArg(call.args, "output");
  output = output.empty() ? JoinPath(env.config.OutputDir, WithoutExtension(BaseName(input)) + "_thumb.jpg")
                          : OutputPath(env.config, output);
  if (auto clash = CheckOutputNotInput(output, {input}, "generate_thumbnail")) return *clash;

  // -ss before -i seeks in the input: ffmpeg jumps to the keyframe before
  // the timestamp and decodes from there (the frame is the same as decoding
  // from the start), so the cost no longer grows with the timestamp.
  std::vector<std::string> args = {"-ss", *at, "-i", input, "-vframes", "1"};
  int64_t width = GetIntArg(call.args, "width", 0);
  if (width > 0) {
    args.push_back("-vf");
    args.push_back(Format("scale=%lld:-1", static_cast<long long>(width)));
  }
  for (std::string& a : ExactOutputArgs(output)) args.push_back(std::move(a));
  auto run = env.ffmpeg.RunOverwrite(call.ctx, std::move(args));
  // A timestamp past the end is not checked against a probed duration:
  // ffmpeg's own seek decides whether a frame is there, also where the
  // container's duration is missing or rounded. When it finds none it
  // writes nothing (and exits with status 0): an image of the same name
  // from before stays as it was and never passes for this call's.
  if ((!run && FfmpegRunner::NothingEncoded(run.error())) || (run && PathMissing(output))) {
    if (auto silent = CheckHasVideo(call, env, input, "generate_thumbnail")) return *silent;
    return ErrorResult("FFMPEG_ENCODE_ERROR",
                       "ffmpeg wrote no image to " + output + " (is " + timestamp + " past the end of the video?)",
                       "generate_thumbnail");
  }
  if (!run) return ErrorResult("FFMPEG_ENCODE_ERROR", run.error(), "generate_thumbnail");
  return SuccessResult({{"status", "ok"}, {"output", output}, {"timestamp", timestamp}});
}

}  // namespace

int64_t DiscordVideoKbps(double seconds) {
  if (!(seconds > 0)) return kDiscordMaxVideoKbps;
  double budget_kbit = kDiscordLimitBytes * 8 / 1000.0 * 0.95;
  double video = std::floor(budget_kbit / seconds) - kDiscordAudioKbps;
  return video >= kDiscordMaxVideoKbps ? kDiscordMaxVideoKbps : static_cast<int64_t>(std::max(video, 0.0));
}

std::optional<PresetEncoding> PlatformPreset(const std::string& name, double seconds) {
  PresetEncoding encoding;
  if (name == "discord") {
    encoding.video = DiscordOptions(seconds);
    encoding.audio = {"-c:a", "aac", "-b:a", "96k"};
    encoding.short_side = 720;
    return encoding;
  }
  for (const ExportRow& row : kExportPresets) {
    if (name != row.name) continue;
    encoding.video.assign(row.video.begin(), row.video.end());
    encoding.audio.assign(row.audio.begin(), row.audio.end());
    // The 720p rows make the short side 720 (twitter, web).
    encoding.short_side = row.picture == k720 ? 720 : 1080;
    encoding.social = name != "web";
    return encoding;
  }
  return std::nullopt;
}

std::vector<std::string> buildExportArgs(const std::string& input, const std::string& output,
                                         const std::string& format, const std::string& preset,
                                         const std::string& quality, double seconds) {
  std::string ext = AsciiLower(Extension(output));
  std::vector<std::string> args = {"-i", input};
  auto append = [&args](const auto& options) { args.insert(args.end(), options.begin(), options.end()); };
  if (preset == "audio_only") {
    args.insert(args.end(), {"-vn", "-map", SingleTrack(ext) ? "0:a:0?" : "0:a?"});
    args.insert(args.end(), {"-c:a", format == "mp3" ? "libmp3lame" : "aac", "-b:a", "192k"});
  } else if (preset == "gif") {
    args.insert(args.end(), {"-map", "0:V:0?"});
    append(kGifOptions);
  } else if (preset == "lossless") {
    // Lossless keeps the source's pixel format (and bit depth: -qp 0 is
    // lossless at every depth, -crf 0 only at 8 bits); x264 still needs
    // even sizes, so an odd last column or row is the one thing dropped. The sound goes to the lossless codec the container takes:
    // ALAC in the MP4 family, FLAC elsewhere (MP4 refuses FLAC as experimental).
    AppendAllTracks(args, input, output);
    args.insert(args.end(), {"-c:v", "libx264", "-qp", "0", "-preset", "ultrafast", "-vf",
                             "crop=trunc(iw/2)*2:trunc(ih/2)*2:0:0", "-c:a", Mp4Family(ext) ? "alac" : "flac"});
  } else {
    const bool discord = preset == "discord";
    const ExportRow& row = ExportOptions(preset, quality);
    AppendAllTracks(args, input, output);
    if (discord) {
      append(DiscordOptions(seconds));
    } else {
      append(row.video);
    }
    std::string picture = discord ? k720 : row.picture;
    args.insert(args.end(), {"-vf", picture.empty() ? kPlayablePicture : picture + "," + kPlayablePicture});
    if (discord) {
      args.insert(args.end(), {"-c:a", "aac", "-b:a", "96k"});
    } else {
      append(row.audio);
    }
    // The fallback leaves the index where ffmpeg puts it, at the end.
    if (discord || &row != &kExportFallback) args.insert(args.end(), {"-movflags", "+faststart"});
    if (discord) args.insert(args.end(), {"-fs", "8M"});
  }
  for (std::string& a : ExactOutputArgs(output)) args.push_back(std::move(a));
  return args;
}

const ToolDef kExportVideo = {
    {"export_video",
     "Final encode/export a video with format and quality presets optimized for YouTube, TikTok, Twitter, "
     "Discord, web, etc.",
     {{"input", ParamKind::kString, "Path to input video file", true},
      {"output", ParamKind::kString, "Output file path or filename"},
      {"format", ParamKind::kString, "Output format: mp4, webm, mov, mkv, gif, mp3, aac (default: mp4)"},
      {"preset", ParamKind::kString, "Export preset: youtube, tiktok, twitter, web, discord, gif, audio_only, lossless"},
      {"quality", ParamKind::kString, "Quality: high, medium, small, custom (default: high)"}}},
    ExportVideo};

const ToolDef kGenerateThumbnail = {
    {"generate_thumbnail",
     "Extract a single frame from a video as a JPEG or PNG thumbnail image.",
     {{"input", ParamKind::kString, "Path to input video file", true},
      {"timestamp", ParamKind::kString, "Time of the frame to extract (e.g. '0:45', default: '0:00')"},
      {"output", ParamKind::kString, "Output image filename (optional)"},
      {"width", ParamKind::kNumber, "Optional resize width in pixels (height auto-calculated)"}}},
    GenerateThumbnail};

}  // namespace rw
