/*
 * Turns file extensions into ffmpeg `-map` and codec arguments, running and opening nothing
 * itself. CarriageOfSubtitles makes the subtitle choice that SubtitleArgs spells out for encodes
 * and CopyMaps applies to copies, while SongFile steers both CopyMaps and CopyCover, so a song's
 * covers are left out of the first and added by the second.
 */
#include "tools/tracks.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "base/paths.h"
#include "base/strings.h"

namespace rw {

SubtitleCarriage CarriageOfSubtitles(const std::string& input, const std::string& output, bool may_convert) {
  if (AsciiLower(Extension(input)) == AsciiLower(Extension(output))) return SubtitleCarriage::kAsTheyAre;
  if (!ExtensionIn(output, {".mkv"})) return SubtitleCarriage::kNone;
  if (ExtensionIn(input, {".mkv", ".mka", ".webm"})) return SubtitleCarriage::kAsTheyAre;
  return may_convert ? SubtitleCarriage::kConverted : SubtitleCarriage::kNone;
}

std::vector<std::string> SubtitleArgs(SubtitleCarriage carriage, const Json& streams) {
  if (carriage == SubtitleCarriage::kNone) return {};
  std::vector<std::string> args = {"-map", "0:s?", "-c:s", "copy"};
  if (carriage != SubtitleCarriage::kConverted || !streams.is_array()) return args;
  int index = 0;  // among the subtitle tracks, as "-c:s:N" counts them
  for (const Json& stream : streams) {
    // Other streams must not advance `index`: video, mov_text, audio, subrip, mov_text gives srt
    // for 0 and 2.
    if (!stream.is_object() || stream.value("codec_type", Json()) != "subtitle") continue;
    if (stream.value("codec_name", Json()) == "mov_text") args.insert(args.end(), {"-c:s:" + std::to_string(index), "srt"});
    ++index;
  }
  return args;
}

std::vector<std::string> CopyMaps(const std::string& input, const std::string& output) {
  // Into a sound file a cover goes as a cover only (see CopyCover); a
  // video's pictures go as they are.
  std::vector<std::string> maps = {"-map", SongFile(output) ? "0:V?" : "0:v?", "-map", "0:a?"};
  // A copy cannot convert, so MP4 into MKV gets no subtitle map.
  if (CarriageOfSubtitles(input, output, false) == SubtitleCarriage::kAsTheyAre)
    maps.insert(maps.end(), {"-map", "0:s?"});
  return maps;
}

bool SongFile(const std::string& path) { return ExtensionIn(path, {".mp3", ".m4a"}); }

bool CarriesCover(const std::string& output) {
  return ExtensionIn(output, {".mp3", ".m4a", ".mp4", ".m4v", ".mov"});
}

CoverCopy CopyCover(const std::string& source, int index, const std::string& output) {
  if (!SongFile(output)) return {};
  std::string n = std::to_string(index);
  // Order matters: a negative map only removes streams mapped before it, here leaving the covers.
  return {{"-i", source}, {"-map", n + ":v?", "-map", "-" + n + ":V?"}};
}

}  // namespace rw
