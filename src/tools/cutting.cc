// Cuts: trim_video, cut_and_keep, split_video. By default they copy the
// streams, each range starting on a keyframe; with precise true they
// re-encode and cut exactly at frames. cut_and_keep joins its segments by
// the joins' stream copy.
//
// Scratch files (segments, concat lists) live in a private directory made
// for the call inside Config.TempDir and removed with it when the call ends,
// so concurrent servers sharing a temp directory never meet and no failure
// leaves anything behind.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/numbers.h"
#include "base/paths.h"
#include "base/scratch_dir.h"
#include "base/strings.h"
#include "base/timestamps.h"
#include "media/ffmpeg_status.h"
#include "tools/common.h"
#include "tools/joining.h"
#include "tools/tools.h"
#include "tools/tracks.h"

namespace rw {

namespace {

constexpr const char* kEncodeError = "FFMPEG_ENCODE_ERROR";

// Each part costs one ffmpeg run; a bound keeps one call from tying the
// server up (and the list of points from growing without end).
constexpr int kMaxSplitParts = 100;

// ---------------------------------------------------------------------------
// Lossless cuts
//
// A stream copy can only begin on a keyframe. The seek goes before "-i", so
// ffmpeg starts reading at the keyframe at or before the asked start and
// keeps it; seeking after "-i" would throw away every packet up to the next
// keyframe and, with B-frames, the keyframe itself (its decode time falls
// below the cut). -avoid_negative_ts make_zero moves the copied packets,
// which sit before the seek point, back to start at 0.

// HH:MM:SS of `seconds`, with milliseconds (trailing zeros dropped) only
// when the time is not whole: 00:00:12, 00:01:02.5.
std::string ClockTime(double seconds) {
  auto ms = static_cast<int64_t>(std::llround(std::max(seconds, 0.0) * 1000));
  int64_t whole = ms / 1000;
  std::string clock = Format("%02lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
                             static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60));
  if (ms % 1000 == 0) return clock;
  std::string fraction = Format("%03lld", static_cast<long long>(ms % 1000));
  while (fraction.back() == '0') fraction.pop_back();
  return clock + "." + fraction;
}

// The input's duration, when ffprobe can tell it. Cuts of an input whose
// duration is unknown go ahead unchecked.
std::optional<double> KnownDuration(const ToolCall& call, ToolEnv& env, const std::string& input) {
  auto duration = env.ffmpeg.GetDuration(call.ctx, input);
  if (!duration || !(*duration > 0)) return std::nullopt;
  return *duration;
}

// Seconds between two normalised timestamps, the end held to the input's
// duration when it is known.
double RangeSeconds(const std::string& from, const std::string& to, std::optional<double> duration) {
  double start = TimestampToSeconds(from).value_or(0);
  double end = TimestampToSeconds(to).value_or(0);
  if (duration) end = std::min(end, *duration);
  return std::max(end - start, 0.0);
}

// A cut from `from` to `to` (normalised timestamps) must start inside the
// input and end after it starts; an end beyond the input is fine.
std::optional<ToolResult> CheckCutRange(const std::string& from, const std::string& to,
                                        std::optional<double> duration, const char* tool) {
  auto start = TimestampToSeconds(from);
  auto end = TimestampToSeconds(to);
  if (!start || !end) return std::nullopt;
  if (duration && *start >= *duration)
    return ErrorResult("INVALID_TIMESTAMP",
                       "start " + ClockTime(*start) + " is past the end of the input (" + ClockTime(*duration) + ")",
                       tool);
  if (*end <= *start)
    return ErrorResult("INVALID_TIMESTAMP", "end " + ClockTime(*end) + " is not after start " + ClockTime(*start),
                       tool);
  return std::nullopt;
}

// The copy starts exactly on the keyframe at or before a point: ffmpeg is
// given a time a little past the keyframe, because for inputs holding
// B-frames it seeks 3/23 s before the given time in containers that index
// by decode time (Matroska), and would land on the keyframe before. The
// margin stays below half the distance to the next keyframe, so containers
// that seek by presentation time (MP4) land on the same keyframe.
std::string KeyframeSeek(const KeyframeSpot& key) {
  double lead = 0.135;
  if (key.next && *key.next - key.time < 2 * lead) lead = (*key.next - key.time) / 2;
  return Format("%.6f", key.time + lead);
}

// A copy that stops just before `key`, so the next part, starting there,
// neither repeats nor misses a frame.
std::string KeyframeStop(const KeyframeSpot& key) { return Format("%.6f", key.stop); }

// A stream copy from `ss` to `to` of every track, and of the cover
// pictures where the output holds them (`cover`). With `shift` the copied
// packets before the seek point are moved to start at 0 (see above);
// without, they keep their negative times and the MP4 muxer hides them
// behind edit lists, so every stream of the output starts at 0.
std::vector<std::string> CopyCutArgs(const std::string& input, const std::string& ss, std::optional<std::string> to,
                                     const std::string& output, bool shift = true, bool cover = true) {
  std::vector<std::string> args = {"-ss", ss};
  if (to) args.insert(args.end(), {"-to", *to});
  args.insert(args.end(), {"-i", input});
  CoverCopy covers = cover ? CopyCover(input, 1, output) : CoverCopy{};
  args.insert(args.end(), covers.input.begin(), covers.input.end());
  for (std::string& map : CopyMaps(input, output)) args.push_back(std::move(map));
  args.insert(args.end(), covers.maps.begin(), covers.maps.end());
  args.insert(args.end(), {"-c", "copy"});
  if (shift) args.insert(args.end(), {"-avoid_negative_ts", "make_zero"});
  args.push_back(output);
  return args;
}

// The answer to a cut that ffmpeg failed: for an input that holds nothing
// but a cover picture, that there is nothing to cut (asked only now, so a
// cut that works costs no probe); otherwise ffmpeg's error.
ToolResult CutFailed(const ToolCall& call, ToolEnv& env, const std::string& input, const std::string& error,
                     const char* tool) {
  auto clip = ProbeClip(call, env, input);
  if (clip && !clip->covers.empty() && !clip->video && !clip->audio && !clip->subtitle)
    return ErrorResult("INVALID_INPUT", input + " holds only a cover picture: there is no sound or video to cut", tool);
  return ErrorResult(kEncodeError, error, tool);
}

// Containers whose demuxer seeks by presentation time and whose muxer
// writes edit lists: the MP4 family.
bool Mp4Family(const std::string& path) {
  std::string ext = AsciiLower(Extension(path));
  return ext == ".mp4" || ext == ".mov" || ext == ".m4v" || ext == ".m4a" || ext == ".3gp";
}

// ---------------------------------------------------------------------------
// Frame-exact cuts
//
// A precise cut re-encodes: each range starts on its first frame at or
// after the asked start and holds every frame before the asked end. Both
// ends are moved onto frames (the first frame at or after each point), and
// the sound is cut at the same instants, so picture and sound stay
// together. The seek goes before "-i" with a length: ffmpeg jumps to the
// keyframe before, decodes from there and trims picture and sound to the
// range exactly. The seek starts a hair before the frame, so that a frame
// time printed to the microsecond never lands just after the frame.

// What a frame-exact cut needs to know of its input.
struct PreciseSource {
  std::string path;
  bool video = false;
  int audio_tracks = 0;
  double duration = 0;  // 0 when unknown
  double origin = 0;    // the file's start time
};
// A range in seconds, both ends on frames; no end: to the input's end.
struct PreciseRange {
  double start = 0;
  std::optional<double> end;
};

constexpr double kFrameMargin = 0.0005;

// `seconds` moved onto the first frame at or after it, when the input has
// a picture and a frame lies there; otherwise as it is.
double OnFrame(const ToolCall& call, ToolEnv& env, const PreciseSource& source, double seconds) {
  if (!source.video) return seconds;
  return env.ffmpeg.FrameAtOrAfter(call.ctx, source.path, seconds, source.origin).value_or(seconds);
}

// Nothing when ffprobe cannot read the input.
std::optional<PreciseSource> ProbePreciseSource(const ToolCall& call, ToolEnv& env, const std::string& input) {
  auto clip = ProbeClip(call, env, input);
  if (!clip) return std::nullopt;
  PreciseSource source;
  source.path = input;
  source.video = clip->video;
  source.audio_tracks = clip->audio_tracks;
  source.duration = clip->duration;
  source.origin = env.ffmpeg.GetStartTime(call.ctx, input).value_or(0);
  return source;
}

PreciseRange SnapRange(const ToolCall& call, ToolEnv& env, const PreciseSource& source, double start,
                       std::optional<double> end) {
  PreciseRange range{OnFrame(call, env, source, start), std::nullopt};
  if (end) range.end = OnFrame(call, env, source, *end);
  return range;
}

// "-ss <start> [-t <length>] -i <input>" of one range.
std::vector<std::string> PreciseInput(const PreciseSource& source, const PreciseRange& range) {
  double margin = source.video ? kFrameMargin : 0;
  std::vector<std::string> args = {"-ss", Format("%.6f", std::max(range.start - margin, 0.0))};
  if (range.end) args.insert(args.end(), {"-t", Format("%.6f", std::max(*range.end - range.start, 0.0))});
  args.insert(args.end(), {"-i", source.path});
  return args;
}

// The codecs of a precise cut into `output`.
void AppendPreciseCodecs(std::vector<std::string>& args, const PreciseSource& source, const std::string& output) {
  Encoders encoders = EncodersFor(output);
  if (source.video) args.insert(args.end(), encoders.video.begin(), encoders.video.end());
  if (source.audio_tracks > 0) {
    args.insert(args.end(), encoders.audio.begin(), encoders.audio.end());
    if (encoders.sample_rate) args.insert(args.end(), {"-ar", std::to_string(encoders.sample_rate)});
  }
  args.insert(args.end(), encoders.container.begin(), encoders.container.end());
}

// One range of `source` into `output`: every sound track and the subtitle
// tracks the output can keep, the first picture from its first frame on.
std::vector<std::string> PreciseCutArgs(const ToolCall& call, ToolEnv& env, const PreciseSource& source,
                                        const PreciseRange& range, const std::string& output) {
  std::vector<std::string> args = PreciseInput(source, range);
  if (source.video) {
    args.insert(args.end(), {"-filter_complex", std::string("[0:v:0]setpts=PTS-STARTPTS,") + kPlayablePicture + "[v]"});
    for (std::string& arg : PictureMapArgs(call, env, "[v]", source.path, output)) args.push_back(std::move(arg));
    // A subtitle cue that began before the cut comes along with a time
    // before 0; Matroska cannot hold it and would move every track later
    // by as much. The MP4 family hides it behind an edit list.
    if (!Mp4Family(output)) args.insert(args.end(), {"-ss", "0"});
  } else {
    args.insert(args.end(), {"-map", "0:a?"});
  }
  AppendPreciseCodecs(args, source, output);
  args.push_back(output);
  return args;
}

// Several ranges of `source`, one input each, joined in order by the
// concat filter into `output` in one encode. Every sound track is kept
// (with its language); subtitle tracks are not.
std::vector<std::string> PreciseJoinArgs(const PreciseSource& source, const std::vector<PreciseRange>& ranges,
                                         const std::string& output) {
  std::vector<std::string> args;
  std::string graph, inputs;
  int tracks = source.audio_tracks;
  for (size_t i = 0; i < ranges.size(); ++i) {
    for (std::string& arg : PreciseInput(source, ranges[i])) args.push_back(std::move(arg));
    if (source.video) {
      graph += Format("[%zu:v:0]setpts=PTS-STARTPTS[v%zu];", i, i);
      inputs += Format("[v%zu]", i);
    }
    for (int t = 0; t < tracks; ++t) {
      graph += Format("[%zu:a:%d]asetpts=PTS-STARTPTS[a%zu_%d];", i, t, i, t);
      inputs += Format("[a%zu_%d]", i, t);
    }
  }
  graph += inputs + Format("concat=n=%zu:v=%d:a=%d", ranges.size(), source.video ? 1 : 0, tracks);
  if (source.video) graph += "[vc]";
  for (int t = 0; t < tracks; ++t) graph += Format("[a%d]", t);
  if (source.video) graph += Format(";[vc]%s[v]", kPlayablePicture);
  args.insert(args.end(), {"-filter_complex", graph});
  if (source.video) args.insert(args.end(), {"-map", "[v]"});
  for (int t = 0; t < tracks; ++t) {
    args.insert(args.end(), {"-map", Format("[a%d]", t)});
    args.insert(args.end(), {Format("-map_metadata:s:a:%d", t), Format("0:s:a:%d", t)});
  }
  AppendPreciseCodecs(args, source, output);
  args.push_back(output);
  return args;
}

// ---------------------------------------------------------------------------

constexpr const char* kTrimTool = "trim_video";

HandlerResult TrimVideo(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  std::string start = GetStringArg(call.args, "start");
  std::string end = GetStringArg(call.args, "end");
  if (input.empty() || start.empty() || end.empty())
    return ErrorResult("INVALID_INPUT", "input, start, and end are required", kTrimTool);
  if (auto missing = CheckInputExists(input, kTrimTool)) return *missing;
  auto from = ParseTimestamp(start);
  if (!from) return ErrorResult("INVALID_TIMESTAMP", from.error(), kTrimTool);
  auto to = ParseTimestamp(end);
  if (!to) return ErrorResult("INVALID_TIMESTAMP", to.error(), kTrimTool);
  if (auto bad = CheckCutRange(*from, *to, std::nullopt, kTrimTool)) return *bad;
  double start_s = TimestampToSeconds(*from).value_or(0), end_s = TimestampToSeconds(*to).value_or(0);
  if (ProgressMeter* meter = call.ctx.meter()) meter->ExpectRange(start_s, end_s);
  std::string output = ResolveOutput(env.config, call.args, input, "_trimmed");
  if (auto clash = CheckOutputNotInput(output, {input}, kTrimTool)) return *clash;

  // No ffprobe first: ffmpeg announces the input's length itself. A start
  // past the end still copies the last group of pictures, so that output is
  // refused before it replaces anything.
  std::optional<ToolResult> past_end;
  auto within = [&](const FfmpegRun& run) -> std::optional<std::string> {
    past_end = CheckCutRange(*from, *to, run.input_seconds, kTrimTool);
    if (past_end) return "start past the end";
    return std::nullopt;
  };
  std::vector<std::string> args;
  if (GetBoolArg(call.args, "precise", false)) {
    PreciseSource source = ProbePreciseSource(call, env, input).value_or(PreciseSource{input, true, 1, 0, 0});
    if (source.duration > 0) {
      if (auto bad = CheckCutRange(*from, *to, source.duration, kTrimTool)) return *bad;
    }
    args = PreciseCutArgs(call, env, source, SnapRange(call, env, source, start_s, end_s), output);
  } else {
    args = CopyCutArgs(input, *from, *to, output);
  }
  auto run = env.ffmpeg.RunOverwrite(call.ctx, std::move(args), within);
  if (past_end) return *past_end;
  if (!run) {
    // Nothing copied at all: the same answer, from the length ffmpeg announced.
    if (FfmpegRunner::NothingEncoded(run.error())) {
      if (auto bad = CheckCutRange(*from, *to, ReadFfmpegFigures(run.error()).input_seconds, kTrimTool)) return *bad;
    }
    return CutFailed(call, env, input, run.error(), kTrimTool);
  }
  return SuccessResult(WithWarning({{"status", "ok"}, {"output", output}, {"start", *from}, {"end", *to}},
                                   ShortOrDamagedWarning(*run, start_s, end_s - start_s)));
}

// ---------------------------------------------------------------------------

constexpr const char* kCutTool = "cut_and_keep";

HandlerResult CutAndKeep(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", kCutTool);
  if (auto missing = CheckInputExists(input, kCutTool)) return *missing;
  const Json* keep = GetArg(call.args, "keep");
  if (!keep) return ErrorResult("INVALID_INPUT", "keep segments are required", kCutTool);
  if (!keep->is_array())
    return ErrorResult("INVALID_INPUT", "keep must be an array of {start, end} objects", kCutTool);
  std::string ext = Extension(input);
  std::string output = ResolveOutput(env.config, call.args, input, "_cut");
  if (auto clash = CheckOutputNotInput(output, {input}, kCutTool)) return *clash;

  auto scratch = ScratchDir::Create(env.config.TempDir);
  if (!scratch) return ErrorResult(kEncodeError, scratch.error(), kCutTool);
  if (auto unlistable = CheckListable(scratch->path(), kCutTool)) return *unlistable;

  // Every range is read and checked before anything is cut.
  struct Range {
    size_t index;
    std::string from, to;
  };
  std::vector<Range> ranges;
  std::optional<double> duration;
  bool duration_read = false;
  double kept = 0;
  for (size_t i = 0; i < keep->size(); ++i) {
    const Json& range = (*keep)[i];
    if (!range.is_object()) continue;
    auto from = ParseTimestamp(GetStringArg(range, "start"));
    if (!from) return ErrorResult("INVALID_TIMESTAMP", from.error(), kCutTool);
    auto to = ParseTimestamp(GetStringArg(range, "end"));
    if (!to) return ErrorResult("INVALID_TIMESTAMP", to.error(), kCutTool);
    if (!duration_read) {
      duration = KnownDuration(call, env, input);
      duration_read = true;
    }
    if (auto bad = CheckCutRange(*from, *to, duration, kCutTool)) return *bad;
    ranges.push_back({i, *from, *to});
    kept += RangeSeconds(*from, *to, duration);
  }
  if (GetBoolArg(call.args, "precise", false) && !ranges.empty()) {
    // One encode of every range, joined on the way.
    ExpectSeconds(call, kept);
    PreciseSource source = ProbePreciseSource(call, env, input).value_or(PreciseSource{input, true, 1, 0, 0});
    std::vector<PreciseRange> snapped;
    for (const Range& range : ranges)
      snapped.push_back(SnapRange(call, env, source, TimestampToSeconds(range.from).value_or(0),
                                  TimestampToSeconds(range.to).value_or(0)));
    auto run = env.ffmpeg.RunOverwrite(call.ctx, snapped.size() == 1
                                                     ? PreciseCutArgs(call, env, source, snapped.front(), output)
                                                     : PreciseJoinArgs(source, snapped, output));
    if (!run) return CutFailed(call, env, input, run.error(), kCutTool);
    return SuccessResult(WithWarning({{"status", "ok"}, {"output", output}, {"segments", keep->size()}},
                                     ShortOrDamagedWarning(*run, 0, kept)));
  }

  // The segments are copied out, then copied together: the kept time twice.
  ExpectSeconds(call, 2 * kept);

  // Each segment starts exactly on a keyframe, so the joined segments hold
  // whole groups of pictures.
  //
  // The concat demuxer lays each segment after the one before by the
  // segment's start (its earliest stream) and length (its longest). Moved to
  // start at 0, an MP4 segment does not start all its streams together: the
  // picture's first decode time goes to 0, its first frame shows a B-frame
  // delay later, and the sound starts wherever it lay against that (the
  // encoder's priming at the head of the file puts it later again). So
  // each join shifts the picture by a different part of a frame, the joined
  // picture no longer keeps to its frame rate, and a decoder that retimes
  // it to its average rate gets two frames on one tick ("non monotonically
  // increasing dts"). Cut exactly at the keyframe without the shift, an MP4
  // segment starts every stream at 0, what lies before the keyframe held
  // back by edit lists, and the segments join on the picture's own grid.
  // Matroska has no edit lists and seeks by decode time, so its segments
  // keep the seek past the keyframe and the shift.
  bool probeable = !ranges.empty();
  double origin = probeable ? env.ffmpeg.GetStartTime(call.ctx, input).value_or(0) : 0;
  bool exact = Mp4Family(input);
  std::vector<std::string> segments;
  std::optional<std::string> warning;  // of the first segment that came out damaged
  for (const Range& range : ranges) {
    // Segment i is named after its index in `keep`, skipped elements included.
    std::string segment = scratch->File("seg_" + std::to_string(range.index) + ext);
    std::string ss = range.from;
    bool keyed = false;
    if (auto start = TimestampToSeconds(range.from); start && probeable) {
      if (auto key = env.ffmpeg.KeyframeAtOrBefore(call.ctx, input, *start, origin)) {
        ss = exact ? Format("%.6f", key->time) : KeyframeSeek(*key);
        keyed = true;
      }
    }
    // The segments go without their covers: the join takes them from the input.
    auto run =
        env.ffmpeg.RunOverwrite(call.ctx, CopyCutArgs(input, ss, range.to, segment, !(exact && keyed), false));
    if (!run) return CutFailed(call, env, input, run.error(), kCutTool);
    if (!warning) {
      double from = TimestampToSeconds(range.from).value_or(0);
      warning = ShortOrDamagedWarning(*run, from, TimestampToSeconds(range.to).value_or(0) - from);
    }
    segments.push_back(std::move(segment));
  }

  if (auto failed = ConcatCopy(call, env, scratch->File("concat_list.txt"), segments, output, kCutTool, {input, {}}))
    return *failed;
  return SuccessResult(WithWarning({{"status", "ok"}, {"output", output}, {"segments", keep->size()}}, warning));
}

// ---------------------------------------------------------------------------

constexpr const char* kSplitTool = "split_video";

// The interior cut positions of split_video, from `parts` or else from `at`;
// the error result when neither gives usable points.
tl::expected<std::vector<double>, ToolResult> SplitPoints(const Json& args, double duration) {
  auto invalid = [](std::string_view code, std::string_view message) {
    return tl::unexpected(ErrorResult(code, message, kSplitTool));
  };
  std::vector<double> points;
  int64_t parts = GetIntArg(args, "parts", 0);
  if (parts >= 2) {
    if (parts > kMaxSplitParts)
      return invalid("INVALID_INPUT", Format("parts must be at most %d (each part is one ffmpeg run)", kMaxSplitParts));
    for (int64_t i = 1; i < parts; ++i) points.push_back(static_cast<double>(i) * (duration / parts));
    return points;
  }

  const Json* at = GetArg(args, "at");
  if (!at) return invalid("INVALID_INPUT", "Either 'parts' or 'at' is required");
  if (!at->is_array()) return points;
  int timestamps = 0;
  for (const Json& ts : *at) timestamps += ts.is_string();
  if (timestamps > kMaxSplitParts - 1)
    return invalid("INVALID_INPUT", Format("at must hold at most %d timestamps (at most %d parts, each one ffmpeg run)",
                                           kMaxSplitParts - 1, kMaxSplitParts));
  // Used in the order given, so each point must lie after the one before
  // it and inside the input.
  for (const Json& ts : *at) {
    if (!ts.is_string()) continue;
    auto seconds = TimestampToSeconds(ts.get<std::string>());
    if (!seconds) return invalid("INVALID_TIMESTAMP", seconds.error());
    points.push_back(*seconds);
  }
  double previous = 0;
  for (double point : points) {
    if (point >= duration)
      return invalid("INVALID_TIMESTAMP", "split point " + ClockTime(point) + " is past the end of the input (" +
                                              ClockTime(duration) + ")");
    if (!(point > previous))
      return invalid("INVALID_TIMESTAMP",
                     "split point " + ClockTime(point) + " is not after the previous point " + ClockTime(previous));
    previous = point;
  }
  return points;
}

// The parts of split_video, each a frame-exact cut: part k holds the frames
// from the first at or after point k-1 to the last before point k.
HandlerResult SplitPrecisely(const ToolCall& call, ToolEnv& env, const std::string& input, double duration,
                             const std::vector<double>& points) {
  PreciseSource source = ProbePreciseSource(call, env, input).value_or(PreciseSource{input, true, 1, 0, 0});
  std::vector<double> bounds = {SnapRange(call, env, source, 0, std::nullopt).start};
  for (double point : points) {
    double on_frame = SnapRange(call, env, source, point, std::nullopt).start;
    if (!(on_frame > bounds.back() + 1e-6))
      return ErrorResult("INVALID_TIMESTAMP",
                         "split point " + ClockTime(point) +
                             " would give an empty part: no frame lies between it and the point before it",
                         kSplitTool);
    bounds.push_back(on_frame);
  }
  size_t count = points.size() + 1;
  std::vector<std::string> part_paths;
  for (size_t k = 1; k <= count; ++k) {
    part_paths.push_back(AutoOutputName(env.config, input, "_part" + std::to_string(k)));
    if (auto clash = CheckOutputNotInput(part_paths.back(), {input}, kSplitTool)) return *clash;
  }
  ExpectSeconds(call, duration);

  Json outputs = Json::array();
  std::optional<std::string> warning;  // of the first part that came out damaged
  for (size_t k = 0; k < count; ++k) {
    PreciseRange range{bounds[k], k + 1 < count ? std::optional(bounds[k + 1]) : std::nullopt};
    auto run = env.ffmpeg.RunOverwrite(call.ctx, PreciseCutArgs(call, env, source, range, part_paths[k]));
    if (!run) return CutFailed(call, env, input, run.error(), kSplitTool);
    if (!warning)
      warning = ShortOrDamagedWarning(*run, range.start, range.end ? std::optional(*range.end - range.start) : std::nullopt);
    outputs.push_back(part_paths[k]);
  }
  size_t parts = outputs.size();
  return SuccessResult(WithWarning({{"status", "ok"}, {"outputs", std::move(outputs)}, {"parts", parts}}, warning));
}

HandlerResult SplitVideo(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", kSplitTool);
  if (auto missing = CheckInputExists(input, kSplitTool)) return *missing;
  auto duration = env.ffmpeg.GetDuration(call.ctx, input);
  if (!duration) return ErrorResult(kEncodeError, "Cannot get video duration: " + duration.error(), kSplitTool);
  auto split_points = SplitPoints(call.args, *duration);
  if (!split_points) return split_points.error();
  if (GetBoolArg(call.args, "precise", false)) return SplitPrecisely(call, env, input, *duration, *split_points);

  // Each part after the first starts on the keyframe at or before its
  // point and the part before it stops just ahead of that keyframe, so the
  // parts follow each other without overlap or gap. Without keyframe
  // information (no video, an unreadable input) the points are used as they are.
  double origin = env.ffmpeg.GetStartTime(call.ctx, input).value_or(0);
  std::vector<std::optional<KeyframeSpot>> keys;
  double previous_start = 0;
  for (double point : *split_points) {
    auto key = env.ffmpeg.KeyframeAtOrBefore(call.ctx, input, point, origin);
    if (!key) {
      keys.emplace_back();
      continue;
    }
    if (!(key->time > previous_start + 1e-3) || !(key->stop > previous_start))
      return ErrorResult("INVALID_TIMESTAMP",
                         "split point " + ClockTime(point) + " would give an empty part: the keyframe at or before it (" +
                             ClockTime(key->time) +
                             ") is where the part before it starts; with precise true the video is split exactly "
                             "there (re-encoded)",
                         kSplitTool);
    previous_start = key->time;
    keys.emplace_back(*key);
  }

  size_t count = split_points->size() + 1;
  std::vector<std::string> part_paths;
  for (size_t k = 1; k <= count; ++k) {
    part_paths.push_back(AutoOutputName(env.config, input, "_part" + std::to_string(k)));
    if (auto clash = CheckOutputNotInput(part_paths.back(), {input}, kSplitTool)) return *clash;
  }

  Json outputs = Json::array();
  std::optional<std::string> warning;  // of the first part that came out damaged
  for (size_t k = 1; k <= count; ++k) {
    std::string start = "0";
    if (k > 1) {
      const auto& key = keys[k - 2];
      start = key ? KeyframeSeek(*key) : Format("%.3f", (*split_points)[k - 2]);
    }
    std::optional<std::string> end;  // the last part runs to the end of the input
    if (k < count) {
      const auto& key = keys[k - 1];
      end = key ? KeyframeStop(*key) : Format("%.3f", (*split_points)[k - 1]);
    }
    const std::string& part = part_paths[k - 1];

    auto run = env.ffmpeg.RunOverwrite(call.ctx, CopyCutArgs(input, start, end, part));
    if (!run) return CutFailed(call, env, input, run.error(), kSplitTool);
    if (!warning) {
      double from = ScanFloatPrefix(start).value_or(0);
      warning = ShortOrDamagedWarning(*run, from, end ? std::optional(ScanFloatPrefix(*end).value_or(from) - from) : std::nullopt);
    }
    outputs.push_back(part);
  }
  size_t parts = outputs.size();
  return SuccessResult(WithWarning({{"status", "ok"}, {"outputs", std::move(outputs)}, {"parts", parts}}, warning));
}


}  // namespace

