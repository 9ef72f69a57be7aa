#pragma once
// What the joins share with the cuts: a clip's streams as ffprobe reads
// them, and the join by stream copy through a concat list.
#include <optional>
#include <string>
#include <vector>

#include "tools/tool_env.h"

namespace rw {

// What matters for joining a clip by stream copy, read with ffprobe.
struct ClipFormat {
  std::string path;
  double duration = 0;
  bool video = false, audio = false, subtitle = false;  // video: a picture that is not a cover
  std::string video_codec, pixel_format, frame_rate;
  int width = 0, height = 0;  // as shown (a quarter-turned picture is swapped)
  std::string audio_codec, layout;  // of the first sound track
  int sample_rate = 0, channels = 0;
  int audio_tracks = 0;
  std::vector<std::string> track_layouts;  // of every sound track, as aformat names them
  std::vector<int> covers;                 // the indexes of its cover pictures among all its streams

  // A stream copy lays the clips' streams side by side by their indexes, so
  // covers at other places would put one clip's sound where another has
  // its cover.
  bool SameAs(const ClipFormat& o) const {
    return video == o.video && audio == o.audio && subtitle == o.subtitle && audio_tracks == o.audio_tracks &&
           covers == o.covers &&
           (!video || (video_codec == o.video_codec && pixel_format == o.pixel_format && frame_rate == o.frame_rate &&
                       width == o.width && height == o.height)) &&
           (!audio || (audio_codec == o.audio_codec && sample_rate == o.sample_rate && channels == o.channels));
  }
};

// The clip's format; nothing when ffprobe cannot read it (the join is then
// left to the stream copy, and ffmpeg reports what it cannot join).
std::optional<ClipFormat> ProbeClip(const ToolCall& call, ToolEnv& env, const std::string& path);

// "INVALID_INPUT" for a path that a concat list cannot hold (a list line
// cannot hold a line feed, so neither can a listed path).
std::optional<ToolResult> CheckListable(const std::string& path, const char* tool);

// Where the cover of a join comes from: the file whose cover pictures the
// output carries (none: no cover), and the indexes of the cover pictures
// in the clips, which the list's reader takes for plain pictures and the
// join leaves out.
struct JoinCover {
  std::string source;
  std::vector<int> in_clips;
};

// Writes `clips` into the list file `list` and joins them into `output` by
// stream copy, with `cover` where the output's container holds one; the
// error result of `tool` when that fails.
std::optional<ToolResult> ConcatCopy(const ToolCall& call, ToolEnv& env, const std::string& list,
                                     const std::vector<std::string>& clips, const std::string& output,
                                     const char* tool, const JoinCover& cover = {});

}  // namespace rw
