// get_file_info: a fixed selection of ffprobe's fields for one local file.
#include "base/numbers.h"
#include "media/cut_short.h"
#include "tools/common.h"
#include "tools/tools.h"

namespace rw {

namespace {

constexpr const char* kFileInfoTool = "get_file_info";

// The probe's member `key` unchanged, or null when it is missing.
Json Member(const Json& object, const char* key) {
  const Json* v = GetArg(object, key);
  return v ? *v : Json(nullptr);
}

Json FormatInfo(const Json& probe) {
  const Json* format = GetArg(probe, "format");
  if (!format || !format->is_object()) return Json::object();
  return {{"filename", Member(*format, "filename")},
          {"format", Member(*format, "format_long_name")},
          {"duration", Member(*format, "duration")},
          {"size_bytes", Member(*format, "size")},
          {"bit_rate", Member(*format, "bit_rate")}};
}

Json StreamInfo(const Json& stream) {
  Json info = {{"type", Member(stream, "codec_type")},
               {"codec", Member(stream, "codec_name")},
               {"codec_long", Member(stream, "codec_long_name")}};
  const Json* type = GetArg(stream, "codec_type");
  if (type && *type == "video") {
    info["width"] = Member(stream, "width");
    info["height"] = Member(stream, "height");
    info["fps"] = Member(stream, "r_frame_rate");
    info["pix_fmt"] = Member(stream, "pix_fmt");
  } else if (type && *type == "audio") {
    info["sample_rate"] = Member(stream, "sample_rate");
    info["channels"] = Member(stream, "channels");
    info["bit_rate"] = Member(stream, "bit_rate");
  }
  return info;
}

// For a file that ends before the data its container's index announces:
// how long the index says it is and about where the data stops. The sizes
// the container writes tell it (see PresentDataShare), so nothing is decoded.
std::optional<std::string> CutShortWarning(const std::string& input, const Json& probe) {
  const Json* format = GetArg(probe, "format");
  if (!format) return std::nullopt;
  double announced = ScanFloatPrefix(GetStringArg(*format, "duration")).value_or(0);
  if (!(announced > 0)) return std::nullopt;
  auto share = PresentDataShare(input, GetStringArg(*format, "format_name"));
  if (!share) return std::nullopt;
  std::string whole = WarningClock(announced), present = WarningClock(announced * *share);
  if (present == whole) return std::nullopt;
  return "the file is cut short: its index announces " + whole + " but the data ends at about " + present;
}

HandlerResult GetFileInfo(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", kFileInfoTool);
  if (auto missing = CheckInputExists(input, kFileInfoTool)) return *missing;

  auto probe = env.ffmpeg.ProbeJSON(call.ctx, input);
  if (!probe) return ErrorResult("FFMPEG_ENCODE_ERROR", probe.error(), kFileInfoTool);

  // A probe without streams gives null, not an empty list.
  Json streams = nullptr;
  if (const Json* list = GetArg(*probe, "streams"); list && list->is_array()) {
    for (const Json& stream : *list)
      if (stream.is_object()) streams.push_back(StreamInfo(stream));
  }
  return SuccessResult(WithWarning({{"format", FormatInfo(*probe)}, {"streams", std::move(streams)}},
                                   CutShortWarning(input, *probe)));
}

}  // namespace

const ToolDef kGetFileInfo = {
    {kFileInfoTool,
     "Show detailed codec, bitrate, resolution, and stream information for any local video/audio file.",
     {{"input", ParamKind::kString, "Path to the file to inspect", true}}},
    GetFileInfo};

}  // namespace rw
