#include "media/whisper.h"

#include <vector>

#include "base/paths.h"
#include "process/subprocess.h"

namespace rw {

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

  ProcessResult run = RunProcess(ctx, ProcessRequest{path_, std::move(args)});
  if (!run.ok()) return Fail("whisper error: " + run.failure + "\nstderr: " + run.err);
  return TranscriptPath(audio_path, output_dir);
}

}  // namespace rw
