#pragma once
// The local speech engines as one typed runner: a 16 kHz mono WAV file in,
// a transcript with the time of every word out. Four engines are driven,
// each with the options it needs for word times and progress:
//
//   openai  the whisper Python program: --word_timestamps True, JSON output
//   faster  programs that take the same arguments and write the same JSON
//           (whisper-ctranslate2)
//   cpp     whisper.cpp's command-line program (whisper-cli; older builds
//           name it main or whisper-cpp): a model file, full JSON output
//           with the time of every token, -pp progress
//   ffmpeg  ffmpeg's own whisper audio filter (ffmpeg 8 and later built with
//           whisper.cpp): a model file, one JSON line per segment
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/expected.h"
#include "media/transcript.h"

namespace rw {

enum class WhisperEngine { kAuto, kOpenai, kFaster, kCpp, kFfmpeg };

// What kind of failure a transcription met, so that a tool can answer with
// the right code.
enum class WhisperFault {
  kNone,
  kSetting,    // whisper_engine holds no engine's name
  kNoEngine,   // the engine's program is missing, or ffmpeg has no whisper filter
  kModelName,  // an engine that needs a model file was given a name
  kRun,        // the run failed, or left nothing usable
};

// "auto", "openai", "faster", "cpp", "ffmpeg" (ASCII case ignored,
// surrounding blanks too); nothing for any other text.
std::optional<WhisperEngine> ParseWhisperEngine(std::string_view text);
// The setting's own word for `engine` ("openai", ...).
const char* WhisperEngineName(WhisperEngine engine);

// The engine a program's file name shows ("whisper-ctranslate2" -> faster,
// "whisper-cli", "whisper-cpp", "main" -> cpp, "whisper" -> openai, with or
// without ".exe"); nothing when the name says nothing.
std::optional<WhisperEngine> EngineFromProgramName(std::string_view path);
// The engine a program's --help text shows: whisper.cpp's options (-ojf),
// the faster program's name or its ctranslate2 options, else openai.
WhisperEngine EngineFromHelp(std::string_view help);

// The prompt given to the engines that take one, so that they write the
// filler words ("um", "uh") they otherwise leave out.
inline constexpr char kFillerPrompt[] = "Umm, let me think like, hmm... Okay, here's what I'm, like, thinking.";

// Reading each engine's output into one transcript (engine named, source
// "speech"). Fails with the reason when the text is not that engine's
// output. The result is as ParseTranscript leaves a file: in order, cleaned.
// openai and faster: {"text", "segments": [{"start", "end", "text",
// "words": [{"word", "start", "end", "probability"}]}], "language"}.
Expected<Transcript> ParseWhisperJson(std::string_view text, WhisperEngine engine);
// cpp (-ojf): {"result": {"language"}, "transcription": [{"offsets":
// {"from", "to"}, "text", "tokens": [{"text", "offsets", "p"}]}]}, times in
// milliseconds; tokens glued into words at the blank that begins one, each
// token of a script without blanks a word of its own, special tokens
// ("[_BEG_]", "[_TT_42]") dropped.
Expected<Transcript> ParseWhisperCppJson(std::string_view text);
// ffmpeg (format=json): one {"start", "end", "text"} line per segment, times
// in milliseconds, the text written as it is (a quote in it is not escaped).
// The filter gives no word times: each segment's words are spread over it by
// their length and marked estimated.
Expected<Transcript> ParseFfmpegWhisperLines(std::string_view text);

class WhisperRunner {
 public:
  // `path`: a bare program name (searched on PATH) or a path; `model`: the
  // model used when a call names none; `engine`: the whisper_engine setting
  // as written; `ffmpeg`: the ffmpeg the ffmpeg engine runs. Held exactly as
  // given.
  WhisperRunner(std::string path, std::string model, std::string engine = "auto", std::string ffmpeg = "ffmpeg")
      : path_(std::move(path)), model_(std::move(model)), engine_(std::move(engine)), ffmpeg_(std::move(ffmpeg)) {}

  // True when the program the engine runs (ffmpeg for the ffmpeg engine)
  // resolves to an executable the way RunProcess resolves it. Starts nothing.
  bool IsAvailable() const;

  // The engine the setting names; for "auto" the one the program's name
  // shows, else the one its --help shows (a few seconds at most), else
  // openai. Failure: "whisper_engine must be one of auto, openai, faster,
  // cpp, ffmpeg (it is '<value>')".
  Expected<WhisperEngine> ResolveEngine(const Context& ctx) const;

  // Transcribes `audio` (16 kHz mono WAV) with scratch files in `work_dir`
  // (the caller's own directory). `language` empty or "auto": the engine
  // detects it; `model` empty: the configured one. The engines that take a
  // prompt get kFillerPrompt where the language is English or unknown.
  // Failure: "whisper error: <cause>\nstderr: <standard error>" for a run
  // that fails, "whisper error: <program> wrote no transcript ..." or
  // "whisper error: <program>'s output is not a transcript: ..." (with its
  // output) for one that ends well and leaves nothing usable, and for the
  // engines that need a model file and were given a name: "whisper.cpp
  // needs a model file: ...". `fault`, when given, says which kind.
  Expected<Transcript> Transcribe(const Context& ctx, const std::string& audio, const std::string& work_dir,
                                  const std::string& language, const std::string& model,
                                  WhisperFault* fault = nullptr) const;

  // Why no engine can run, naming the setting to change ("" when one can):
  // the program missing, or the configured ffmpeg without the whisper filter.
  std::string MissingEngine(const Context& ctx, WhisperEngine engine) const;

  // The program the engine runs: the whisper program, or ffmpeg.
  std::string Program(WhisperEngine engine) const { return engine == WhisperEngine::kFfmpeg ? ffmpeg_ : path_; }
  const std::string& path() const { return path_; }
  const std::string& model() const { return model_; }
  const std::string& engine() const { return engine_; }

 private:
  std::string path_;
  std::string model_;
  std::string engine_;
  std::string ffmpeg_;
};

// Where whisper writes the transcript of `audio_path` into `output_dir`:
// /w/take.1.wav -> <output_dir>/take.1.json, /w/audio -> <output_dir>/audio.json.
std::string TranscriptPath(const std::string& audio_path, const std::string& output_dir);

// True when `ffmpeg -filters` output lists the whisper audio filter.
bool FiltersListWhisper(std::string_view filters);

}  // namespace rw
