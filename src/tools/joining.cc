// Joins: merge_clips, add_intro_outro. Clips whose streams agree are joined
// by stream copy through the concat demuxer. Clips that differ (size, frame
// rate, codecs, sample rate, a clip without sound) are re-encoded through
// the concat filter into the format of the main clip: its picture size
// (others scaled to fit and padded, the aspect kept), its frame rate, its
// sample rate and channels; a clip without sound gets silence of its own
// length.
//
// The concat list lives in a private directory made for the call inside
// Config.TempDir and removed with it when the call ends.
#include "tools/joining.h"

#include <algorithm>

#include "base/fs.h"
#include "base/numbers.h"
#include "base/paths.h"
#include "base/scratch_dir.h"
#include "base/strings.h"
#include "media/concat_list.h"
#include "tools/common.h"
#include "tools/tools.h"
#include "tools/tracks.h"

namespace rw {

namespace {
// Also the code for failures around the encode, such as a scratch directory that cannot be made or
// a list file that cannot be written.
constexpr const char* kEncodeError = "FFMPEG_ENCODE_ERROR";
}  // namespace

// An empty optional means the path is fine. Both handlers ask this for every clip before Join
// runs, because only Join finds out whether the list file will be needed.
std::optional<ToolResult> CheckListable(const std::string& path, const char* tool) {
  if (ConcatListSafe(path)) return std::nullopt;
  return ErrorResult("INVALID_INPUT",
                     "path holds a line feed, carriage return or NUL and cannot be joined: " + path, tool);
}

// The list is ffmpeg's input 0 and the cover's source, when there is one, input 1; the stream maps
// below rely on that order. An empty optional means success.
std::optional<ToolResult> ConcatCopy(const ToolCall& call, ToolEnv& env, const std::string& list,
                                     const std::vector<std::string>& clips, const std::string& output,
                                     const char* tool, const JoinCover& cover) {
  if (auto written = WriteConcatList(list, clips); !written) return ErrorResult(kEncodeError, written.error(), tool);
  // With "-safe 0" the concat demuxer accepts absolute paths and unusual characters in file names,
  // which it refuses by default.
  std::vector<std::string> args = {"-f", "concat", "-safe", "0", "-i", list};
  CoverCopy covers = cover.source.empty() ? CoverCopy{} : CopyCover(cover.source, 1, output);
  args.insert(args.end(), covers.input.begin(), covers.input.end());
  // The first clip stands for all of them when the streams to copy are chosen. The list can be
  // empty (merge_clips given an output but no string among its inputs), and front() must not be
  // called then.
  for (std::string& map : CopyMaps(clips.empty() ? output : clips.front(), output)) args.push_back(std::move(map));
  // A negative map takes a stream out of those mapped so far, so these must follow the maps above:
  // index 1 gives "-map -0:1". They name input 0 only, so the cover mapped next from input 1
  // stays.
  for (int index : cover.in_clips) args.insert(args.end(), {"-map", "-0:" + std::to_string(index)});
  args.insert(args.end(), covers.maps.begin(), covers.maps.end());
  args.insert(args.end(), {"-c", "copy", output});
  auto run = env.ffmpeg.RunOverwrite(call.ctx, std::move(args));
  if (!run) return ErrorResult(kEncodeError, run.error(), tool);
  return std::nullopt;
}

// Only a failed probe gives nothing. A probe without a stream array still gives a clip, with its
// path and duration and no streams.
std::optional<ClipFormat> ProbeClip(const ToolCall& call, ToolEnv& env, const std::string& path) {
  auto probe = env.ffmpeg.ProbeJSON(call.ctx, path);
  if (!probe) return std::nullopt;
  ClipFormat clip;
  clip.path = path;
  if (const Json* format = GetArg(*probe, "format"))
    clip.duration = ScanFloatPrefix(GetStringArg(*format, "duration")).value_or(0);
  const Json* streams = GetArg(*probe, "streams");
  if (!streams || !streams->is_array()) return clip;
  // The index counts streams of every type, because the covers are later left out by their
  // absolute stream number in the file.
  for (size_t index = 0; index < streams->size(); ++index) {
    const Json& stream = (*streams)[index];
    std::string type = GetStringArg(stream, "codec_type");
    bool cover = IsCover(stream);
    if (cover) clip.covers.push_back(static_cast<int>(index));
    // Only the first picture that is not a cover describes the clip. Further pictures and covers
    // match none of the branches below.
    if (type == "video" && !cover && !clip.video) {
      clip.video = true;
      clip.video_codec = GetStringArg(stream, "codec_name");
      clip.pixel_format = GetStringArg(stream, "pix_fmt");
      clip.frame_rate = GetStringArg(stream, "avg_frame_rate");
      // ffprobe writes "0/0" when it knows no average rate; the stream's r_frame_rate then stands
      // in.
      if (clip.frame_rate.empty() || clip.frame_rate.starts_with("0/")) clip.frame_rate = GetStringArg(stream, "r_frame_rate");
      clip.width = IntField(stream, "width");
      clip.height = IntField(stream, "height");
      // ffmpeg turns such a picture upright when it decodes it, so a stored 1920x1080 counts as
      // 1080x1920 here, the size the filters will see.
      if (QuarterTurned(stream)) std::swap(clip.width, clip.height);
    } else if (type == "audio") {
      int channels = IntField(stream, "channels");
      std::string layout = GetStringArg(stream, "channel_layout");
      // Stored before the check below skips later tracks, so track_layouts has exactly
      // audio_tracks entries.
      clip.track_layouts.push_back(ChannelLayout(layout, channels));
      // The count goes up for every track, but the test sees the old value: the first track sees 0
      // and fills in the fields below, the second sees 1 and is skipped.
      if (clip.audio_tracks++ > 0) continue;
      clip.audio = true;
      clip.audio_codec = GetStringArg(stream, "codec_name");
      clip.sample_rate = IntField(stream, "sample_rate");
      clip.channels = channels;
      clip.layout = layout;
    } else if (type == "subtitle") {
      clip.subtitle = true;
    }
  }
  return clip;
}

namespace {

// The ffmpeg arguments that re-encode `clips` into the format of
// clips[main]; or the error result for clips that cannot be joined.
tl::expected<std::vector<std::string>, ToolResult> ReencodeJoinArgs(const std::vector<ClipFormat>& clips, size_t main,
                                                                    const std::string& output, const char* tool) {
  bool any_video = false, any_audio = false;
  for (const ClipFormat& clip : clips) {
    any_video |= clip.video;
    any_audio |= clip.audio;
  }
  // The concat filter needs the same kinds of stream from every clip. Missing sound can be made up
  // with silence further down, but a missing picture is refused.
  if (any_video)
    for (const ClipFormat& clip : clips)
      if (!clip.video)
        return tl::unexpected(ErrorResult(
            "INVALID_INPUT", "cannot join " + clip.path + ", which has no picture, with clips that have one", tool));
  if (!any_video && !any_audio)
    return tl::unexpected(ErrorResult("INVALID_INPUT", "the clips hold neither picture nor sound", tool));

  const ClipFormat& picture = clips[main];
  // The main clip sets the sound format if it has sound, otherwise the first clip that does. The
  // pointer stays null when no clip has any, and the sound steps below are then skipped.
  const ClipFormat* sound = clips[main].audio ? &clips[main] : nullptr;
  for (const ClipFormat& clip : clips)
    if (!sound && clip.audio) sound = &clip;
  // Every sound track when the clips hold as many each (a microphone and
  // the desktop, two languages), each joined to its namesakes; otherwise
  // only the first, and silence for a clip without sound.
  int tracks = 1;
  if (sound) {
    // Counts of 2, 2, 2 keep two tracks; 2, 1, 2 fall back to one. A silent first clip starts this
    // at 0, but the clip that gave the sound then differs and sets it to 1. So more than one track
    // means that every clip has that many, and track_layouts[t] below stays in range.
    tracks = clips.front().audio_tracks;
    for (const ClipFormat& clip : clips)
      if (clip.audio_tracks != tracks) tracks = 1;
  }
  Encoders encoders = EncodersFor(output);
  // Integer division drops the odd pixel: 853 becomes 852.
  int width = picture.width / 2 * 2, height = picture.height / 2 * 2;  // 4:2:0 needs even sizes
  std::string layout = sound ? ChannelLayout(sound->layout, sound->channels) : "";
  // A rate set by the output's encoders wins over the clip's own. All clips get this one rate,
  // since their sound runs on in the same output track.
  int rate = sound ? (encoders.sample_rate ? encoders.sample_rate : sound->sample_rate) : 0;

  std::vector<std::string> args;
  std::string graph, inputs;
  for (size_t i = 0; i < clips.size(); ++i) {
    args.insert(args.end(), {"-i", clips[i].path});
    if (any_video) {
      // The concat filter wants equal size and pixel shape from all its pictures. For a main clip
      // of 1920x1080, a 640x480 clip is scaled by 2.25 to 1440x1080 and padded with (1920-1440)/2
      // = 240 pixels on the left and as many on the right.
      graph += Format(
          "[%zu:v:0]scale=%d:%d:force_original_aspect_ratio=decrease:force_divisible_by=2,"
          "pad=%d:%d:(ow-iw)/2:(oh-ih)/2,setsar=1,fps=%s,%s[v%zu];",
          i, width, height, width, height, picture.frame_rate.c_str(), kPlayablePicture, i);
      inputs += Format("[v%zu]", i);
    }
    for (int t = 0; sound && t < tracks; ++t) {
      // Each track keeps its own channels (a mono microphone beside stereo sound).
      if (tracks > 1) layout = sound->track_layouts[t];
      if (clips[i].audio) {
        graph += Format("[%zu:a:%d]aresample=%d,aformat=sample_fmts=fltp:channel_layouts=%s[a%zu_%d];", i, t, rate,
                        layout.c_str(), i, t);
      } else {
        // The silence lasts as long as the clip, so that the sound of the clips after it starts
        // with their pictures. A clip of 12.5 seconds gets atrim=duration=12.500000.
        graph += Format("anullsrc=r=%d:cl=%s,atrim=duration=%.6f[a%zu_%d];", rate, layout.c_str(), clips[i].duration,
                        i, t);
      }
      // The concat filter reads its inputs clip by clip, picture before sound. Two clips with one
      // track each give [v0][a0_0][v1][a1_0].
      inputs += Format("[a%zu_%d]", i, t);
    }
  }
  int audio_out = sound ? tracks : 0;
  // Output labels follow in the filter's own order, the picture and then each track: v=1:a=2 is
  // followed by [v][a0][a1].
  graph += inputs + Format("concat=n=%zu:v=%d:a=%d", clips.size(), any_video ? 1 : 0, audio_out);
  if (any_video) graph += "[v]";
  for (int t = 0; t < audio_out; ++t) graph += Format("[a%d]", t);
  args.insert(args.end(), {"-filter_complex", graph});
  if (any_video) {
    args.insert(args.end(), {"-map", "[v]"});
    args.insert(args.end(), encoders.video.begin(), encoders.video.end());
  }
  // Mapped in track order, so that output sound stream t is track t; the metadata options below
  // count on it.
  for (int t = 0; t < audio_out; ++t) args.insert(args.end(), {"-map", Format("[a%d]", t)});
  if (audio_out > 0) args.insert(args.end(), encoders.audio.begin(), encoders.audio.end());
  // A filter's output has no tags: each track takes its language and title
  // from the track it continues in the clip that gave the sound.
  size_t source = static_cast<size_t>(sound ? sound - clips.data() : 0);
  for (int t = 0; t < audio_out; ++t)
    args.insert(args.end(), {Format("-map_metadata:s:a:%d", t), Format("%zu:s:a:%d", source, t)});
  args.insert(args.end(), encoders.container.begin(), encoders.container.end());
  args.push_back(output);
  return args;
}

// Joins `files` into `output`: by stream copy through the list file `list`
// when they agree (or cannot all be read), re-encoded into the format of
// files[main] otherwise.
std::optional<ToolResult> Join(const ToolCall& call, ToolEnv& env, const std::string& list,
                               const std::vector<std::string>& files, size_t main, const std::string& output,
                               const char* tool) {
  std::vector<ClipFormat> clips;
  for (const std::string& file : files) {
    auto clip = ProbeClip(call, env, file);
    // One clip that cannot be probed sends the whole join to the stream copy, without a cover,
    // since there is nothing to compare the others with.
    if (!clip) return ConcatCopy(call, env, list, files, output, tool);
    clips.push_back(std::move(*clip));
  }
  double total = 0;
  for (const ClipFormat& clip : clips) total += clip.duration;
  ExpectSeconds(call, total);
  // Starts as false for an empty list, which would otherwise pass the loop below untouched and be
  // refused here.
  bool covers_alone = !clips.empty();  // nothing to join beside the covers
  for (const ClipFormat& clip : clips)
    covers_alone = covers_alone && !clip.covers.empty() && !clip.video && !clip.audio && !clip.subtitle;
  if (covers_alone) return ErrorResult("INVALID_INPUT", "the clips hold neither picture nor sound", tool);
  bool alike = true;
  // Comparing each clip with the first is enough, as SameAs is plain equality of fields. A single
  // clip or an empty list counts as alike.
  for (const ClipFormat& clip : clips) alike = alike && clip.SameAs(clips.front());
  if (alike) {
    JoinCover cover;  // the main clip's, where the clips have one
    // SameAs has shown that the covers sit at the same indexes in every clip, so the first clip's
    // indexes hold for all. The picture itself comes from the main clip, which is the second file
    // when there is an intro.
    if (!clips.empty() && !clips.front().covers.empty()) cover = {files[main], clips.front().covers};
    return ConcatCopy(call, env, list, files, output, tool, cover);
  }

  auto args = ReencodeJoinArgs(clips, main, output, tool);
  if (!args) return args.error();
  auto run = env.ffmpeg.RunOverwrite(call.ctx, std::move(*args));
  if (!run) return ErrorResult(kEncodeError, run.error(), tool);
  return std::nullopt;
}

// ---------------------------------------------------------------------------

constexpr const char* kMergeTool = "merge_clips";

HandlerResult MergeClips(const ToolCall& call, ToolEnv& env) {
  const Json* inputs = GetArg(call.args, "inputs");
  if (!inputs) return ErrorResult("INVALID_INPUT", "inputs array is required", kMergeTool);
  if (!inputs->is_array() || inputs->size() < 2)
    return ErrorResult("INVALID_INPUT", "inputs must be an array of at least 2 file paths", kMergeTool);
  std::vector<std::string> clips;
  for (const Json& element : *inputs) {
    // Elements that are not strings are skipped, so clips can be shorter than inputs or even
    // empty; clips_count reports the files that were used.
    if (!element.is_string()) continue;
    std::string clip = element.get<std::string>();
    if (auto missing = CheckInputExists(clip, kMergeTool)) return *missing;
    if (auto unlistable = CheckListable(clip, kMergeTool)) return *unlistable;
    clips.push_back(std::move(clip));
  }
  std::string output = GetStringArg(call.args, "output");
  // Without this check the naming below would call front() on an empty vector.
  if (clips.empty() && output.empty())
    return ErrorResult("INVALID_INPUT",
                       "inputs holds no file path (no string element), so there is nothing to name the output "
                       "after; give file paths or an output",
                       kMergeTool);

  // Held by the handler itself, so that the list file is still there while Join runs ffmpeg.
  auto scratch = ScratchDir::Create(env.config.TempDir);
  if (!scratch) return ErrorResult(kEncodeError, scratch.error(), kMergeTool);
  // The default name takes the first clip's extension, and through it the container and encoders:
  // a first clip in .mkv gives merged.mkv.
  output = output.empty() ? JoinPath(env.config.OutputDir, "merged" + Extension(clips.front()))
                          : OutputPath(env.config, output);
  // This has to come before the join, because ffmpeg runs in overwriting mode and would destroy an
  // input that is also the output.
  if (auto clash = CheckOutputNotInput(output, clips, kMergeTool)) return *clash;
  if (auto failed = Join(call, env, scratch->File("merge_list.txt"), clips, 0, output, kMergeTool))
    return *failed;
  return SuccessResult({{"status", "ok"}, {"output", output}, {"clips_count", clips.size()}});
}

// ---------------------------------------------------------------------------

constexpr const char* kIntroOutroTool = "add_intro_outro";

HandlerResult AddIntroOutro(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", kIntroOutroTool);
  if (auto missing = CheckInputExists(input, kIntroOutroTool)) return *missing;
  std::string intro = GetStringArg(call.args, "intro");
  std::string outro = GetStringArg(call.args, "outro");
  if (intro.empty() && outro.empty())
    return ErrorResult("INVALID_INPUT", "At least one of intro or outro is required", kIntroOutroTool);
  if (!intro.empty() && PathMissing(intro))
    return ErrorResult("FILE_NOT_FOUND", "Intro file not found: " + intro, kIntroOutroTool);
  if (!outro.empty() && PathMissing(outro))
    return ErrorResult("FILE_NOT_FOUND", "Outro file not found: " + outro, kIntroOutroTool);
  // An intro or outro that was not given is an empty string and is passed over.
  for (const std::string& clip : {intro, outro})
    if (auto refused = clip.empty() ? std::nullopt : CheckRegularFile(clip, kIntroOutroTool)) return *refused;

  std::vector<std::string> files;
  if (!intro.empty()) files.push_back(intro);
  files.push_back(input);
  if (!outro.empty()) files.push_back(outro);
  for (const std::string& file : files)
    if (auto unlistable = CheckListable(file, kIntroOutroTool)) return *unlistable;

  auto scratch = ScratchDir::Create(env.config.TempDir);
  if (!scratch) return ErrorResult(kEncodeError, scratch.error(), kIntroOutroTool);
  std::string output = ResolveOutput(env.config, call.args, input, "_final");
  if (auto clash = CheckOutputNotInput(output, files, kIntroOutroTool)) return *clash;
  // The index of the input in files: an intro pushes it from 0 to 1. Join takes size, frame rate
  // and cover from this file, so it must match the order built above.
  size_t main = intro.empty() ? 0 : 1;
  if (auto failed = Join(call, env, scratch->File("intro_outro_list.txt"), files, main, output, kIntroOutroTool))
    return *failed;
  return SuccessResult(
      {{"status", "ok"}, {"output", output}, {"has_intro", !intro.empty()}, {"has_outro", !outro.empty()}});
}

}  // namespace

const ToolDef kMergeClips = {
    {kMergeTool,
     "Join/concatenate multiple video files into one in order.",
     {{"inputs", ParamKind::kArray, "Array of file paths to merge in order", true},
      {"output", ParamKind::kString, "Output filename (optional)", false}}},
    MergeClips};

const ToolDef kAddIntroOutro = {
    {kIntroOutroTool,
     "Prepend an intro and/or append an outro to a video.",
     {{"input", ParamKind::kString, "Path to main video file", true},
      {"intro", ParamKind::kString, "Path to intro video file (prepended)", false},
      {"outro", ParamKind::kString, "Path to outro video file (appended)", false},
      {"output", ParamKind::kString, "Output filename (optional)", false}}},
    AddIntroOutro};

}  // namespace rw
