#pragma once
// The only component that talks to yt-dlp: five operations (metadata,
// video download, audio-only download, subtitle download, subtitle listing),
// each one child process bound to the caller's context, its output kept in
// memory. The URL is always the last argument and always follows "--", so a
// URL beginning with "-" is never read as an option. Cookies are passed to
// yt-dlp as options only; the runner never reads or logs their contents.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/expected.h"
#include "json/json.h"

namespace rw {

// What "--list-subs" reported. A list that received no entries is absent
// (nullopt), not empty; clients see it as JSON null.
struct SubtitleListing {
  std::optional<std::vector<std::string>> manual;     // uploaded subtitles
  std::optional<std::vector<std::string>> automatic;  // automatic captions
};

class YtdlpRunner {
 public:
  // Holds the three values exactly as given: nothing is trimmed, lower-cased
  // or checked. A caller that needs other cookie settings builds a copy.
  YtdlpRunner(std::string path, std::string cookie_browser, std::string cookie_file)
      : path_(std::move(path)), cookie_browser_(std::move(cookie_browser)), cookie_file_(std::move(cookie_file)) {}

  // "--dump-json" of one video, parsed as one JSON object. Failure:
  // "yt-dlp error: <cause>\nstderr: <stderr>" or
  // "failed to parse yt-dlp output: <parser message>".
  Expected<Json> GetInfo(const Context& ctx, const std::string& url) const;

  // Downloads one video with the selector of qualityToFormat(quality) into
  // `output_template` (a yt-dlp template such as "/dir/%(title)s.%(ext)s").
  // Returns the final path yt-dlp printed (trimmed; the template itself when
  // it printed nothing). Failure: "yt-dlp download error: <cause>\nstderr: <stderr>".
  Expected<std::string> Download(const Context& ctx, const std::string& url, const std::string& quality,
                                 const std::string& output_template) const;

  // The best audio stream converted to MP3; the result as for Download.
  // Failure: "yt-dlp audio download error: <cause>\nstderr: <stderr>".
  Expected<std::string> DownloadAudioOnly(const Context& ctx, const std::string& url,
                                          const std::string& output_template) const;

  // Uploaded and automatic subtitles of `language` ("" and "auto" mean "en"),
  // converted to SRT into `output_dir`, which must be the caller's own
  // directory: every ".srt" file in it is a candidate (findSrtFile). Returns
  // the chosen file's path. Failure:
  // "yt-dlp subtitle download error: <cause>\nstderr: <stderr>" or
  // "subtitles downloaded but .srt file not found: <findSrtFile's error>".
  // With `keep_original` the file as the platform served it (a .vtt, whose
  // word tags the conversion drops) stays beside the .srt ("-k").
  Expected<std::string> DownloadSubtitles(const Context& ctx, const std::string& url, const std::string& language,
                                          const std::string& output_dir, bool keep_original = false) const;

  // The same captions as the platform serves them, WebVTT where it offers
  // it (automatic captions keep the time of every word there), into
  // `output_dir` (the caller's own). Returns the path of the first ".vtt"
  // file (by name) naming the language, else the first ".vtt", else the
  // same for ".srt". Failure: "yt-dlp subtitle download error: ..." as
  // above, or "no captions were written in <output_dir>".
  Expected<std::string> DownloadCaptions(const Context& ctx, const std::string& url, const std::string& language,
                                         const std::string& output_dir) const;

  // The languages "--list-subs" reports (ParseSubtitleListing).
  // Failure: "yt-dlp error: <cause>" (no standard error in the text).
  Expected<SubtitleListing> ListAvailableSubtitles(const Context& ctx, const std::string& url) const;

  // "--cookies" <file> when the cookie file is set and exists; otherwise
  // "--cookies-from-browser" <browser> unless the browser is "" or exactly
  // "none"; otherwise nothing.
  std::vector<std::string> cookieArgs() const;

  const std::string& path() const { return path_; }
  const std::string& cookie_browser() const { return cookie_browser_; }
  const std::string& cookie_file() const { return cookie_file_; }

 private:
  // Runs the subtitle download of `lang` into `output_dir` with the
  // format options given ("--convert-subs srt", "--sub-format vtt/...").
  Expected<void> FetchSubtitles(const Context& ctx, const std::string& url, const std::string& lang,
                                const std::string& output_dir, const std::vector<std::string>& format_args) const;

  std::string path_;
  std::string cookie_browser_;
  std::string cookie_file_;
};

// The yt-dlp format selector for a quality name ("360"/"360p" ... "1080"/
// "1080p", "audio"/"audio-only"); any other name, "" included, gets the
// default selector. Exact, case-sensitive comparison.
std::string qualityToFormat(std::string_view quality);

// Where DownloadSubtitles with `keep_original` leaves the platform's own
// file beside the converted `srt_path`: the same name ending ".vtt".
std::string KeptOriginalPath(const std::string& srt_path);

// The subtitle file to use in `dir`: the first entry by name ending in `ext`
// (".srt", ".vtt") whose name contains `language`, else the first ending in
// `ext`. Failure: the directory listing's error, or "no <ext> file found in
// <dir>".
Expected<std::string> FindSubtitleFile(const std::string& dir, const std::string& language, std::string_view ext);
// The subtitle file to use in `dir`: the first entry by name ending in ".srt"
// whose name contains `language`, else the first ending in ".srt". Failure:
// the directory listing's error, or "no .srt file found in <dir>".
Expected<std::string> findSrtFile(const std::string& dir, const std::string& language);

// The language yt-dlp is asked for: "" and "auto" become "en".
std::string SubtitleLanguage(const std::string& language);

// Reads the "--list-subs" output: rows under a heading containing
// "Available subtitles" go to `manual`, under one containing
// "Available automatic captions" to `automatic`; the first word of a row is
// taken; empty lines, "Language..." and "---..." lines and rows before any
// heading add nothing.
SubtitleListing ParseSubtitleListing(std::string_view output);

}  // namespace rw
