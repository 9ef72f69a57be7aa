// generate_subtitles (platform subtitles first, local transcription as the
// fallback, optional burn-in), add_subtitle_file (burn in or attach an SRT
// or ASS file) and remove_subtitles.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/fs.h"
#include "base/paths.h"
#include "base/strings.h"
#include "base/scratch_dir.h"
#include "media/caption_words.h"
#include "media/filter_escape.h"
#include "media/output_name.h"
#include "media/transcript.h"
#include "media/transcript_cues.h"
#include "tools/common.h"
#include "tools/tools.h"

namespace rw {

namespace {


// The language as part of a file name: it must not add path elements, so a
// separator in it becomes "_".
std::string LanguageForFileName(std::string language) {
  std::replace(language.begin(), language.end(), '/', '_');
  std::replace(language.begin(), language.end(), '\\', '_');
  return language;
}

// The run that draws the cues of `srt` into the picture of `input` with the
// renderer's `style` ("FontName=...,FontSize=..."; none: the file's own
// styles), the picture made playable and every sound track (and subtitle
// track the output carries) kept.
std::vector<std::string> BurnInArgs(const ToolCall& call, ToolEnv& env, const std::string& input,
                                    const std::string& srt, const std::string& style, const std::string& output) {
  std::string forced = style.empty() ? "" : ":force_style='" + style + "'";
  std::vector<std::string> args = {"-i", input, "-vf",
                                   "subtitles='" + EscapeSubtitlesPath(srt) + "'" + forced + "," + kPlayablePicture};
  for (std::string& arg : PictureMapArgs(call, env, "0:v:0", input, output)) args.push_back(std::move(arg));
  args.insert(args.end(), {"-c:a", "copy", output});
  return args;
}

// ---------------------------------------------------------------------------
// generate_subtitles

constexpr char kGenerate[] = "generate_subtitles";

HandlerResult GenerateSubtitles(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", kGenerate);
  if (auto missing = CheckInputExists(input, kGenerate)) return *missing;
  std::string url = GetStringArg(call.args, "url");
  std::string language = GetStringArg(call.args, "language");
  if (language.empty()) language = "vi";
  std::string model = GetStringArg(call.args, "model");
  if (model.empty()) model = env.config.WhisperModel;
  bool burn_in = GetBoolArg(call.args, "burn_in", false);

  std::string base = WithoutExtension(BaseName(input));
  std::string srt_path = JoinPath(env.config.OutputDir, base + "." + LanguageForFileName(language) + ".srt");
  if (auto clash = CheckOutputNotInput(srt_path, {input}, kGenerate)) return *clash;
  YtdlpRunner ytdlp(env.config.YtdlpPath, env.config.CookieBrowser, env.config.CookieFile);
  // This call's scratch files (the platform work directory, the extracted
  // audio, the transcript) live in a private directory removed on return.
  Expected<ScratchDir> scratch = ScratchDir::Create(env.config.TempDir);

  // The platform first. Its failures are not reported: they only lead to the
  // local fallback or to the "no subtitles" answer below.
  // The words go beside the subtitles, where the cutting tools look for them.
  std::string words_path = DefaultTranscriptPath(env.config.OutputDir, input);
  std::string transcript_file;
  std::string subtitle_file;
  if (!url.empty() && scratch) {
    std::string work = scratch->File("subs");
    (void)MkdirAll(work, 0755);
    auto fetched = ytdlp.DownloadSubtitles(call.ctx, url, language, work, /*keep_original=*/true);
    std::optional<std::string> text, captions;
    if (fetched) {
      if (auto read = ReadFile(*fetched)) text = std::move(*read);
      if (auto original = ReadFile(KeptOriginalPath(*fetched))) captions = std::move(*original);
    }
    RemoveAll(work);
    if (text) {
      if (auto saved = WriteFinished(srt_path, *text, kSubtitleFileMode); !saved)
        return ErrorResult("DOWNLOAD_FAILED", "Failed to save subtitles: " + saved.error(), kGenerate);
      subtitle_file = srt_path;
      // The words as the platform's own file times them (its conversion to
      // SubRip drops the word tags); spread over each cue by length and
      // marked estimated where it carries none.
      Transcript words = TranscriptFromCaptions(captions.value_or(*text), language);
      if (CountWords(words) > 0 && !CheckOutputNotInput(words_path, {input}, kGenerate) &&
          WriteFinished(words_path, RenderTranscript(words)))
        transcript_file = words_path;
    }
  }

  if (subtitle_file.empty() && env.whisper.IsAvailable()) {
    if (!scratch) return ErrorResult("FFMPEG_ENCODE_ERROR", "Failed to extract audio: " + scratch.error(), kGenerate);
    std::string audio = scratch->File("whisper_audio.wav");
    // Progress: the extraction goes over the input once, the transcription
    // once more, and a burn-in a third time.
    if (ProgressMeter* meter = call.ctx.meter()) meter->ExpectInputTimes(burn_in ? 3 : 2);
    if (auto extracted = env.ffmpeg.ExtractAudio(call.ctx, input, audio); !extracted)
      return ErrorResult("FFMPEG_ENCODE_ERROR", "Failed to extract audio: " + extracted.error(), kGenerate);
    WhisperFault fault = WhisperFault::kNone;
    auto transcript = env.whisper.Transcribe(call.ctx, audio, scratch->path(), language, model, &fault);
    if (!transcript) {
      if (fault == WhisperFault::kModelName || fault == WhisperFault::kSetting)
        return ErrorResult("INVALID_INPUT", transcript.error(), kGenerate);
      if (fault == WhisperFault::kNoEngine) return ErrorResult("BINARY_NOT_FOUND", transcript.error(), kGenerate);
      return ErrorResult("FFMPEG_ENCODE_ERROR", "Whisper transcription failed: " + transcript.error(), kGenerate);
    }
    if (auto clash = CheckOutputNotInput(words_path, {input}, kGenerate)) return *clash;
    if (auto saved = WriteFinished(srt_path, TranscriptSrt(*transcript), kSubtitleFileMode); !saved)
      return ErrorResult("FFMPEG_ENCODE_ERROR", "Failed to save subtitles: " + saved.error(), kGenerate);
    if (auto saved = WriteFinished(words_path, RenderTranscript(*transcript)); !saved)
      return ErrorResult("FFMPEG_ENCODE_ERROR", "Failed to save the transcript: " + saved.error(), kGenerate);
    subtitle_file = srt_path;
    transcript_file = words_path;
  }

  if (subtitle_file.empty()) {
    if (!url.empty())
      return ErrorResult("DOWNLOAD_FAILED",
                         "No subtitles found for language '" + language +
                             "' on this platform, and Whisper is not installed for local transcription",
                         kGenerate);
    return ErrorResult("INVALID_INPUT",
                       "No subtitle source available. Provide the original video URL so yt-dlp can download "
                       "existing subtitles, or install Whisper for local transcription",
                       kGenerate);
  }

  auto with_transcript = [&transcript_file](Json result) {
    if (!transcript_file.empty()) result["transcript"] = transcript_file;
    return result;
  };
  if (!burn_in)
    return SuccessResult(with_transcript({{"status", "ok"},
                                          {"output", subtitle_file},
                                          {"language", language},
                                          {"message", "Subtitles saved: " + subtitle_file}}));

  std::string output = AutoOutputName(env.config, input, "_subbed");
  if (auto clash = CheckOutputNotInput(output, {input, subtitle_file}, kGenerate)) return *clash;
  auto run = env.ffmpeg.RunOverwrite(
      call.ctx, BurnInArgs(call, env, input, subtitle_file,
                           "FontName=Arial,FontSize=20,PrimaryColour=&HFFFFFF,OutlineColour=&H000000,BorderStyle=3",
                           output));
  if (!run) return ErrorResult("FFMPEG_ENCODE_ERROR", "Failed to burn subtitles: " + run.error(), kGenerate);
  return SuccessResult(WithWarning(with_transcript({{"status", "ok"},
                                                   {"output", output},
                                                   {"srt_file", subtitle_file},
                                                   {"language", language},
                                                   {"burn_in", true},
                                                   {"message", "Subtitles burned into video: " + output}}),
                                   DamageWarning(*run)));
}

// ---------------------------------------------------------------------------
// add_subtitle_file

constexpr char kAdd[] = "add_subtitle_file";

struct SubtitleStyle {
  std::string font = "Arial";
  int64_t size = 22;
  std::string colour = "&HFFFFFF";  // the renderer's blue-green-red order
};

std::string ColourCode(const std::string& name) {
  if (name == "red") return "&H0000FF";
  if (name == "yellow") return "&H00FFFF";
  return "&HFFFFFF";  // "white" and every other name
}

// Reads font (a string), size (a number, truncated) and color (a string) of
// the `style` object; anything missing or of another type keeps its default.
SubtitleStyle ReadStyle(const Json& args) {
  SubtitleStyle style;
  const Json* obj = GetArg(args, "style");
  if (!obj || !obj->is_object()) return style;
  if (const Json* font = GetArg(*obj, "font"); font && font->is_string()) style.font = font->get<std::string>();
  style.size = GetIntArg(*obj, "size", style.size);
  if (const Json* color = GetArg(*obj, "color"); color && color->is_string())
    style.colour = ColourCode(color->get<std::string>());
  return style;
}

// The force_style text; the font name is escaped like the file name, since
// both stand inside quoted values of the same filter.
std::string StyleText(const SubtitleStyle& style) {
  return "FontName=" + EscapeFilterValue(style.font) + ",FontSize=" + std::to_string(style.size) +
         ",PrimaryColour=" + style.colour + ",OutlineColour=&H000000,BorderStyle=3";
}

// The text subtitle codec the output's container carries: SubRip in
// Matroska (or the styled .ass as it is), WebVTT in WebM, mov_text in MP4
// and its kin (and for anything else, where ffmpeg then says what the
// container refuses).
const char* SoftSubtitleCodec(const std::string& output, bool styled) {
  std::string ext = AsciiLower(Extension(output));
  if (ext == ".mkv") return styled ? "ass" : "srt";
  if (ext == ".webm") return "webvtt";
  return "mov_text";
}

// How many subtitle tracks ffprobe finds in `input` (0 when it cannot read it).
int SubtitleTracks(const ToolCall& call, ToolEnv& env, const std::string& input) {
  auto probe = env.ffmpeg.ProbeJSON(call.ctx, input);
  if (!probe) return 0;
  const Json* streams = GetArg(*probe, "streams");
  if (!streams || !streams->is_array()) return 0;
  return static_cast<int>(std::count_if(streams->begin(), streams->end(), [](const Json& stream) {
    return GetStringArg(stream, "codec_type") == "subtitle";
  }));
}

HandlerResult AddSubtitleFile(const ToolCall& call, ToolEnv& env) {
  std::string video = GetStringArg(call.args, "video");
  std::string srt = GetStringArg(call.args, "srt");
  if (video.empty() || srt.empty()) return ErrorResult("INVALID_INPUT", "video and srt are required", kAdd);
  if (auto missing = CheckInputExists(video, kAdd)) return *missing;
  if (auto missing = CheckInputExists(srt, kAdd)) return *missing;
  bool burn_in = GetBoolArg(call.args, "burn_in", true);
  std::string output = AutoOutputName(env.config, video, "_subbed");
  if (auto clash = CheckOutputNotInput(output, {video, srt}, kAdd)) return *clash;
  if (auto silent = CheckHasVideo(call, env, video, kAdd)) return *silent;

  // An .ass file brings its own styles: they stand unless a style is given.
  bool styled = AsciiLower(Extension(srt)) == ".ass";
  Expected<FfmpegRun> run;
  if (burn_in) {
    std::string style = styled && !GetArg(call.args, "style") ? "" : StyleText(ReadStyle(call.args));
    run = env.ffmpeg.RunOverwrite(call.ctx, BurnInArgs(call, env, video, srt, style, output));
  } else {
    // The video's own subtitle tracks stay, copied, before the new one (the
    // output is of the video's kind, so it carries them).
    run = env.ffmpeg.RunOverwrite(call.ctx, {"-i", video, "-i", srt, "-map", "0:v", "-map", "0:a?", "-map", "0:s?",
                                             "-map", "1:s", "-c:v", "copy", "-c:a", "copy", "-c:s", "copy",
                                             "-c:s:" + std::to_string(SubtitleTracks(call, env, video)),
                                             SoftSubtitleCodec(output, styled), output});
  }
  if (!run) return ErrorResult("FFMPEG_ENCODE_ERROR", run.error(), kAdd);
  return SuccessResult(WithWarning({{"status", "ok"}, {"output", output}, {"burn_in", burn_in}}, DamageWarning(*run)));
}

// ---------------------------------------------------------------------------
// remove_subtitles

constexpr char kRemove[] = "remove_subtitles";

HandlerResult RemoveSubtitles(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", kRemove);
  if (auto missing = CheckInputExists(input, kRemove)) return *missing;
  std::string output = ResolveOutput(env.config, call.args, input, "_nosub");
  if (auto clash = CheckOutputNotInput(output, {input}, kRemove)) return *clash;

  auto run = env.ffmpeg.RunOverwrite(call.ctx,
                                     {"-i", input, "-map", "0:v", "-map", "0:a?", "-c", "copy", "-sn", output});
  if (!run) return ErrorResult("FFMPEG_ENCODE_ERROR", run.error(), kRemove);
  return SuccessResult(WithWarning({{"status", "ok"}, {"output", output}}, DamageWarning(*run)));
}

}  // namespace

const ToolDef kGenerateSubtitles = {
    {kGenerate,
     "Auto-generate subtitles for a video. First tries downloading existing subtitles from the source URL "
     "(YouTube, TikTok, etc.) via yt-dlp \u2014 no extra software needed. Falls back to local Whisper if "
     "installed. Supports Vietnamese, English, and 50+ languages.",
     {{"input", ParamKind::kString, "Path to input video file", true},
      {"url", ParamKind::kString,
       "Original video URL \u2014 if provided, will try to download existing subtitles from the platform first "
       "(fastest method, no Whisper needed)"},
      {"language", ParamKind::kString, "Language code: vi, en, auto, or any ISO 639-1 code (default: vi)"},
      {"model", ParamKind::kString,
       "Whisper model: tiny, base, small, medium, large (only used if Whisper fallback is needed)"},
      {"burn_in", ParamKind::kBoolean, "true = bake subtitles into video, false = save as .srt only (default: false)"}}},
    GenerateSubtitles};

const ToolDef kAddSubtitleFile = {
    {kAdd,
     "Add an existing .srt or .ass subtitle file to a video. Can burn in (hardcode) or soft-attach.",
     {{"video", ParamKind::kString, "Path to input video file", true},
      {"srt", ParamKind::kString,
       "Path to .srt or .ass subtitle file (an .ass keeps its own styles unless style is given)", true},
      {"burn_in", ParamKind::kBoolean,
       "true = hardcode into video, false = soft-attach as subtitle track (default: true)"},
      {"style", ParamKind::kObject, "Subtitle style options: font, size, color, outline, position"}}},
    AddSubtitleFile};

const ToolDef kRemoveSubtitles = {{kRemove,
                                   "Remove all subtitle tracks from a video file.",
                                   {{"input", ParamKind::kString, "Path to input video file", true},
                                    {"output", ParamKind::kString, "Output filename (optional)"}}},
                                  RemoveSubtitles};

}  // namespace rw
