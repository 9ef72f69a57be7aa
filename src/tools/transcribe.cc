// transcribe: what is said in a local video or audio file, with the time of
// every word, from the platform's captions when the URL is given, else from
// the local speech engine; written as <name>.words.json with .srt and .vtt
// beside it.
#include <cctype>
#include <cmath>
#include <optional>

#include "base/fs.h"
#include "base/paths.h"
#include "base/scratch_dir.h"
#include "base/strings.h"
#include "base/timestamps.h"
#include "media/caption_words.h"
#include "media/output_name.h"
#include "media/transcript.h"
#include "media/transcript_cues.h"
#include "tools/common.h"
#include "tools/tools.h"

namespace rw {

namespace {

constexpr char kName[] = "transcribe";
// The transcript's text in the answer; the files hold all of it.
constexpr size_t kMaxAnswerChars = 4000;

// A time argument: seconds as a number, or a timestamp ("1:05", "00:01:05.5").
// Nothing when absent; an error message when it is neither.
std::optional<double> TimeArg(const Json& args, const char* key, std::string* error) {
  const Json* value = GetArg(args, key);
  if (!value || value->is_null()) return std::nullopt;
  if (value->is_string() && value->get_ref<const std::string&>().empty()) return std::nullopt;
  if (value->is_number()) {
    double seconds = value->get<double>();
    if (std::isfinite(seconds) && seconds >= 0) return seconds;
  } else if (value->is_string()) {
    if (auto ts = ParseTimestamp(value->get<std::string>())) {
      if (auto seconds = TimestampToSeconds(*ts)) return *seconds;
    }
  }
  *error = std::string(key) + " must be seconds or a timestamp (MM:SS or HH:MM:SS)";
  return std::nullopt;
}

// The first `limit` characters (code points) of `text`.
std::string FirstChars(const std::string& text, size_t limit, bool* cut) {
  size_t chars = 0, at = 0;
  while (at < text.size() && chars < limit) {
    uint32_t rune;
    at += DecodeRune(text, at, &rune);
    ++chars;
  }
  *cut = at < text.size();
  return text.substr(0, at);
}

std::string WholeText(const Transcript& transcript) {
  std::string text;
  for (const TranscriptSegment& segment : transcript.segments) {
    if (segment.text.empty()) continue;
    if (!text.empty()) text += ' ';
    text += segment.text;
  }
  return text;
}

// The words of `transcript` said within [from, to) (a word belongs where its
// middle lies), the segments left without words dropped.
Transcript WithinRange(Transcript transcript, double from, std::optional<double> to) {
  std::vector<TranscriptSegment> kept;
  for (TranscriptSegment& segment : transcript.segments) {
    std::vector<TranscriptWord> words;
    for (TranscriptWord& word : segment.words) {
      double middle = (word.start + word.end) / 2;
      if (middle >= from && (!to || middle < *to)) words.push_back(std::move(word));
    }
    if (words.empty()) continue;
    bool whole = words.size() == segment.words.size();
    segment.words = std::move(words);
    segment.start = segment.words.front().start;
    segment.end = segment.words.back().end;
    if (!whole) segment.text.clear();  // made again from its words
    kept.push_back(std::move(segment));
  }
  transcript.segments = std::move(kept);
  return transcript;
}

// The base every file is named from: `output` (a relative one in the output
// folder) without ".words.json" or another extension, else the input's name.
std::string OutputBase(const Config& config, const Json& args, const std::string& input) {
  std::string output = GetStringArg(args, "output");
  if (output.empty()) {
    std::string path = DefaultTranscriptPath(config.OutputDir, input);
    return path.substr(0, path.size() - std::string(".words.json").size());
  }
  std::string path = OutputPath(config, output);
  if (EndsWith(path, ".words.json")) return path.substr(0, path.size() - std::string(".words.json").size());
  // "talk.srt", "talk.mp4": an extension of letters (and digits after the
  // first) goes; "take.1" keeps its ".1".
  std::string ext = Extension(path);
  bool named = ext.size() >= 3 && ext.size() <= 5 && std::isalpha(static_cast<unsigned char>(ext[1]));
  for (size_t i = 1; named && i < ext.size(); ++i) named = std::isalnum(static_cast<unsigned char>(ext[i]));
  return named ? path.substr(0, path.size() - ext.size()) : path;
}

HandlerResult Transcribe(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", kName);
  if (auto missing = CheckInputExists(input, kName)) return *missing;
  std::string url = GetStringArg(call.args, "url");
  std::string language = std::string(TrimSpace(GetStringArg(call.args, "language")));
  std::string model = GetStringArg(call.args, "model");
  std::string bad_time;
  std::optional<double> start = TimeArg(call.args, "start", &bad_time);
  std::optional<double> end = TimeArg(call.args, "end", &bad_time);
  if (!bad_time.empty()) return ErrorResult("INVALID_INPUT", bad_time, kName);
  double from = start.value_or(0);
  if (end && *end <= from) return ErrorResult("INVALID_INPUT", "end must be after start", kName);

  std::string base = OutputBase(env.config, call.args, input);
  std::string words_path = base + ".words.json", srt_path = base + ".srt", vtt_path = base + ".vtt";
  for (const std::string& path : {words_path, srt_path, vtt_path})
    if (auto clash = CheckOutputNotInput(path, {input}, kName)) return *clash;

  Expected<ScratchDir> scratch = ScratchDir::Create(env.config.TempDir);
  if (!scratch) return ErrorResult("FFMPEG_ENCODE_ERROR", "Failed to prepare the audio: " + scratch.error(), kName);
  auto duration = env.ffmpeg.GetDuration(call.ctx, input);

  // The platform's captions first; a platform that has none for the
  // language (or cannot be reached) leads to the local engine.
  std::optional<Transcript> transcript;
  if (!url.empty()) {
    std::string work = scratch->File("captions");
    (void)MkdirAll(work, 0755);
    std::string platform_language = language.empty() || AsciiLower(language) == "auto" ? "en" : language;
    if (auto fetched = env.ytdlp.DownloadCaptions(call.ctx, url, platform_language, work)) {
      if (auto text = ReadFile(*fetched)) {
        Transcript captions = WithinRange(TranscriptFromCaptions(*text, platform_language), from, end);
        if (CountWords(captions) > 0) transcript = std::move(captions);
      }
    }
  }

  if (!transcript) {
    if (ProgressMeter* meter = call.ctx.meter()) {
      if (end || start)
        meter->ExpectTotal(2 * (end.value_or(duration.value_or(from)) - from));
      else
        meter->ExpectInputTimes(2);
    }
    std::string audio = scratch->File("speech.wav");
    std::vector<std::string> args;
    if (start) args.insert(args.end(), {"-ss", FormatTimestamp(from)});
    if (end) args.insert(args.end(), {"-t", FormatTimestamp(*end - from)});
    args.insert(args.end(),
                {"-i", input, "-map", "0:a:0", "-vn", "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", audio});
    if (auto extracted = env.ffmpeg.RunOverwrite(call.ctx, args); !extracted)
      return ErrorResult("FFMPEG_ENCODE_ERROR", "Failed to extract audio: " + extracted.error(), kName);
    WhisperFault fault = WhisperFault::kNone;
    auto spoken = env.whisper.Transcribe(call.ctx, audio, scratch->path(), language, model, &fault);
    if (!spoken) {
      switch (fault) {
        case WhisperFault::kNoEngine:
          return ErrorResult("BINARY_NOT_FOUND", spoken.error(), kName);
        case WhisperFault::kSetting:
        case WhisperFault::kModelName:
          return ErrorResult("INVALID_INPUT", spoken.error(), kName);
        default:
          return ErrorResult("FFMPEG_ENCODE_ERROR", "Transcription failed: " + spoken.error(), kName);
      }
    }
    // Times in the files are the input's own.
    for (TranscriptSegment& segment : spoken->segments) {
      segment.start += from;
      segment.end += from;
      for (TranscriptWord& word : segment.words) {
        word.start += from;
        word.end += from;
      }
    }
    transcript = std::move(*spoken);
  }
  if (duration) transcript->duration = *duration;
  // Settled as every reader of the file will read it (segment texts made
  // from their words where a range cut them).
  auto settled = ParseTranscript(RenderTranscript(*transcript), words_path);
  if (!settled) return ErrorResult("FFMPEG_ENCODE_ERROR", "Transcription failed: " + settled.error(), kName);

  for (const auto& [path, text] :
       {std::pair{words_path, RenderTranscript(*settled)}, std::pair{srt_path, TranscriptSrt(*settled)},
        std::pair{vtt_path, TranscriptVtt(*settled)}})
    if (auto saved = WriteFinished(path, text); !saved)
      return ErrorResult("FFMPEG_ENCODE_ERROR", "Failed to save the transcript: " + saved.error(), kName);

  bool truncated = false;
  std::string text = FirstChars(WholeText(*settled), kMaxAnswerChars, &truncated);
  return SuccessResult({{"status", "ok"},
                        {"output", words_path},
                        {"srt", srt_path},
                        {"vtt", vtt_path},
                        {"language", settled->language},
                        {"engine", settled->engine},
                        {"source", settled->source},
                        {"words", CountWords(*settled)},
                        {"segments", settled->segments.size()},
                        {"duration", std::round(settled->duration * 1000) / 1000},
                        {"text", text},
                        {"truncated", truncated}});
}

}  // namespace

const ToolDef kTranscribe = {
    {kName,
     "Transcribe what is said in a local video or audio file, with the time of every word (platform captions "
     "first when its URL is given, else the local speech engine). Writes <name>.words.json with .srt and .vtt "
     "beside it; the times are accepted as they are by the cutting tools.",
     {{"input", ParamKind::kString, "Path to the video or audio file", true},
      {"url", ParamKind::kString,
       "The video's page on its platform: its captions are used first when they have the language"},
      {"language", ParamKind::kString,
       "Language code (en, vi, ja ...). Default: the engine detects it; a platform needs one (default en)"},
      {"model", ParamKind::kString,
       "Speech model: a name (tiny, base, small, medium, large) for the whisper programs, the path of a ggml .bin "
       "file for whisper.cpp and ffmpeg's whisper filter (default: the whisper_model setting)"},
      {"start", ParamKind::kString, "Transcribe from this time (seconds or MM:SS / HH:MM:SS); times stay the input's"},
      {"end", ParamKind::kString, "Transcribe up to this time (seconds or MM:SS / HH:MM:SS)"},
      {"output", ParamKind::kString,
       "Base name of the files written (default: the input's name in the output folder)"}}},
    Transcribe};

}  // namespace rw
