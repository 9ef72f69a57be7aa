#include "tools/check.h"

#include "base/context.h"
#include "base/fs.h"
#include "media/whisper.h"

namespace rw {

namespace {

// "engine   cpp (whisper_engine auto), model /m/ggml-base.bin": the speech
// engine the settings come to and the model it is given.
std::string EngineLine(const Config& config) {
  WhisperRunner whisper(config.WhisperPath, config.WhisperModel, config.WhisperEngine, config.FfmpegPath);
  std::string line = "engine   ";
  auto setting = ParseWhisperEngine(config.WhisperEngine);
  if (!setting) return line + "none: whisper_engine must be one of auto, openai, faster, cpp, ffmpeg (it is '" +
                        config.WhisperEngine + "')\n";
  WhisperEngine engine = *setting;
  if (engine == WhisperEngine::kAuto) {
    if (whisper.IsAvailable()) {
      Context ctx;
      engine = whisper.ResolveEngine(ctx).value_or(WhisperEngine::kOpenai);
    } else {
      engine = EngineFromProgramName(config.WhisperPath).value_or(WhisperEngine::kOpenai);
    }
  }
  line += std::string(WhisperEngineName(engine)) + " (whisper_engine " + config.WhisperEngine + "), model " +
          config.WhisperModel;
  if ((engine == WhisperEngine::kCpp || engine == WhisperEngine::kFfmpeg) && !IsRegularFile(config.WhisperModel))
    line += " (not a file: this engine needs the path of a ggml model file)";
  return line + "\n";
}

}  // namespace

ProgramReport CheckConfiguredPrograms(const Config& config) {
  ProgramReport report = CheckPrograms({
      {"ffmpeg", config.FfmpegPath, {"-version"}, true},
      {"ffprobe", config.FfprobePath, {"-version"}, true},
      {"yt-dlp", config.YtdlpPath, {"--version"}, false},
      {"whisper", config.WhisperPath, {}, false},
  });
  report.text += EngineLine(config);
  return report;
}

}  // namespace rw
