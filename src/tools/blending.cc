// Pictures over pictures: crossfade_clips joins clips with a transition
// between each, overlay_video puts a second video or an image over a video.
// Both re-encode in one ffmpeg run through one filter graph, whose text is
// made from fixed names and formatted numbers only.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/numbers.h"
#include "base/paths.h"
#include "base/strings.h"
#include "base/timestamps.h"
#include "tools/common.h"
#include "tools/tools.h"

namespace rw {

namespace {

constexpr const char* kEncodeError = "FFMPEG_ENCODE_ERROR";

double Millis(double seconds) { return std::round(seconds * 1000) / 1000; }

int IntField(const Json& object, const char* key) {
  const Json* value = GetArg(object, key);
  if (!value) return 0;
  if (value->is_number()) return static_cast<int>(value->get<double>());
  if (value->is_string()) return static_cast<int>(ScanFloatPrefix(value->get<std::string>()).value_or(0));
  return 0;
}

double SecondsField(const Json& object, const char* key) {
  return ScanFloatPrefix(GetStringArg(object, key)).value_or(0);
}

// What the graphs need to know of an input, read with ffprobe.
struct Source {
  std::string path;
  double duration = 0;  // of the picture when it tells, else of the file
  bool video = false;
  bool still = false;  // a single picture (PNG, JPEG...)
  int width = 0, height = 0;  // as shown (a quarter-turned picture is swapped)
  std::string frame_rate;
  int audio_tracks = 0;
  int sample_rate = 0;
  std::vector<std::string> layouts;  // of every sound track, as aformat names them
};

// A channel layout as aformat reads it: ffprobe's name, or one made from
// the channel count.
std::string ChannelLayout(const std::string& layout, int channels) {
  if (!layout.empty()) return layout;
  if (channels == 1) return "mono";
  if (channels == 2) return "stereo";
  return std::to_string(std::max(channels, 1)) + "c";
}

bool QuarterTurned(const Json& stream) {
  int rotate = IntField(GetArg(stream, "tags") ? *GetArg(stream, "tags") : Json::object(), "rotate");
  if (const Json* side = GetArg(stream, "side_data_list"); side && side->is_array())
    for (const Json& data : *side)
      if (GetArg(data, "rotation")) rotate = IntField(data, "rotation");
  return std::abs(rotate) % 180 == 90;
}

// Nothing when ffprobe cannot read the file.
std::optional<Source> ProbeSource(const ToolCall& call, ToolEnv& env, const std::string& path) {
  auto probe = env.ffmpeg.ProbeJSON(call.ctx, path);
  if (!probe) return std::nullopt;
  Source source;
  source.path = path;
  std::string format_name;
  if (const Json* format = GetArg(*probe, "format")) {
    source.duration = SecondsField(*format, "duration");
    format_name = GetStringArg(*format, "format_name");
  }
  const Json* streams = GetArg(*probe, "streams");
  if (!streams || !streams->is_array()) return source;
  for (const Json& stream : *streams) {
    std::string type = GetStringArg(stream, "codec_type");
    const Json* disposition = GetArg(stream, "disposition");
    bool cover = disposition && IntField(*disposition, "attached_pic") != 0;
    if (type == "video" && !cover && !source.video) {
      source.video = true;
      source.width = IntField(stream, "width");
      source.height = IntField(stream, "height");
      if (QuarterTurned(stream)) std::swap(source.width, source.height);
      source.frame_rate = GetStringArg(stream, "avg_frame_rate");
      if (source.frame_rate.empty() || source.frame_rate.starts_with("0/"))
        source.frame_rate = GetStringArg(stream, "r_frame_rate");
      if (double picture = SecondsField(stream, "duration"); picture > 0) source.duration = picture;
      // Image files come through ffmpeg's image demuxers ("png_pipe",
      // "image2"), as one frame.
      source.still = format_name.find("image2") != std::string::npos || format_name.ends_with("_pipe");
    } else if (type == "audio") {
      source.layouts.push_back(ChannelLayout(GetStringArg(stream, "channel_layout"), IntField(stream, "channels")));
      if (source.audio_tracks++ == 0) source.sample_rate = IntField(stream, "sample_rate");
    }
  }
  if (source.frame_rate.empty() || source.frame_rate.starts_with("0/")) source.frame_rate = "25";
  return source;
}

// The paths of a required array argument of at least `least` strings.
tl::expected<std::vector<std::string>, ToolResult> PathArray(const Json& args, const char* key, size_t least,
                                                             const char* tool) {
  const Json* list = GetArg(args, key);
  if (!list || !list->is_array() || list->size() < least)
    return tl::unexpected(ErrorResult(
        "INVALID_INPUT", Format("%s must be an array of at least %zu file paths", key, least), tool));
  std::vector<std::string> paths;
  for (size_t i = 0; i < list->size(); ++i) {
    const Json& element = (*list)[i];
    if (!element.is_string() || element.get<std::string>().empty())
      return tl::unexpected(ErrorResult("INVALID_INPUT", Format("%s[%zu] must be a file path", key, i), tool));
    paths.push_back(element.get<std::string>());
  }
  return paths;
}

// A number argument: its default when absent, an error naming it when it
// is there but no number.
tl::expected<double, ToolResult> NumberArg(const Json& args, const char* key, double default_val, const char* what,
                                           const char* tool) {
  const Json* value = GetArg(args, key);
  if (!value || value->is_null()) return default_val;
  if (!value->is_number())
    return tl::unexpected(ErrorResult("INVALID_INPUT", Format("%s must be a number (%s)", key, what), tool));
  return value->get<double>();
}

// ---------------------------------------------------------------------------
// crossfade_clips
//
// Every clip is brought to the first clip's picture size (scaled to fit,
// padded, square pixels), frame rate and pixel format, and its sound to one
// sample rate and channel layout; a clip without sound gets silence of its
// length. Each clip's picture and sound are cut to the same length, so the
// sound's crossfades fall where the picture's transitions do: transition k
// starts at the joined length so far less its duration.

constexpr const char* kCrossfadeTool = "crossfade_clips";

// The transitions offered: names of ffmpeg's transition filter, checked
// here so no other text reaches the graph.
constexpr const char* kTransitions[] = {
    "fade",       "wipeleft",   "wiperight",  "wipeup",      "wipedown",    "slideleft",  "slideright",
    "slideup",    "slidedown",  "circlecrop", "rectcrop",    "distance",    "fadeblack",  "fadewhite",
    "radial",     "smoothleft", "smoothright", "smoothup",   "smoothdown",  "circleopen", "circleclose",
    "vertopen",   "vertclose",  "horzopen",   "horzclose",   "dissolve",    "pixelize",   "diagtl",
    "diagtr",     "diagbl",     "diagbr",     "hlslice",     "hrslice",     "vuslice",    "vdslice",
    "hblur",      "fadegrays",  "wipetl",     "wipetr",      "wipebl",      "wipebr",     "squeezeh",
    "squeezev",
};

bool KnownTransition(const std::string& name) {
  return std::any_of(std::begin(kTransitions), std::end(kTransitions), [&](const char* t) { return name == t; });
}

// ffmpeg's transition filter takes at most a minute.
constexpr double kMaxTransition = 60;

HandlerResult CrossfadeClips(const ToolCall& call, ToolEnv& env) {
  auto paths = PathArray(call.args, "inputs", 2, kCrossfadeTool);
  if (!paths) return paths.error();
  std::string transition = GetStringArg(call.args, "transition");
  if (const Json* given = GetArg(call.args, "transition"); given && !given->is_null() && !given->is_string())
    return ErrorResult("INVALID_INPUT", "transition must be a transition's name, e.g. fade", kCrossfadeTool);
  if (transition.empty()) transition = "fade";
  if (!KnownTransition(transition))
    return ErrorResult("INVALID_INPUT",
                       "unknown transition '" + transition +
                           "': use one of fade, dissolve, wipeleft, wiperight, slideup, slideleft, circleopen, "
                           "fadeblack, radial, pixelize (and the other names of ffmpeg's xfade filter)",
                       kCrossfadeTool);
  auto length = NumberArg(call.args, "duration", 0.5, "seconds", kCrossfadeTool);
  if (!length) return length.error();
  double fade = *length;
  if (!(fade > 0) || fade > kMaxTransition)
    return ErrorResult("INVALID_INPUT", Format("duration must be more than 0 and at most %g seconds", kMaxTransition),
                       kCrossfadeTool);
  for (const std::string& path : *paths)
    if (auto missing = CheckInputExists(path, kCrossfadeTool)) return *missing;
  std::string output = ResolveOutput(env.config, call.args, paths->front(), "_crossfaded");
  if (auto clash = CheckOutputNotInput(output, *paths, kCrossfadeTool)) return *clash;

  std::vector<Source> clips;
  for (const std::string& path : *paths) {
    auto clip = ProbeSource(call, env, path);
    if (!clip)
      return ErrorResult("INVALID_INPUT", path + " cannot be read as a video (ffprobe does not know it)",
                         kCrossfadeTool);
    if (!clip->video || clip->still)
      return ErrorResult("INVALID_INPUT", path + " has no video stream: every clip needs a picture", kCrossfadeTool);
    if (!(clip->duration > fade))
      return ErrorResult("INVALID_INPUT",
                         Format("duration %g s must be shorter than every clip: %s lasts %.3f s", fade, path.c_str(),
                                clip->duration),
                         kCrossfadeTool);
    clips.push_back(std::move(*clip));
  }

  // Every sound track when the clips hold as many each, joined to its
  // namesakes; otherwise the first, and silence for a clip without sound.
  const Source& first = clips.front();
  const Source* sound = nullptr;
  int tracks = first.audio_tracks;
  for (const Source& clip : clips) {
    if (!sound && clip.audio_tracks > 0) sound = &clip;
    if (clip.audio_tracks != tracks) tracks = 1;
  }
  if (!sound) tracks = 0;
  Encoders encoders = EncodersFor(output);
  int rate = sound ? (encoders.sample_rate ? encoders.sample_rate : sound->sample_rate) : 0;
  int width = first.width / 2 * 2, height = first.height / 2 * 2;  // 4:2:0 needs even sizes

  std::vector<std::string> args;
  std::string graph;
  double total = 0;
  for (size_t i = 0; i < clips.size(); ++i) {
    const Source& clip = clips[i];
    args.insert(args.end(), {"-i", clip.path});
    // The transition filter blends up to and including the frame at its
    // end, so a picture that ends exactly there would bring the next clip
    // in a frame late: every clip but the last keeps one more frame (its
    // last, repeated), which the transition takes.
    graph += Format(
        "[%zu:v:0]setpts=PTS-STARTPTS,scale=%d:%d:force_original_aspect_ratio=decrease:force_divisible_by=2,"
        "pad=%d:%d:(ow-iw)/2:(oh-ih)/2,setsar=1,fps=%s,format=yuv420p,trim=duration=%.6f%s[v%zu];",
        i, width, height, width, height, first.frame_rate.c_str(), clip.duration,
        i + 1 < clips.size() ? ",tpad=stop_mode=clone:stop=1" : "", i);
    for (int t = 0; t < tracks; ++t) {
      // Each track keeps its own channels (a mono microphone beside stereo sound).
      std::string layout = sound->layouts[static_cast<size_t>(t)];
      if (clip.audio_tracks > t) {
        graph += Format(
            "[%zu:a:%d]asetpts=PTS-STARTPTS,aresample=%d,aformat=sample_fmts=fltp:channel_layouts=%s,"
            "atrim=duration=%.6f,apad=whole_dur=%.6f[a%zu_%d];",
            i, t, rate, layout.c_str(), clip.duration, clip.duration, i, t);
      } else {
        graph += Format("anullsrc=r=%d:cl=%s,atrim=duration=%.6f[a%zu_%d];", rate, layout.c_str(), clip.duration, i,
                        t);
      }
    }
    total += clip.duration;
  }
  // Transition k starts where the joined picture so far ends, less its length.
  std::string picture = "[v0]";
  double joined = clips.front().duration;
  for (size_t k = 1; k < clips.size(); ++k) {
    std::string next = Format("[x%zu]", k);
    graph += Format("%s[v%zu]xfade=transition=%s:duration=%.6f:offset=%.6f%s;", picture.c_str(), k,
                    transition.c_str(), fade, joined - fade, next.c_str());
    joined += clips[k].duration - fade;
    picture = next;
  }
  graph += picture + kPlayablePicture + "[vout]";
  for (int t = 0; t < tracks; ++t) {
    std::string heard = Format("[a0_%d]", t);
    for (size_t k = 1; k < clips.size(); ++k) {
      std::string next = Format("[y%zu_%d]", k, t);
      graph += Format(";%s[a%zu_%d]acrossfade=d=%.6f%s", heard.c_str(), k, t, fade, next.c_str());
      heard = next;
    }
    graph += Format(";%sanull[aout%d]", heard.c_str(), t);
  }
  args.insert(args.end(), {"-filter_complex", graph, "-map", "[vout]"});
  args.insert(args.end(), encoders.video.begin(), encoders.video.end());
  for (int t = 0; t < tracks; ++t) {
    args.insert(args.end(), {"-map", Format("[aout%d]", t)});
    // A filter's output has no tags: each track takes its language and title
    // from the clip that gave the sound.
    args.insert(args.end(),
                {Format("-map_metadata:s:a:%d", t), Format("%zu:s:a:%d", static_cast<size_t>(sound - clips.data()), t)});
  }
  if (tracks > 0) args.insert(args.end(), encoders.audio.begin(), encoders.audio.end());
  args.insert(args.end(), encoders.container.begin(), encoders.container.end());
  args.push_back(output);

  double expected = total - static_cast<double>(clips.size() - 1) * fade;
  ExpectSeconds(call, expected);
  auto run = env.ffmpeg.RunOverwrite(call.ctx, std::move(args));
  if (!run) return ErrorResult(kEncodeError, run.error(), kCrossfadeTool);
  return SuccessResult(WithWarning({{"status", "ok"},
                                    {"output", output},
                                    {"transition", transition},
                                    {"duration", Millis(expected)}},
                                   DamageWarning(*run)));
}

}  // namespace

const ToolDef kCrossfadeClips = {
    {kCrossfadeTool,
     "Join two or more clips with a transition between each (fade, dissolve, wipes, slides…). The clips take the "
     "first clip's size, frame rate and sound format, and the sound crossfades with the picture.",
     {{"inputs", ParamKind::kArray, "Array of at least 2 video file paths, joined in order", true},
      {"transition", ParamKind::kString,
       "Transition: fade (default), dissolve, wipeleft, wiperight, wipeup, wipedown, slideleft, slideright, "
       "slideup, slidedown, circleopen, circleclose, fadeblack, fadewhite, radial, pixelize and the other names "
       "of ffmpeg's xfade filter",
       false},
      {"duration", ParamKind::kNumber, "Length of each transition in seconds (default 0.5, shorter than every clip)",
       false},
      {"output", ParamKind::kString, "Output filename (optional: the first clip's name with _crossfaded)", false}}},
    CrossfadeClips};

}  // namespace rw