// ---------------------------------------------------------------------------

constexpr const char* kPreciseHelp =
    "Cut exactly at the given times, to the frame, by re-encoding (H.264/AAC, or by container); default "
    "false: a lossless copy that starts on the keyframe at or before each start";

const ToolDef kTrimVideo = {
    {kTrimTool,
     "Trim/cut a video segment by start and end timestamps. Uses fast lossless copy when possible. "
     "The copy starts on the keyframe at or before start; set precise to true to cut exactly at the "
     "given times, to the frame (re-encoded), e.g. at times from detect_scenes or read_subtitles.",
     {{"input", ParamKind::kString, "Path to input video file", true},
      {"start", ParamKind::kString, "Start timestamp (e.g. '1:30' or '0:01:30')", true},
      {"end", ParamKind::kString, "End timestamp (e.g. '2:45' or '0:02:45')", true},
      {"output", ParamKind::kString, "Output filename (optional, auto-named if omitted)", false},
      {"precise", ParamKind::kBoolean, kPreciseHelp, false}}},
    TrimVideo};

const ToolDef kCutAndKeep = {
    {kCutTool,
     "Keep multiple time ranges from a video, discard the rest, and concatenate the kept segments. "
     "Lossless by default, each segment starting on the keyframe at or before its start; set precise "
     "to true to keep exactly the given ranges, to the frame (re-encoded).",
     {{"input", ParamKind::kString, "Path to input video file", true},
      {"keep", ParamKind::kArray, "Array of {start, end} objects defining segments to keep", true},
      {"output", ParamKind::kString, "Output filename (optional)", false},
      {"precise", ParamKind::kBoolean, kPreciseHelp, false}}},
    CutAndKeep};

const ToolDef kSplitVideo = {
    {kSplitTool,
     "Split a video into N equal parts or at specific timestamps. Lossless by default, each part "
     "starting on a keyframe; set precise to true to split exactly at the given times, to the frame "
     "(re-encoded), e.g. at scene changes from detect_scenes.",
     {{"input", ParamKind::kString, "Path to input video file", true},
      {"parts", ParamKind::kNumber, "Number of equal parts to split into", false},
      {"at", ParamKind::kArray, "Array of timestamps to split at (e.g. ['1:00', '2:30'])", false},
      {"precise", ParamKind::kBoolean, kPreciseHelp, false}}},
    SplitVideo};

}  // namespace rw
