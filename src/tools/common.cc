#include "tools/common.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/fs.h"
#include "base/numbers.h"
#include "base/paths.h"
#include "base/progress.h"
#include "base/strings.h"
#include "base/utf16.h"
#include "json/writer.h"
#include "tools/tracks.h"

namespace rw {

const Json* GetArg(const Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::string GetStringArg(const Json& args, const char* key) {
  const Json* v = GetArg(args, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

double GetFloatArg(const Json& args, const char* key, double default_val) {
  const Json* v = GetArg(args, key);
  return v && v->is_number() ? v->get<double>() : default_val;
}

int64_t GetIntArg(const Json& args, const char* key, int64_t default_val) {
  const Json* v = GetArg(args, key);
  if (!v || !v->is_number()) return default_val;
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
  double d = std::trunc(v->get<double>());
  // Outside the 64-bit range the result is not fixed; clamp rather than overflow.
  if (!(d >= -9.2233720368547758e18)) return std::numeric_limits<int64_t>::min();
  if (d >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(d);
}

bool GetBoolArg(const Json& args, const char* key, bool default_val) {
  const Json* v = GetArg(args, key);
  return v && v->is_boolean() ? v->get<bool>() : default_val;
}

ToolResult ErrorResult(std::string_view code, std::string_view message, std::string_view tool) {
  std::string text = "{\"error\":true,\"code\":";
  AppendJsonString(text, code);
  text += ",\"message\":";
  AppendJsonString(text, message);
  text += ",\"tool\":";
  AppendJsonString(text, tool);
  text += '}';
  return ToolResult{std::move(text), true, {}, {}};
}

namespace {
HandlerResult Success(const Json& data, JsonStyle style) {
  auto text = RenderJson(data, style);
  if (!text) return Fail("failed to marshal result: " + text.error());
  return ToolResult{std::move(*text), false, {}, {}};
}
}  // namespace

HandlerResult SuccessResult(const Json& data) { return Success(data, JsonStyle::kIndentedSorted); }
HandlerResult SuccessResultInOrder(const Json& data) { return Success(data, JsonStyle::kIndentedAsBuilt); }

ToolResult TextResult(std::string text) { return ToolResult{std::move(text), false, {}, {}}; }

std::optional<ToolResult> CheckInputExists(const std::string& path, std::string_view tool) {
  if (PathMissing(path)) return ErrorResult("FILE_NOT_FOUND", "File not found: " + path, tool);
  return CheckRegularFile(path, tool);
}

std::optional<ToolResult> CheckRegularFile(const std::string& path, std::string_view tool) {
  // What cannot be looked at (a name too long, no permission) is left for
  // the program to report in its own words.
  if (IsRegularFile(path) || !StampOf(path).exists) return std::nullopt;
  return ErrorResult("INVALID_INPUT", path + " is not a regular file", tool);
}

namespace {

// The place of the first string inside `value` that holds a NUL byte.
std::optional<std::string> FindNulByte(const Json& value, const std::string& place) {
  if (value.is_string()) {
    if (value.get_ref<const std::string&>().find('\0') != std::string::npos) return place;
  } else if (value.is_array()) {
    for (size_t i = 0; i < value.size(); ++i)
      if (auto found = FindNulByte(value[i], place + "[" + std::to_string(i) + "]")) return found;
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items())
      if (auto found = FindNulByte(member, place + "." + key)) return found;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ToolResult> CheckNoNulBytes(const ToolDecl& decl, const Json& args) {
  for (const Param& param : decl.params) {
    const Json* value = GetArg(args, param.name.c_str());
    if (!value) continue;
    if (auto place = FindNulByte(*value, param.name))
      return ErrorResult("INVALID_INPUT", *place + " must not contain a NUL byte", decl.name);
  }
  return std::nullopt;
}

std::optional<ToolResult> CheckOutputName(const std::string& path, std::string_view tool, std::string_view what,
                                          PathStyle style) {
  if (style == PathStyle::kPosix) return std::nullopt;
  if (!Utf8ToUtf16(path))
    return ErrorResult("INVALID_INPUT", std::string(what) + " is not valid UTF-8 text: " + path, tool);
  if (NamesDevice(path, style))
    return ErrorResult("INVALID_INPUT", std::string(what) + " names a device: " + path, tool);
  return std::nullopt;
}

std::optional<ToolResult> CheckOutputNotInput(const std::string& output, const std::vector<std::string>& inputs,
                                              std::string_view tool) {
  if (auto refused = CheckOutputName(output, tool)) return refused;
  for (const std::string& input : inputs)
    if (!input.empty() && SameFile(output, input))
      return ErrorResult("INVALID_INPUT", "output would overwrite the input: " + output, tool);
  return std::nullopt;
}

std::optional<ToolResult> CheckHasVideo(const ToolCall& call, ToolEnv& env, const std::string& input,
                                        std::string_view tool) {
  auto probe = env.ffmpeg.ProbeJSON(call.ctx, input);
  if (!probe) return std::nullopt;
  return CheckHasVideo(*probe, input, tool);
}

std::optional<ToolResult> CheckHasVideo(const Json& probe, const std::string& input, std::string_view tool) {
  if (const Json* streams = GetArg(probe, "streams"); streams && streams->is_array())
    for (const Json& stream : *streams)
      if (GetStringArg(stream, "codec_type") == "video" && !IsCover(stream)) return std::nullopt;
  return ErrorResult("FFMPEG_ENCODE_ERROR", input + " has no video stream: there is no picture to change", tool);
}

std::string OutputPath(const Config& config, const std::string& output, PathStyle style) {
  if (IsAbsPath(output, style)) return output;
  return JoinPath(config.OutputDir, output, style);
}

std::string AutoOutputName(const Config& config, const std::string& input, std::string_view suffix,
                           PathStyle style) {
  std::string ext = Extension(input, style);
  std::string name = BaseName(input, style);
  if (name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0)
    name.erase(name.size() - ext.size());
  return JoinPath(config.OutputDir, name + std::string(suffix) + ext, style);
}

std::string ResolveOutput(const Config& config, const Json& args, const std::string& input,
                          std::string_view suffix, PathStyle style) {
  std::string output = GetStringArg(args, "output");
  if (!output.empty()) return OutputPath(config, output, style);
  return AutoOutputName(config, input, suffix, style);
}

std::string WarningClock(double seconds) {
  long long tenths = std::llround(std::max(seconds, 0.0) * 10);
  std::string clock = FormatClock(static_cast<double>(tenths / 10));
  if (tenths % 10) clock += "." + std::to_string(tenths % 10);
  return clock;
}

std::optional<std::string> DamageWarning(const FfmpegRun& run) {
  if (run.damage.empty()) return std::nullopt;
  return "the input is damaged (ffmpeg: " + run.damage + "); the output holds what could be read";
}

std::optional<std::string> ShortOrDamagedWarning(const FfmpegRun& run, double from, std::optional<double> want,
                                                 double slack) {
  std::optional<double> expected = want;
  if (run.input_seconds) {
    double rest = *run.input_seconds - from;
    expected = want ? std::min(*want, rest) : rest;
  }
  if (expected && run.written_seconds && *run.written_seconds < *expected - slack) {
    if (run.input_seconds)
      return "the input is damaged: only " + WarningClock(from + *run.written_seconds) + " of its " +
             WarningClock(*run.input_seconds) + " could be read; the output holds what could be read";
    return "the output holds only " + WarningClock(*run.written_seconds) + " of the " + WarningClock(*expected) +
           " asked for: the input may be damaged";
  }
  return DamageWarning(run);
}

Json WithWarning(Json result, const std::optional<std::string>& warning) {
  if (warning) result["warning"] = *warning;
  return result;
}

void ExpectSeconds(const ToolCall& call, double seconds) {
  if (ProgressMeter* meter = call.ctx.meter()) meter->ExpectTotal(seconds);
}

std::vector<std::string> KeepSubtitleArgs(const ToolCall& call, ToolEnv& env, const std::string& input,
                                          const std::string& output) {
  SubtitleCarriage carriage = CarriageOfSubtitles(input, output, true);
  if (carriage != SubtitleCarriage::kConverted) return SubtitleArgs(carriage);
  auto probe = env.ffmpeg.ProbeJSON(call.ctx, input);
  const Json* streams = probe ? GetArg(*probe, "streams") : nullptr;
  return streams ? SubtitleArgs(carriage, *streams) : SubtitleArgs(carriage);
}

std::vector<std::string> PictureMapArgs(const ToolCall& call, ToolEnv& env, std::string_view picture,
                                        const std::string& input, const std::string& output) {
  std::vector<std::string> args = {"-map", std::string(picture)};
  if (ExtensionIn(output, {".gif", ".png", ".jpg", ".jpeg", ".bmp", ".webp", ".tif", ".tiff", ".apng", ".y4m"}))
    return args;
  args.insert(args.end(), {"-map", "0:a?"});
  for (std::string& arg : KeepSubtitleArgs(call, env, input, output)) args.push_back(std::move(arg));
  return args;
}

Encoders EncodersFor(const std::string& output) {
  std::string ext = AsciiLower(Extension(output));
  if (ext == ".webm")
    return {{"-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0", "-deadline", "good", "-cpu-used", "4", "-row-mt", "1"},
            {"-c:a", "libopus", "-b:a", "128k"}, {}, 48000};
  if (ext == ".avi") return {{"-c:v", "mpeg4", "-q:v", "3"}, {"-c:a", "libmp3lame", "-q:a", "2"}, {}, 0};
  if (ext == ".mp3") return {{}, {"-c:a", "libmp3lame", "-q:a", "2"}, {}, 0};
  if (ext == ".wav") return {{}, {"-c:a", "pcm_s16le"}, {}, 0};
  if (ext == ".flac") return {{}, {"-c:a", "flac"}, {}, 0};
  if (ext == ".ogg" || ext == ".opus") return {{}, {"-c:a", "libopus", "-b:a", "128k"}, {}, 48000};
  Encoders h264 = {{"-c:v", "libx264", "-preset", "veryfast", "-crf", "18"}, {"-c:a", "aac", "-b:a", "192k"}, {}, 0};
  if (ext == ".mp4" || ext == ".mov" || ext == ".m4v" || ext == ".m4a") h264.container = {"-movflags", "+faststart"};
  return h264;
}

int IntField(const Json& object, const char* key) {
  const Json* value = GetArg(object, key);
  if (!value) return 0;
  if (value->is_number()) return static_cast<int>(value->get<double>());
  if (value->is_string()) return static_cast<int>(ScanFloatPrefix(value->get<std::string>()).value_or(0));
  return 0;
}

std::string ChannelLayout(const std::string& layout, int channels) {
  if (!layout.empty()) return layout;
  if (channels == 1) return "mono";
  if (channels == 2) return "stereo";
  return std::to_string(std::max(channels, 1)) + "c";
}

bool IsCover(const Json& stream) {
  const Json* disposition = GetArg(stream, "disposition");
  return disposition && IntField(*disposition, "attached_pic") != 0;
}

bool QuarterTurned(const Json& stream) {
  int rotate = IntField(GetArg(stream, "tags") ? *GetArg(stream, "tags") : Json::object(), "rotate");
  if (const Json* side = GetArg(stream, "side_data_list"); side && side->is_array())
    for (const Json& data : *side)
      if (GetArg(data, "rotation")) rotate = IntField(data, "rotation");
  return std::abs(rotate) % 180 == 90;
}

}  // namespace rw
