#pragma once
// whisper, the local speech-to-text program, as a typed runner: one
// transcription of an audio file into an SRT file.
#include <string>

#include "base/context.h"
#include "base/expected.h"

namespace rw {

class WhisperRunner {
 public:
  // `path`: a bare program name (searched on PATH) or a path; `model`: the
  // model used when a call names none. Held exactly as given.
  WhisperRunner(std::string path, std::string model) : path_(std::move(path)), model_(std::move(model)) {}

  // True when the program resolves to an executable the way RunProcess
  // resolves it. Starts nothing.
  bool IsAvailable() const;

  // Runs: --model <model or the default> --output_format srt --output_dir
  // <output_dir> [--language <language>] <audio_path>, with no language
  // option when `language` is empty or exactly "auto". Returns output_dir
  // joined with the audio file's name without its extension plus ".srt"
  // (whisper's own naming; not checked here). Failure:
  // "whisper error: <cause>\nstderr: <whole standard error>".
  Expected<std::string> Transcribe(const Context& ctx, const std::string& audio_path,
                                   const std::string& output_dir, const std::string& language,
                                   const std::string& model) const;

  const std::string& path() const { return path_; }
  const std::string& model() const { return model_; }

 private:
  std::string path_;
  std::string model_;
};

// Where whisper writes the transcript of `audio_path` into `output_dir`:
// /w/take.1.wav -> <output_dir>/take.1.srt, /w/audio -> <output_dir>/audio.srt.
std::string TranscriptPath(const std::string& audio_path, const std::string& output_dir);

}  // namespace rw
