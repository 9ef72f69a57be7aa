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
    bool cover = IsCover(stream);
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

// ---------------------------------------------------------------------------
// overlay_video
//
// The overlay is scaled to a fraction of the main picture's width (its
// aspect kept, even sizes), placed in a corner or the centre, and shown
// from `start` to `end`: its own time is moved to begin at `start`, an
// image is repeated for the span, and a video that ends sooner leaves the
// main picture alone (eof_action=pass). The main video sets the length.

constexpr const char* kOverlayTool = "overlay_video";

struct Placement {
  const char* name;
  const char* x;  // overlay filter expressions of W, H (main), w, h (overlay) and the margin
  const char* y;
};
constexpr Placement kPlacements[] = {
    {"bottom_right", "W-w-%d", "H-h-%d"}, {"bottom_left", "%d", "H-h-%d"}, {"top_right", "W-w-%d", "%d"},
    {"top_left", "%d", "%d"},             {"center", "(W-w)/2", "(H-h)/2"},
};

const Placement* FindPlacement(const std::string& name) {
  for (const Placement& p : kPlacements)
    if (name == p.name) return &p;
  return nullptr;
}

// An expression of the placement with the margin in place of "%d".
std::string PlaceExpr(const char* expr, int margin) {
  std::string text = expr;
  size_t at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(margin));
  return text;
}

// A time argument in seconds: `fallback` when absent or empty.
tl::expected<std::optional<double>, ToolResult> TimeArg(const Json& args, const char* key, const char* tool) {
  std::string text = GetStringArg(args, key);
  if (const Json* given = GetArg(args, key); given && given->is_number()) text = Format("%.6f", given->get<double>());
  if (text.empty()) return std::optional<double>();
  auto parsed = ParseTimestamp(text);
  if (!parsed) return tl::unexpected(ErrorResult("INVALID_TIMESTAMP", std::string(key) + ": " + parsed.error(), tool));
  auto seconds = TimestampToSeconds(*parsed);
  if (!seconds) return tl::unexpected(ErrorResult("INVALID_TIMESTAMP", std::string(key) + ": " + seconds.error(), tool));
  return std::optional<double>(*seconds);
}

