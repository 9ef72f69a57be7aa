#pragma once
// The option choice of export_video, kept apart from the handler so that it
// can be checked on its own.
#include <string>
#include <vector>

namespace rw {

// ffmpeg's arguments for a final encode, without "-y": "-i", `input`, the
// options of `preset` (matched exactly), or, when the preset is empty or
// unknown, those of `quality` ("high", "medium", "small", anything else a
// plain medium encode), and `output` last. `format` only matters to the
// "audio_only" preset ("mp3" picks libmp3lame, anything else aac). Pure.
std::vector<std::string> buildExportArgs(const std::string& input, const std::string& output,
                                         const std::string& format, const std::string& preset,
                                         const std::string& quality);

}  // namespace rw
