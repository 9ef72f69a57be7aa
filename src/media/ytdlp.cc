/*
 * Builds yt-dlp command lines, runs them through RunProcess and turns what comes back into JSON,
 * file paths or lists of language codes. The calls that run yt-dlp share one pattern: fixed
 * options, then the cookie options, then the URL at the very end. A failed run becomes a Fail
 * whose text starts with the kind of operation. Video and audio downloads learn the final path
 * from yt-dlp's own standard output, while subtitle downloads search the output directory
 * afterwards, because yt-dlp picks those file names itself.
 */
#include "media/ytdlp.h"

#include <algorithm>
#include <filesystem>

#include "base/fs.h"
#include "base/paths.h"
#include "base/strings.h"
#include "process/subprocess.h"

namespace rw {

namespace {

// Alternatives between slashes are tried from left to right: H.264 video with AAC audio, which
// fits an mp4 without conversion, then H.264 with whatever audio is best, then the best streams of
// any codec, and last a single ready-made file.
constexpr const char* kDefaultFormat =
    "bestvideo[vcodec^=avc1]+bestaudio[acodec^=mp4a]/bestvideo[vcodec^=avc1]+bestaudio/bestvideo+bestaudio/best";

// True when the file system answers a status query for `path` (following
// links); any error, not only "no such file", counts as a failed query.
bool StatSucceeds(const std::string& path) {
  std::error_code ec;
  (void)std::filesystem::status(FsPath(path), ec);
  return !ec;
}

void Append(std::vector<std::string>& args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
}

// The URL always comes last and after "--": yt-dlp never reads it as an option.
void AppendUrl(std::vector<std::string>& args, const std::string& url) {
  args.push_back("--");
  args.push_back(url);
}

// What "--print after_move:filepath" left on standard output, or the
// template when yt-dlp printed nothing.
std::string PrintedPath(const std::string& out, const std::string& output_template) {
  // The printed path ends in a newline, which has to go before the text can be used as a file
  // name.
  std::string_view printed = TrimSpace(out);
  return printed.empty() ? output_template : std::string(printed);
}

// Lines yt-dlp prints around its tables that are not rows: status lines
// ("[info] ...", "[youtube] ...") and "<id> has no subtitles" /
// "<id> has no automatic captions" inside the other section.
bool IsListingStatusLine(std::string_view line) {
  return StartsWith(line, "[") || EndsWith(line, " has no subtitles") || EndsWith(line, " has no automatic captions");
}

}  // namespace

// The cookie file wins over the browser. A file that is configured but cannot be queried is passed
// over silently, and the browser setting is used instead; an empty browser or "none" then means no
// cookie options at all.
std::vector<std::string> YtdlpRunner::cookieArgs() const {
  if (!cookie_file_.empty() && StatSucceeds(cookie_file_)) return {"--cookies", cookie_file_};
  if (cookie_browser_.empty() || cookie_browser_ == "none") return {};
  return {"--cookies-from-browser", cookie_browser_};
}

Expected<Json> YtdlpRunner::GetInfo(const Context& ctx, const std::string& url) const {
  std::vector<std::string> args = {"--dump-json", "--no-download", "--no-playlist"};
  Append(args, cookieArgs());
  AppendUrl(args, url);
  ProcessResult run = RunProcess(ctx, {path_, args});
  if (!run.ok()) return Fail("yt-dlp error: " + run.failure + "\nstderr: " + run.err);
  Json info;
  try {
    info = Json::parse(run.out);
  } catch (const Json::exception& e) {
    return Fail(std::string("failed to parse yt-dlp output: ") + e.what());
  }
  // Text such as "null" or "[1]" parses without an exception, so the type is checked too; callers
  // can then rely on getting an object.
  if (!info.is_object())
    return Fail(std::string("failed to parse yt-dlp output: expected one JSON object, got ") + info.type_name());
  return info;
}

Expected<std::string> YtdlpRunner::Download(const Context& ctx, const std::string& url, const std::string& quality,
                                            const std::string& output_template) const {
  // The video stream is copied and only the audio is encoded again, to AAC at 192k, so that the
  // merged mp4 has AAC sound even when the format choice fell back to another codec.
  std::vector<std::string> args = {"-f",
                                   qualityToFormat(quality),
                                   "--merge-output-format",
                                   "mp4",
                                   "--postprocessor-args",
                                   "ffmpeg:-c:v copy -c:a aac -b:a 192k",
                                   "--no-playlist",
                                   "--windows-filenames"};
  Append(args, cookieArgs());
  // The after_move stage comes after merging and moving, so the path printed is that of the
  // finished file and not of an intermediate stream.
  Append(args, {"-o", output_template, "--print", "after_move:filepath"});
  AppendUrl(args, url);
  ProcessResult run = RunProcess(ctx, {path_, args});
  if (!run.ok()) return Fail("yt-dlp download error: " + run.failure + "\nstderr: " + run.err);
  return PrintedPath(run.out, output_template);
}

Expected<std::string> YtdlpRunner::DownloadAudioOnly(const Context& ctx, const std::string& url,
                                                     const std::string& output_template) const {
  // With mp3, quality 0 is the best variable bit rate setting.
  std::vector<std::string> args = {"-f",  "bestaudio",    "--extract-audio", "--audio-format",      "mp3",
                                   "--audio-quality", "0", "--no-playlist", "--windows-filenames"};
  Append(args, cookieArgs());
  Append(args, {"-o", output_template, "--print", "after_move:filepath"});
  AppendUrl(args, url);
  ProcessResult run = RunProcess(ctx, {path_, args});
  if (!run.ok()) return Fail("yt-dlp audio download error: " + run.failure + "\nstderr: " + run.err);
  return PrintedPath(run.out, output_template);
}

// Shared by both subtitle calls, which differ only in format_args. Asking for written and
// automatic subtitles together lets yt-dlp fall back to the automatic ones when the language has
// no written ones.
Expected<void> YtdlpRunner::FetchSubtitles(const Context& ctx, const std::string& url, const std::string& lang,
                                           const std::string& output_dir,
                                           const std::vector<std::string>& format_args) const {
  std::vector<std::string> args = {"--skip-download", "--no-playlist", "--write-subs", "--write-auto-subs",
                                   "--sub-lang", lang};
  Append(args, format_args);
  Append(args, cookieArgs());
  // yt-dlp puts the language before the extension, giving names like "Talk.en.srt"; the later
  // search by language depends on this.
  Append(args, {"-o", JoinPath(output_dir, "%(title)s.%(ext)s")});
  AppendUrl(args, url);
  // Nothing on standard output is needed here, while standard error goes into the failure message.
  ProcessResult run = RunProcess(ctx, {path_, args, /*capture_stdout=*/false, /*capture_stderr=*/true});
  if (!run.ok()) return Fail("yt-dlp subtitle download error: " + run.failure + "\nstderr: " + run.err);
  return {};
}

Expected<std::string> YtdlpRunner::DownloadSubtitles(const Context& ctx, const std::string& url,
                                                     const std::string& language, const std::string& output_dir,
                                                     bool keep_original) const {
  std::string lang = SubtitleLanguage(language);
  std::vector<std::string> format = {"--convert-subs", "srt"};
  // Conversion normally deletes the downloaded file; -k keeps it beside the .srt.
  if (keep_original) format.push_back("-k");
  if (auto fetched = FetchSubtitles(ctx, url, lang, output_dir, format); !fetched)
    return Fail(fetched.error());
  auto found = findSrtFile(output_dir, lang);
  if (!found) return Fail("subtitles downloaded but .srt file not found: " + found.error());
  return found;
}

Expected<std::string> YtdlpRunner::DownloadCaptions(const Context& ctx, const std::string& url,
                                                    const std::string& language,
                                                    const std::string& output_dir) const {
  std::string lang = SubtitleLanguage(language);
  if (auto fetched = FetchSubtitles(ctx, url, lang, output_dir, {"--sub-format", "vtt/srt/best"}); !fetched)
    return Fail(fetched.error());
  // No conversion is requested, so either extension may turn up; the order follows the preference
  // given to --sub-format. If "best" yielded some other format, both searches fail and the call
  // reports that no captions were written.
  for (const char* ext : {".vtt", ".srt"})
    if (auto found = FindSubtitleFile(output_dir, lang, ext)) return found;
  return Fail("no captions were written in " + output_dir);
}

Expected<SubtitleListing> YtdlpRunner::ListAvailableSubtitles(const Context& ctx, const std::string& url) const {
  std::vector<std::string> args = {"--list-subs", "--no-download", "--no-playlist"};
  Append(args, cookieArgs());
  AppendUrl(args, url);
  ProcessResult run = RunProcess(ctx, {path_, args});
  if (!run.ok()) return Fail("yt-dlp error: " + run.failure);
  return ParseSubtitleListing(run.out);
}

// Maps a quality word to a yt-dlp format expression. "720" and "720p" both put height<=720 on
// every alternative, so no fallback exceeds the limit. Unknown or empty text gets the default,
// which has no height limit.
std::string qualityToFormat(std::string_view quality) {
  auto limited = [](const char* h) {
    return Format("bestvideo[vcodec^=avc1][height<=%s]+bestaudio[acodec^=mp4a]/bestvideo[height<=%s]+bestaudio/"
                  "best[height<=%s]",
                  h, h, h);
  };
  if (quality == "360" || quality == "360p") return limited("360");
  if (quality == "480" || quality == "480p") return limited("480");
  if (quality == "720" || quality == "720p") return limited("720");
  if (quality == "1080" || quality == "1080p") return limited("1080");
  if (quality == "audio" || quality == "audio-only") return "bestaudio";
  return kDefaultFormat;
}

std::string KeptOriginalPath(const std::string& srt_path) {
  return WithoutExtension(srt_path) + ".vtt";
}

// Prefers a name that has the extension and contains the language, else takes the first with the
// extension. Given "a.de.srt" and "b.en.srt", "en" finds the second and "fr" falls back to the
// first.
Expected<std::string> FindSubtitleFile(const std::string& dir, const std::string& language, std::string_view ext) {
  std::error_code ec;
  std::vector<std::string> names;
  std::filesystem::directory_iterator it(FsPath(dir), ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    names.push_back(Utf8Path(it->path().filename()));
  // An iteration error also ends the loop, so a partly read directory is reported as a failure and
  // not searched.
  if (ec) return Fail("open " + dir + ": " + ErrnoText(ec.value()));
  // Directory order is unspecified; sorting makes the choice repeatable.
  std::sort(names.begin(), names.end());

  for (const std::string& name : names)
    if (EndsWith(name, ext) && name.find(language) != std::string::npos) return JoinPath(dir, name);
  for (const std::string& name : names)
    if (EndsWith(name, ext)) return JoinPath(dir, name);
  return Fail("no " + std::string(ext) + " file found in " + dir);
}

Expected<std::string> findSrtFile(const std::string& dir, const std::string& language) {
  return FindSubtitleFile(dir, language, ".srt");
}

// Both the request and the later file search use this result, so they agree on the language.
std::string SubtitleLanguage(const std::string& language) {
  return language.empty() || language == "auto" ? "en" : language;
}

// Walks the output line by line, remembering which table it is in. A row like "en English vtt,
// srt" adds "en" to the current table's list; rows before the first heading are dropped.
SubtitleListing ParseSubtitleListing(std::string_view output) {
  std::vector<std::string> manual, automatic;
  bool in_manual = false, in_auto = false;
  while (!output.empty()) {
    size_t nl = output.find('\n');
    std::string_view line = TrimSpace(output.substr(0, nl));
    output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);

    // Headings are tested before status lines because yt-dlp prints them as "[info] Available
    // subtitles for ...", which the "[" test below would discard.
    if (line.find("Available subtitles") != std::string_view::npos) {
      in_manual = true, in_auto = false;
      continue;
    }
    if (line.find("Available automatic captions") != std::string_view::npos) {
      in_auto = true, in_manual = false;
      continue;
    }
    if (line.empty() || StartsWith(line, "Language") || StartsWith(line, "---") || IsListingStatusLine(line))
      continue;
    // The first word of a table row is the language code.
    std::string code(line.substr(0, line.find_first_of(" \t\v\f\r")));
    if (in_manual)
      manual.push_back(std::move(code));
    else if (in_auto)
      automatic.push_back(std::move(code));
  }
  SubtitleListing listing;
  // A list is assigned only when it has entries; otherwise the field keeps its default value.
  if (!manual.empty()) listing.manual = std::move(manual);
  if (!automatic.empty()) listing.automatic = std::move(automatic);
  return listing;
}

}  // namespace rw