HandlerResult OverlayVideo(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  std::string overlay = GetStringArg(call.args, "overlay");
  if (input.empty() || overlay.empty())
    return ErrorResult("INVALID_INPUT", "input and overlay are required", kOverlayTool);
  std::string position = GetStringArg(call.args, "position");
  if (position.empty()) position = "bottom_right";
  const Placement* place = FindPlacement(position);
  if (!place)
    return ErrorResult("INVALID_INPUT",
                       "position must be one of bottom_right, bottom_left, top_right, top_left, center", kOverlayTool);
  auto size = NumberArg(call.args, "size", 0.3, "a fraction of the main width", kOverlayTool);
  if (!size) return size.error();
  if (!(*size >= 0.05 && *size <= 1))
    return ErrorResult("INVALID_INPUT", "size must be between 0.05 and 1 (a fraction of the main width)",
                       kOverlayTool);
  auto margin = NumberArg(call.args, "margin", 20, "pixels", kOverlayTool);
  if (!margin) return margin.error();
  if (!(*margin >= 0 && *margin <= 10000))
    return ErrorResult("INVALID_INPUT", "margin must be between 0 and 10000 pixels", kOverlayTool);
  std::string audio = GetStringArg(call.args, "audio");
  if (audio.empty()) audio = "main";
  if (audio != "main" && audio != "mix" && audio != "overlay")
    return ErrorResult("INVALID_INPUT", "audio must be one of main, mix, overlay", kOverlayTool);
  auto start_arg = TimeArg(call.args, "start", kOverlayTool);
  if (!start_arg) return start_arg.error();
  auto end_arg = TimeArg(call.args, "end", kOverlayTool);
  if (!end_arg) return end_arg.error();
  double start = start_arg->value_or(0);
  if (*end_arg && !(**end_arg > start))
    return ErrorResult("INVALID_TIMESTAMP",
                       "end " + FormatTimestamp(**end_arg) + " is not after start " + FormatTimestamp(start),
                       kOverlayTool);
  if (auto missing = CheckInputExists(input, kOverlayTool)) return *missing;
  if (auto missing = CheckInputExists(overlay, kOverlayTool)) return *missing;
  std::string output = ResolveOutput(env.config, call.args, input, "_overlay");
  if (auto clash = CheckOutputNotInput(output, {input, overlay}, kOverlayTool)) return *clash;

  auto main = ProbeSource(call, env, input);
  if (!main || !main->video)
    return ErrorResult("INVALID_INPUT", input + " has no video stream to put the overlay on", kOverlayTool);
  auto over = ProbeSource(call, env, overlay);
  if (!over || !over->video)
    return ErrorResult("INVALID_INPUT", "overlay " + overlay + " has no picture", kOverlayTool);
  double length = main->duration;
  if (length > 0 && start >= length)
    return ErrorResult("INVALID_TIMESTAMP",
                       "start " + FormatTimestamp(start) + " is past the end of the input (" +
                           FormatTimestamp(length) + ")",
                       kOverlayTool);
  // Shown to the end asked for, else to the main video's end or the
  // overlay video's, whichever comes first.
  double end = length > 0 ? length : start + std::max(over->duration, 1.0);
  if (*end_arg) end = **end_arg;
  if (!*end_arg && !over->still && over->duration > 0) end = std::min(end, start + over->duration);
  if (length > 0) end = std::min(end, length);
  double span = end - start;

  bool main_sound = main->audio_tracks > 0, overlay_sound = over->audio_tracks > 0;
  if (audio == "overlay" && !overlay_sound)
    return ErrorResult("INVALID_INPUT", "audio is overlay, but overlay " + overlay + " has no sound", kOverlayTool);

  int width = std::max(2, static_cast<int>(std::lround(main->width * *size / 2)) * 2);
  int pixels = static_cast<int>(std::lround(*margin));
  std::vector<std::string> args = {"-i", input};
  if (over->still) args.insert(args.end(), {"-loop", "1", "-t", Format("%.6f", span)});
  args.insert(args.end(), {"-i", overlay});
  std::string graph = Format(
      "[1:v:0]trim=duration=%.6f,scale=%d:-2,setpts=PTS-STARTPTS+%.6f/TB[ov];"
      "[0:v:0][ov]overlay=x=%s:y=%s:eof_action=pass:enable='between(t,%.6f,%.6f)',%s[vout]",
      span, width, start, PlaceExpr(place->x, pixels).c_str(), PlaceExpr(place->y, pixels).c_str(), start, end,
      kPlayablePicture);
  // The overlay's sound, from `start` for the span, as long as the main video.
  auto overlay_sound_chain = [&](const char* label) {
    auto delay = static_cast<long long>(std::llround(start * 1000));
    std::string chain = Format(";[1:a:0]atrim=duration=%.6f,asetpts=PTS-STARTPTS,adelay=delays=%lld:all=1", span,
                               delay);
    if (length > 0) chain += Format(",apad=whole_dur=%.6f,atrim=duration=%.6f", length, length);
    return chain + label;
  };
  Encoders encoders = EncodersFor(output);
  std::vector<std::string> maps;
  bool mixed = audio == "mix" && main_sound && overlay_sound;
  if (mixed) {
    graph += overlay_sound_chain("[ova]");
    graph += ";[0:a:0][ova]amix=inputs=2:duration=first:dropout_transition=0[aout]";
    maps = {"-map", "[vout]", "-map", "[aout]"};
  } else if (audio == "overlay" || (audio == "mix" && !main_sound && overlay_sound)) {
    graph += overlay_sound_chain("[aout]");
    maps = {"-map", "[vout]", "-map", "[aout]"};
  } else {
    maps = PictureMapArgs(call, env, "[vout]", input, output);
  }
  args.insert(args.end(), {"-filter_complex", graph});
  args.insert(args.end(), maps.begin(), maps.end());
  args.insert(args.end(), encoders.video.begin(), encoders.video.end());
  if (main_sound || overlay_sound) {
    args.insert(args.end(), encoders.audio.begin(), encoders.audio.end());
    if (encoders.sample_rate) args.insert(args.end(), {"-ar", std::to_string(encoders.sample_rate)});
  }
  args.insert(args.end(), encoders.container.begin(), encoders.container.end());
  args.push_back(output);

  auto run = env.ffmpeg.RunOverwrite(call.ctx, std::move(args));
  if (!run) return ErrorResult(kEncodeError, run.error(), kOverlayTool);
  return SuccessResult(WithWarning({{"status", "ok"},
                                    {"output", output},
                                    {"position", position},
                                    {"start", FormatTimestamp(start)},
                                    {"end", FormatTimestamp(end)},
                                    {"audio", mixed || audio != "mix" ? audio : std::string("main")}},
                                   ShortOrDamagedWarning(*run, 0)));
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

const ToolDef kOverlayVideo = {
    {kOverlayTool,
     "Put a second video or an image over a video (picture-in-picture), in a corner or the centre, for all or "
     "part of the time. The main video's length is kept.",
     {{"input", ParamKind::kString, "Path to the main video file", true},
      {"overlay", ParamKind::kString, "Path to the video or image shown over it", true},
      {"position", ParamKind::kString, "bottom_right (default), bottom_left, top_right, top_left or center", false},
      {"size", ParamKind::kNumber, "Overlay width as a fraction of the main width, 0.05 to 1 (default 0.3)", false},
      {"margin", ParamKind::kNumber, "Pixels between the overlay and the edges (default 20)", false},
      {"start", ParamKind::kString, "When the overlay appears (default 0, e.g. '0:05' or '00:00:05.500')", false},
      {"end", ParamKind::kString,
       "When it disappears (default: the main video's end or the overlay video's, whichever comes first)", false},
      {"audio", ParamKind::kString, "Sound: main (default), mix (main with the overlay's) or overlay", false},
      {"output", ParamKind::kString, "Output filename (optional: the input's name with _overlay)", false}}},
    OverlayVideo};

}  // namespace rw
