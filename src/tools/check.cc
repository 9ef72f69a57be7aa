#include "tools/check.h"

namespace rw {

ProgramReport CheckConfiguredPrograms(const Config& config) {
  return CheckPrograms({
      {"ffmpeg", config.FfmpegPath, {"-version"}, true},
      {"ffprobe", config.FfprobePath, {"-version"}, true},
      {"yt-dlp", config.YtdlpPath, {"--version"}, false},
      {"whisper", config.WhisperPath, {}, false},
  });
}

}  // namespace rw
