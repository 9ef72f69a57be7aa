// read_subtitles: the cues of a subtitle file, or of a video's text subtitle
// track, as text with their times, searched and paged. A .srt or .vtt file
// is read here without running anything; a track inside a media file is
// turned into SubRip by ffmpeg on its standard output, then read the same way.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/fs.h"
#include "base/paths.h"
#include "base/strings.h"
#include "base/timestamps.h"
#include "media/subtitle_cues.h"
#include "tools/common.h"
#include "tools/tools.h"

namespace rw {

namespace {

constexpr const char* kReadTool = "read_subtitles";

// Far beyond any real subtitle file (a feature film's is well under 1 MiB),
// and small enough to read into memory at once.
constexpr uintmax_t kMaxSubtitleBytes = 64u << 20;

constexpr int64_t kDefaultLimit = 200;
constexpr int64_t kMaxLimit = 1000;

// Subtitle codecs that carry pictures of the text, not text.
bool ImageBased(const std::string& codec) {
  return codec == "dvd_subtitle" || codec == "dvb_subtitle" || codec == "hdmv_pgs_subtitle" || codec == "xsub" ||
         codec == "dvb_teletext";
}

ToolResult TooBig(const std::string& what) {
  return ErrorResult("INVALID_INPUT", what + " is larger than 64 MiB: too big for subtitles", kReadTool);
}

// The cues of a .srt or .vtt file.
tl::expected<SubtitleCues, ToolResult> ReadSubtitleFile(const std::string& input) {
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(FsPath(input), ec);
  if (!ec && size > kMaxSubtitleBytes) return tl::unexpected(TooBig(input));
  auto text = ReadFile(input);
  if (!text)
    return tl::unexpected(ErrorResult("INVALID_INPUT", "cannot read " + input + ": " + text.error(), kReadTool));
  if (text->size() > kMaxSubtitleBytes) return tl::unexpected(TooBig(input));
  SubtitleCues cues = ParseSubtitleCues(*text);
  if (!cues.timed)
    return tl::unexpected(ErrorResult(
        "INVALID_INPUT", input + " is not a subtitle file: it holds no cue timings (00:00:01,000 --> 00:00:02,500)",
        kReadTool));
  return cues;
}

// The cues of subtitle track `track` (counted among the subtitle tracks) of
// a media file.
tl::expected<SubtitleCues, ToolResult> ReadSubtitleTrack(const ToolCall& call, ToolEnv& env, const std::string& input,
                                                         int64_t track) {
  auto probe = env.ffmpeg.ProbeJSON(call.ctx, input);
  if (!probe)
    return tl::unexpected(
        ErrorResult("INVALID_INPUT",
                    input + " is neither a subtitle file (.srt, .vtt) nor a media file: " + probe.error(), kReadTool));
  std::vector<std::string> codecs;
  if (const Json* streams = GetArg(*probe, "streams"); streams && streams->is_array())
    for (const Json& stream : *streams)
      if (GetStringArg(stream, "codec_type") == "subtitle") codecs.push_back(GetStringArg(stream, "codec_name"));
  if (codecs.empty())
    return tl::unexpected(ErrorResult(
        "INVALID_INPUT", input + " is not a subtitle file (.srt, .vtt) and has no subtitle track", kReadTool));
  if (track >= static_cast<int64_t>(codecs.size()))
    return tl::unexpected(ErrorResult("INVALID_INPUT",
                                      Format("track %lld is out of range: ", static_cast<long long>(track)) + input +
                                          Format(" has %zu subtitle track%s (0 to %zu)", codecs.size(),
                                                 codecs.size() == 1 ? "" : "s", codecs.size() - 1),
                                      kReadTool));
  const std::string& codec = codecs[static_cast<size_t>(track)];
  auto image_based = [&] {
    return ErrorResult("INVALID_INPUT",
                       Format("subtitle track %lld of ", static_cast<long long>(track)) + input + " is image-based (" +
                           codec + "): it holds pictures of the text, not text",
                       kReadTool);
  };
  if (ImageBased(codec)) return tl::unexpected(image_based());

  // Times count from the file's start time, as the seeks of the cutting
  // tools do (ffmpeg moves the cues by it).
  auto srt =
      env.ffmpeg.Run(call.ctx, {"-i", input, "-map", "0:s:" + std::to_string(track), "-c:s", "srt", "-f", "srt", "-"});
  if (!srt) {
    if (srt.error().find("only possible from text to text") != std::string::npos) return tl::unexpected(image_based());
    return tl::unexpected(ErrorResult("FFMPEG_ENCODE_ERROR", srt.error(), kReadTool));
  }
  if (srt->size() > kMaxSubtitleBytes) return tl::unexpected(TooBig("subtitle track " + std::to_string(track)));
  return ParseSubtitleCues(*srt);
}

HandlerResult ReadSubtitles(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", kReadTool);
  if (auto missing = CheckInputExists(input, kReadTool)) return *missing;
  int64_t track = GetIntArg(call.args, "track", 0);
  if (track < 0) return ErrorResult("INVALID_INPUT", "track must be 0 or more", kReadTool);
  int64_t offset = GetIntArg(call.args, "offset", 0);
  if (offset < 0) return ErrorResult("INVALID_INPUT", "offset must be 0 or more", kReadTool);
  int64_t limit = GetIntArg(call.args, "limit", kDefaultLimit);
  if (limit < 1 || limit > kMaxLimit)
    return ErrorResult("INVALID_INPUT", "limit must be between 1 and 1000", kReadTool);
  std::string search = SanitizeUtf8(GetStringArg(call.args, "search"));

  std::string ext = AsciiLower(Extension(input));
  bool text_file = ext == ".srt" || ext == ".vtt";
  if (text_file && track > 0)
    return ErrorResult("INVALID_INPUT",
                       Format("track %lld is out of range: ", static_cast<long long>(track)) + input +
                           " is a subtitle file, with one track (0)",
                       kReadTool);
  auto read = text_file ? ReadSubtitleFile(input) : ReadSubtitleTrack(call, env, input, track);
  if (!read) return read.error();

  std::vector<size_t> matching;
  for (size_t i = 0; i < read->cues.size(); ++i)
    if (ContainsFolded(read->cues[i].text, search)) matching.push_back(i);
  size_t total = matching.size();
  size_t first = static_cast<size_t>(std::min<int64_t>(offset, static_cast<int64_t>(total)));
  size_t last = std::min(total, first + static_cast<size_t>(limit));

  Json cues = Json::array();
  for (size_t k = first; k < last; ++k) {
    const SubtitleCue& cue = read->cues[matching[k]];
    cues.push_back({{"index", matching[k] + 1},
                    {"start", FormatTimestamp(cue.start)},
                    {"end", FormatTimestamp(cue.end)},
                    {"text", cue.text}});
  }
  Json result = {{"input", input}, {"cues", std::move(cues)}, {"count", last - first}, {"total", total}};
  if (last < total) result["next_offset"] = last;
  std::optional<std::string> warning;
  if (read->skipped > 0)
    warning = Format("%zu cue%s with unreadable timings skipped", read->skipped, read->skipped == 1 ? "" : "s");
  return SuccessResult(WithWarning(std::move(result), warning));
}

}  // namespace

const ToolDef kReadSubtitles = {
    {kReadTool,
     "Read a subtitle file (.srt, .vtt) or the subtitle track of a video as text with start and end times, "
     "optionally only the cues containing some words. The times (HH:MM:SS.mmm) are accepted as they are by "
     "trim_video and the other cutting tools.",
     {{"input", ParamKind::kString, "Path to a subtitle file (.srt, .vtt) or a video with a text subtitle track", true},
      {"track", ParamKind::kNumber, "Which subtitle track of a video, counted from 0 (default: 0)"},
      {"search", ParamKind::kString, "Only the cues containing this text, in any case (default: all cues)"},
      {"offset", ParamKind::kNumber, "Skip this many matching cues (default: 0; see next_offset)"},
      {"limit", ParamKind::kNumber, "Return at most this many cues (default: 200, at most 1000)"}}},
    ReadSubtitles};

}  // namespace rw
