#pragma once
// The option choice of export_video, kept apart from the handler so that it
// can be checked on its own.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rw {

// The "discord" preset's whole file, as ffmpeg's "-fs 8M" reads it (SI
// megabytes), its sound bitrate and the video bitrates it allows.
constexpr int64_t kDiscordLimitBytes = 8'000'000;
constexpr int64_t kDiscordAudioKbps = 96;
constexpr int64_t kDiscordMaxVideoKbps = 1000;
constexpr int64_t kDiscordMinVideoKbps = 100;

// The video bitrate (kb/s) that fits `seconds` of video and its 96k sound
// into 8 MB with 5% left for the container, at most 1000. Unknown or zero
// durations get the most. Below kDiscordMinVideoKbps the video does not fit.
int64_t DiscordVideoKbps(double seconds);

// ffmpeg's arguments for a final encode, without "-y": "-i", `input`, the
// options of `preset` (matched exactly), or, when the preset is empty or
// unknown, those of `quality` ("high", "medium", "small", anything else a
// plain medium encode), and `output` last. Every picture and sound track is
// kept, and the subtitle tracks where `output`'s container holds them;
// "gif" keeps the picture alone, "audio_only" the sound (its first track in
// a container of one). `format` only matters to "audio_only" ("mp3" picks
// libmp3lame, anything else aac), `seconds` (the input's duration) only to
// "discord", whose video bitrate cap is DiscordVideoKbps(seconds). Pure.
std::vector<std::string> buildExportArgs(const std::string& input, const std::string& output,
                                         const std::string& format, const std::string& preset,
                                         const std::string& quality, double seconds);

// The encoder options of a platform preset for an encode that frames the
// picture itself (render_edit): the picture and sound codecs and rates of
// `name` (youtube, tiktok, twitter, web or discord, whose video rate
// follows `seconds`), the short side it is made for, and whether it is
// made for a social platform (levelled louder). Nothing for another name.
struct PresetEncoding {
  std::vector<std::string> video, audio;
  int short_side = 1080;
  bool social = true;
};
std::optional<PresetEncoding> PlatformPreset(const std::string& name, double seconds);

// The names PlatformPreset knows, for messages.
inline constexpr const char* kPlatformPresetNames = "youtube, tiktok, twitter, web or discord";

}  // namespace rw
