// download_subtitles and list_subtitles: the platform's own subtitles,
// fetched through yt-dlp without touching any local video.
#include "base/fs.h"
#include "base/paths.h"
#include "base/scratch_dir.h"
#include "media/caption_words.h"
#include "media/output_name.h"
#include "media/transcript.h"
#include "tools/common.h"
#include "tools/tools.h"

namespace rw {

namespace {

Json ListOrNull(const std::optional<std::vector<std::string>>& list) {
  return list ? Json(*list) : Json(nullptr);
}

HandlerResult DownloadSubtitles(const ToolCall& call, ToolEnv& env) {
  std::string url = GetStringArg(call.args, "url");
  std::string language = GetStringArg(call.args, "language");
  if (url.empty()) return ErrorResult("INVALID_INPUT", "url is required", "download_subtitles");
  if (auto found = CheckBinary("yt-dlp", env.config.YtdlpPath); !found)
    return ErrorResult("BINARY_NOT_FOUND", found.error(), "download_subtitles");

  // A private work directory per call: only files of this download can be
  // chosen, and it goes with everything in it when the call ends.
  (void)MkdirAll(env.config.TempDir, 0755);
  auto work = ScratchDir::Create(env.config.TempDir);
  if (!work) return ErrorResult("DOWNLOAD_FAILED", work.error(), "download_subtitles");

  if (language.empty()) language = "vi";
  auto file = env.ytdlp.DownloadSubtitles(call.ctx, url, language, work->path(), /*keep_original=*/true);
  if (!file)
    return ErrorResult("DOWNLOAD_FAILED",
                       "No subtitles found for language '" + language +
                           "'. Try a different language or check if the video has subtitles.",
                       "download_subtitles");

  std::string output = JoinPath(env.config.OutputDir, BaseName(*file));
  if (auto refused = CheckOutputName(output, "download_subtitles")) return *refused;
  auto content = ReadFile(*file);
  if (!content)
    return ErrorResult("DOWNLOAD_FAILED", "Subtitles downloaded but could not be read: " + content.error(),
                       "download_subtitles");
  if (auto written = WriteFinished(output, *content, kSubtitleFileMode); !written)
    return ErrorResult("DOWNLOAD_FAILED", "Subtitles downloaded but could not be saved: " + written.error(),
                       "download_subtitles");
  Json result = {
      {"status", "ok"},
      {"output", output},
      {"language", language},
      {"message", "Subtitles downloaded: " + output},
  };

  // The words with their times, beside the subtitles: measured where the
  // platform's own file carries word tags (its conversion to SubRip drops
  // them), spread over each cue by length where it does not.
  std::string captions = *content;
  if (auto original = ReadFile(KeptOriginalPath(*file)))
    captions = std::move(*original);
  Transcript transcript = TranscriptFromCaptions(captions, SubtitleLanguage(language));
  if (!transcript.segments.empty()) {
    std::string words_path = DefaultTranscriptPath(env.config.OutputDir, output);
    if (auto written = WriteFinished(words_path, RenderTranscript(transcript)); !written)
      return ErrorResult("DOWNLOAD_FAILED",
                         "Subtitles downloaded but their words could not be saved: " + written.error(),
                         "download_subtitles");
    result["transcript"] = words_path;
    result["words"] = CountWords(transcript);
    result["estimated"] = !CaptionsHaveWordTimes(captions);
  }
  return SuccessResult(result);
}

HandlerResult ListSubtitles(const ToolCall& call, ToolEnv& env) {
  std::string url = GetStringArg(call.args, "url");
  if (url.empty()) return ErrorResult("INVALID_INPUT", "url is required", "list_subtitles");
  auto listing = env.ytdlp.ListAvailableSubtitles(call.ctx, url);
  if (!listing) return ErrorResult("DOWNLOAD_FAILED", listing.error(), "list_subtitles");
  return SuccessResult({
      {"manual_subtitles", ListOrNull(listing->manual)},
      {"auto_gen_subtitles", ListOrNull(listing->automatic)},
      {"has_manual", listing->manual.has_value()},
      {"has_auto", listing->automatic.has_value()},
  });
}

}  // namespace

const ToolDef kDownloadSubtitles = {
    {"download_subtitles",
     "Download existing subtitles from YouTube, TikTok, or other platforms. No Whisper needed \u2014 uses yt-dlp "
     "to grab subtitles directly from the platform. The words with their times go beside them as "
     "<name>.words.json (measured where the captions carry word times, as automatic captions do; estimated "
     "otherwise), which burn_captions and the cutting tools take.",
     {
         {"url", ParamKind::kString, "Video URL to download subtitles from", true},
         {"language", ParamKind::kString, "Language code: vi, en, or any ISO 639-1 code (default: vi)"},
     }},
    DownloadSubtitles};

const ToolDef kListSubtitles = {
    {"list_subtitles",
     "List all available subtitle languages for a video URL. Shows both manual and auto-generated subtitles.",
     {{"url", ParamKind::kString, "Video URL to check available subtitles", true}}},
    ListSubtitles};

}  // namespace rw
