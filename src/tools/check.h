#pragma once
// `reelwright --check`: the external programs the configuration names.
#include "config/config.h"
#include "media/program_check.h"

namespace rw {

// ffmpeg and ffprobe (both required), yt-dlp and whisper, in that order,
// then the speech engine the settings come to and its model.
// whisper has no version option: only its path is reported.
ProgramReport CheckConfiguredPrograms(const Config& config);

}  // namespace rw
