// get_video_info and download_video: metadata and downloads of online videos
// through yt-dlp.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include "base/fs.h"
#include "base/paths.h"
#include "base/scratch_dir.h"
#include "base/strings.h"
#include "base/timestamps.h"
#include "tools/common.h"
#include "tools/online.h"
#include "tools/tools.h"

namespace rw {

namespace {

// A JSON number truncated toward zero; metadata can hold any double, so
// values beyond the 64-bit range are clamped rather than overflowed.
int64_t Truncate(double v) {
  double t = std::trunc(v);
  if (!(t >= -9.2233720368547758e18)) return std::numeric_limits<int64_t>::min();
  if (t >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(t);
}

const Json* Member(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string StringMember(const Json& obj, const char* key) {
  const Json* v = Member(obj, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

double NumberMember(const Json& obj, const char* key) {
  const Json* v = Member(obj, key);
  return v && v->is_number() ? v->get<double>() : 0;
}

// "360p", "720p", ... in order of first occurrence; null when there are none.
Json HeightLabels(const Json& info) {
  Json labels = nullptr;
  const Json* formats = Member(info, "formats");
  if (!formats || !formats->is_array()) return labels;
  for (const Json& format : *formats) {
    if (!format.is_object()) continue;
    const Json* height = Member(format, "height");
    if (!height || !height->is_number() || !(height->get<double>() > 0)) continue;
    std::string label = std::to_string(Truncate(height->get<double>())) + "p";
    if (labels.is_null()) labels = Json::array();
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
  }
  return labels;
}

// Uploaded languages, then automatic ones as "<lang>(auto)"; null when none.
Json SubtitleLangs(const Json& info) {
  Json langs = nullptr;
  auto add = [&](const char* key, const char* suffix) {
    const Json* group = Member(info, key);
    if (!group || !group->is_object()) return;
    for (auto it = group->begin(); it != group->end(); ++it) {
      if (langs.is_null()) langs = Json::array();
      langs.push_back(it.key() + suffix);
    }
  };
  add("subtitles", "");
  add("automatic_captions", "(auto)");
  return langs;
}

}  // namespace

Json VideoInfoSummary(const Json& info) {
  double duration = NumberMember(info, "duration");
  Json langs = SubtitleLangs(info);
  return {
      {"title", StringMember(info, "title")},
      {"duration", FormatDuration(duration)},
      {"duration_seconds", Truncate(duration)},
      {"resolution", std::to_string(Truncate(NumberMember(info, "width"))) + "x" +
                         std::to_string(Truncate(NumberMember(info, "height")))},
      {"fps", Truncate(NumberMember(info, "fps"))},
      {"size_mb", FormatSizeMB(NumberMember(info, "filesize_approx"))},
      {"formats", HeightLabels(info)},
      {"has_subtitles", !langs.is_null()},
      {"available_subtitle_langs", langs},
  };
}

namespace {

HandlerResult GetVideoInfo(const ToolCall& call, ToolEnv& env) {
  std::string url = GetStringArg(call.args, "url");
  if (url.empty()) return ErrorResult("INVALID_INPUT", "url is required", "get_video_info");
  if (auto found = CheckBinary("yt-dlp", env.config.YtdlpPath); !found)
    return ErrorResult("BINARY_NOT_FOUND", found.error(), "get_video_info");

  auto info = env.ytdlp.GetInfo(call.ctx, url);
  if (!info) return ErrorResult("DOWNLOAD_FAILED", info.error(), "get_video_info");
  return SuccessResult(VideoInfoSummary(*info));
}

// The first non-empty of the given values, each trimmed of white space.
std::string FirstNonEmpty(std::initializer_list<std::string> values) {
  for (const std::string& v : values)
    if (std::string_view t = TrimSpace(v); !t.empty()) return std::string(t);
  return "";
}

HandlerResult DownloadVideo(const ToolCall& call, ToolEnv& env) {
  std::string url = GetStringArg(call.args, "url");
  if (url.empty()) return ErrorResult("INVALID_INPUT", "url is required", "download_video");
  if (auto found = CheckBinary("yt-dlp", env.config.YtdlpPath); !found)
    return ErrorResult("BINARY_NOT_FOUND", found.error(), "download_video");

  std::string quality = GetStringArg(call.args, "quality");
  if (quality.empty()) quality = env.config.DefaultQuality;

  // A relative output_path stays relative to the working directory. Failure
  // to create it is left for yt-dlp to report.
  std::string output_dir = GetStringArg(call.args, "output_path");
  if (output_dir.empty()) output_dir = env.config.OutputDir;
  if (auto refused = CheckOutputName(output_dir, "download_video", "output_path")) return *refused;

  std::string filename = GetStringArg(call.args, "filename");
  std::string name_template = filename.empty() ? "%(title)s.%(ext)s" : SanitizeFilename(filename) + ".%(ext)s";
  if (auto refused = CheckOutputName(JoinPath(output_dir, name_template), "download_video")) return *refused;
  (void)MkdirAll(output_dir, 0755);
  // yt-dlp writes into a hidden directory of the call's own beside the
  // result; the finished file alone is moved to its name, so a failed or
  // cancelled download leaves neither parts nor a half file, and an earlier
  // file of that name is replaced only by a finished one.
  auto work = ScratchDir::Create(output_dir, ".download-");
  if (!work) return ErrorResult("DOWNLOAD_FAILED", work.error(), "download_video");
  std::string output_template = JoinPath(work->path(), name_template);

  // Only the path of the cookie file is handled here; yt-dlp reads it.
  std::string cookie_file = FirstNonEmpty(
      {GetStringArg(call.args, "cookie_file"), GetStringArg(call.args, "cookies"), env.config.CookieFile});
  if (!cookie_file.empty() && !IsAbsPath(cookie_file)) {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (!ec) cookie_file = JoinPath(Utf8Path(cwd), cookie_file);
  }
  if (!cookie_file.empty()) {
    std::error_code ec;
    auto status = std::filesystem::status(FsPath(cookie_file), ec);
    if (ec)
      return ErrorResult("FILE_NOT_FOUND",
                         "cookies.txt not found: " + cookie_file +
                             " (set KINOROLL_COOKIE_FILE to an absolute path, or pass cookie_file)",
                         "download_video");
    // yt-dlp reads the whole file into memory before anything else: a
    // device such as /dev/zero would fill it, a FIFO would block forever.
    if (status.type() != std::filesystem::file_type::regular)
      return ErrorResult("INVALID_INPUT", "cookies.txt is not a regular file: " + cookie_file, "download_video");
  }
  std::string browser = AsciiLower(FirstNonEmpty(
      {GetStringArg(call.args, "browser"), GetStringArg(call.args, "cookie_browser"), env.config.CookieBrowser}));

  // This call's cookie settings live in a private copy; the shared runner
  // never changes.
  const YtdlpRunner& shared = env.ytdlp;
  YtdlpRunner runner(shared.path(), browser.empty() ? shared.cookie_browser() : browser,
                     cookie_file.empty() ? shared.cookie_file() : cookie_file);

  auto file = quality == "audio-only" || quality == "audio"
                  ? runner.DownloadAudioOnly(call.ctx, url, output_template)
                  : runner.Download(call.ctx, url, quality, output_template);
  if (!file) return ErrorResult("DOWNLOAD_FAILED", ReplaceAll(file.error(), work->path(), output_dir), "download_video");
  if (DirName(*file) == CleanPath(work->path())) {
    if (!IsRegularFile(*file))
      return ErrorResult("DOWNLOAD_FAILED", "yt-dlp finished but wrote no file: " + BaseName(*file), "download_video");
    std::string finished = JoinPath(output_dir, BaseName(*file));
    if (auto moved = RenameOver(*file, finished); !moved)
      return ErrorResult("DOWNLOAD_FAILED", "the download finished but could not be moved to its name: " + moved.error(),
                         "download_video");
    file = finished;
  }

  return SuccessResult({
      {"status", "ok"},
      {"file_path", *file},
      {"url", url},
      {"quality", quality},
      {"output_dir", output_dir},
      {"browser", browser},
      {"cookie_file", cookie_file},
      {"message", "Downloaded successfully: " + *file},
  });
}

}  // namespace

const ToolDef kGetVideoInfo = {
    {"get_video_info",
     "Probe video metadata from a URL without downloading. Returns title, duration, resolution, available "
     "formats, and subtitle info.",
     {{"url", ParamKind::kString, "Video URL (YouTube, TikTok, Instagram, X, etc.)", true}}},
    GetVideoInfo};

const ToolDef kDownloadVideo = {
    {"download_video",
     "Download a video from YouTube, TikTok, Instagram, X, or 1000+ supported sites. Output path and filename "
     "are optional \u2014 defaults to the configured output directory. User can specify any path on their "
     "machine like 'D:\\Videos', '/Users/me/Desktop', etc.",
     {
         {"url", ParamKind::kString, "Video URL to download", true},
         {"quality", ParamKind::kString, "Quality: best, 1080p, 720p, 480p, 360p, audio-only (default: best)"},
         {"output_path", ParamKind::kString,
          "Custom output directory \u2014 any valid path on the user's machine. Optional, uses default output "
          "dir if omitted. Examples: 'D:\\Videos', 'C:\\Users\\me\\Desktop', '/tmp/videos'"},
         {"filename", ParamKind::kString, "Custom filename without extension (optional, uses video title if omitted)"},
         {"browser", ParamKind::kString,
          "Optional: where yt-dlp should read cookies from. Examples: chrome, firefox, edge, chromium, brave, "
          "opera, vivaldi, safari, none. If omitted, uses server config (KINOROLL_COOKIE_BROWSER)."},
         {"cookie_file", ParamKind::kString,
          "Optional: path to a Netscape-format cookies.txt file to pass to yt-dlp via --cookies. This takes "
          "priority over browser cookies. If omitted, uses server config (KINOROLL_COOKIE_FILE)."},
     }},
    DownloadVideo};

}  // namespace rw
