/*
 * Runs whisper on an audio file and returns where its SRT file belongs. Transcribe builds the
 * arguments and starts the program through RunProcess; when the context has a meter, standard
 * output goes to TranscriptProgress, which reports the end time of each transcript line as it is
 * completed. The returned path is worked out from the names alone by TranscriptPath.
 */
#include "media/whisper.h"

#include <optional>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "base/timestamps.h"
#include "process/subprocess.h"

namespace rw {

namespace {

// whisper prints each piece of the transcript as it goes,
// "[01:02.480 --> 01:05.000]  text": the end of the latest piece is how far
// into the audio it got.
class TranscriptProgress {
 public:
  explicit TranscriptProgress(ProgressMeter& meter) : meter_(meter) {}
  void Feed(std::string_view chunk) {
    for (char c : chunk) {
      if (c != '\n') {
        // The rest of an overlong line is dropped, but the times stand at its start and are still
        // found.
        if (line_.size() < 4096) line_ += c;
        continue;
      }
      size_t arrow = line_.find(" --> ");
      size_t close = line_.find(']');
      if (!line_.empty() && line_[0] == '[' && arrow != std::string::npos && close != std::string::npos && close > arrow) {
        // 5 is the length of " --> ". In "[01:02.480 --> 01:05.000]" the arrow is at 10 and the
        // bracket at 24, so the 24 - 10 - 5 = 9 characters from 15 on are read: "01:05.000".
        if (auto seconds = TimestampToSeconds(std::string_view(line_).substr(arrow + 5, close - arrow - 5)))
          meter_.RunReached(*seconds);
      }
      line_.clear();
    }
  }

 private:
  ProgressMeter& meter_;
  std::string line_;
};

}  // namespace

bool WhisperRunner::IsAvailable() const { return LookPath(path_).has_value(); }

std::string TranscriptPath(const std::string& audio_path, const std::string& output_dir) {
  std::string name = BaseName(audio_path);
  name.erase(name.size() - Extension(name).size());
  return JoinPath(output_dir, name + ".srt");
}

Expected<std::string> WhisperRunner::Transcribe(const Context& ctx, const std::string& audio_path,
                                                const std::string& output_dir, const std::string& language,
                                                const std::string& model) const {
  std::string used_model = model.empty() ? model_ : model;
  std::string used_language = language.empty() ? "auto" : language;
  std::vector<std::string> args = {"--model", used_model, "--output_format", "srt", "--output_dir", output_dir};
  if (used_language != "auto") args.insert(args.end(), {"--language", used_language});
  // Read by position: a name beginning with "-" must not pass for an option.
  args.push_back(PositionalPath(audio_path));

  ProcessRequest request{path_, std::move(args)};
  ProgressMeter* meter = ctx.meter();
  // Lives outside the `if` because the callback refers to it during RunProcess.
  std::optional<TranscriptProgress> progress;
  if (meter) {
    progress.emplace(*meter);
    request.on_stdout = [&progress](std::string_view chunk) { progress->Feed(chunk); };
    meter->RunStarted();
  }
  ProcessResult run = RunProcess(ctx, request);
  // Comes before the test for failure, so the meter is told of the end of a failed run too.
  if (meter) meter->RunEnded();
  if (!run.ok()) return Fail("whisper error: " + run.failure + "\nstderr: " + run.err);
  return TranscriptPath(audio_path, output_dir);
}

}  // namespace rw
