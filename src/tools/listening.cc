// detect_silence (the quiet stretches of the sound, with their times) and
// remove_silence (jump cuts: the quiet stretches cut out, a little air left
// around the speech). Both read the sound through ffmpeg's silence detector
// and nothing else: the picture is never decoded to find them.
#include <algorithm>
#include <cmath>
#include <optional>

#include "base/fs.h"
#include "base/numbers.h"
#include "base/progress.h"
#include "base/scratch_dir.h"
#include "base/strings.h"
#include "base/timestamps.h"
#include "tools/common.h"
#include "tools/jump_cuts.h"
#include "tools/listening.h"
#include "tools/tools.h"

namespace rw {

namespace {

constexpr const char* kDetectTool = "detect_silence";
constexpr const char* kRemoveTool = "remove_silence";

// What the silence detector is told: below `noise` dB for at least
// `min_duration` seconds is silence.
struct Levels {
  double noise = -35;
  double min_duration = 0.5;
};

tl::expected<Levels, ToolResult> ReadLevels(const Json& args, double default_min, const char* tool) {
  Levels levels{GetFloatArg(args, "noise", -35), GetFloatArg(args, "min_duration", default_min)};
  if (!(levels.noise >= -100 && levels.noise <= 0))
    return tl::unexpected(ErrorResult("INVALID_INPUT", "noise must be between -100 and 0 (dB)", tool));
  if (!(levels.min_duration > 0 && levels.min_duration <= 3600))
    return tl::unexpected(
        ErrorResult("INVALID_INPUT", "min_duration must be more than 0 and at most 3600 (seconds)", tool));
  return levels;
}

}  // namespace

std::vector<Stretch> ParseSilences(const std::string& log, double length) {
  std::vector<Stretch> silences;
  bool open = false;
  double open_at = 0;
  auto close = [&](double end) {
    double start = std::max(open_at, 0.0);
    if (length > 0) end = std::min(end, length);
    if (end > start) silences.push_back({start, end});
    open = false;
  };
  size_t pos = 0;
  while (pos < log.size()) {
    size_t eol = log.find('\n', pos);
    if (eol == std::string::npos) eol = log.size();
    std::string_view line(log.data() + pos, eol - pos);
    pos = eol + 1;
    if (size_t at = line.find("silence_start: "); at != std::string_view::npos) {
      if (auto t = ScanFloatPrefix(line.substr(at + 15))) {
        open = true;
        open_at = *t;
      }
    } else if (size_t at = line.find("silence_end: "); at != std::string_view::npos && open) {
      if (auto t = ScanFloatPrefix(line.substr(at + 13))) close(*t);
    }
  }
  if (open && length > 0) close(length);
  return silences;
}

namespace {

// What one run of the silence detector found.
struct Detection {
  std::vector<Stretch> silences;
  // Where the sound ended, in the same seconds: the container's duration
  // can run a little past it (an MP3's last frame, a longer picture).
  double sound_end = 0;
};

// One run of the silence detector over the first sound track, from `from`
// for `length` seconds (to the end when nothing). Only the sound is read:
// the seek goes before "-i", so a range costs what it holds.
Expected<Detection> DetectSilences(const ToolCall& call, ToolEnv& env, const std::string& input, const Levels& levels,
                                   double from, std::optional<double> length, double duration) {
  std::vector<std::string> args;
  if (from > 0) args.insert(args.end(), {"-ss", Format("%.6f", from)});
  if (length) args.insert(args.end(), {"-t", Format("%.6f", *length)});
  args.insert(args.end(),
              {"-i", input, "-vn", "-sn", "-dn", "-map", "0:a:0", "-af",
               Format("silencedetect=noise=%.6gdB:d=%.6g", levels.noise, levels.min_duration), "-f", "null", "-"});
  auto run = env.ffmpeg.Analyze(call.ctx, args);
  if (!run) return Fail(run.error());
  double read = length ? *length : (duration > 0 ? duration - from : run->input_seconds.value_or(0) - from);
  return Detection{ParseSilences(run->err, read), run->written_seconds.value_or(read)};
}

// ---------------------------------------------------------------------------

HandlerResult DetectSilence(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", kDetectTool);
  if (auto missing = CheckInputExists(input, kDetectTool)) return *missing;
  auto levels = ReadLevels(call.args, 0.5, kDetectTool);
  if (!levels) return levels.error();
  std::optional<double> from, to;
  for (const char* key : {"start", "end"}) {
    std::string text = GetStringArg(call.args, key);
    if (text.empty()) continue;
    auto normal = ParseTimestamp(text);
    if (!normal) return ErrorResult("INVALID_TIMESTAMP", key + std::string(": ") + normal.error(), kDetectTool);
    (key == std::string("start") ? from : to) = TimestampToSeconds(*normal).value_or(0);
  }
  if (from && to && *to <= *from)
    return ErrorResult("INVALID_TIMESTAMP",
                       "end " + FormatTimestamp(*to) + " is not after start " + FormatTimestamp(*from), kDetectTool);

  auto info = ProbeSound(call, env, input, kDetectTool);
  if (!info) return info.error();
  double duration = info->duration;
  if (duration > 0) {
    // A millisecond of slack: the times these tools return are rounded to it.
    if (from && *from >= duration)
      return ErrorResult(
          "INVALID_TIMESTAMP",
          "start " + FormatTimestamp(*from) + " is past the end of the input (" + FormatTimestamp(duration) + ")",
          kDetectTool);
    if (to && *to > duration + 0.001)
      return ErrorResult(
          "INVALID_TIMESTAMP",
          "end " + FormatTimestamp(*to) + " is past the end of the input (" + FormatTimestamp(duration) + ")",
          kDetectTool);
    if (to) to = std::min(*to, duration);
  }
  double start = from.value_or(0);
  std::optional<double> length;
  if (to) length = *to - start;
  if (ProgressMeter* meter = call.ctx.meter(); meter && (from || to))
    meter->ExpectRange(start, to.value_or(duration > 0 ? duration : start));

  auto silences = DetectSilences(call, env, input, *levels, start, length, duration);
  if (!silences) return ErrorResult("FFMPEG_ENCODE_ERROR", silences.error(), kDetectTool);

  Json list = Json::array();
  double total = 0;
  for (const Stretch& s : silences->silences) {
    // Times of the file, not of the range.
    list.push_back({{"start", FormatTimestamp(start + s.start)},
                    {"end", FormatTimestamp(start + s.end)},
                    {"duration", Millis(s.end - s.start)}});
    total += s.end - s.start;
  }
  double range = length ? *length : std::max(duration - start, 0.0);
  return SuccessResult({{"input", input},
                        {"silences", std::move(list)},
                        {"count", silences->silences.size()},
                        {"total_silence", Millis(total)},
                        {"duration", Millis(range)}});
}

// ---------------------------------------------------------------------------

// The stretches to keep of an input `duration` seconds long: everything but
// the silences, each silence shrunk by `padding` where sound lies beside it
// (a silence at the very start or end keeps air on its inner side only).
std::vector<Stretch> KeptStretches(const std::vector<Stretch>& silences, double duration, double padding) {
  constexpr double kEdge = 0.001;
  std::vector<Stretch> removed;
  for (const Stretch& s : silences) {
    double start = s.start <= kEdge ? 0 : s.start + padding;
    double end = s.end >= duration - kEdge ? duration : s.end - padding;
    if (end > start) removed.push_back({start, end});
  }
  std::vector<Stretch> kept;
  double at = 0;
  for (const Stretch& r : removed) {
    if (r.start > at) kept.push_back({at, r.start});
    at = std::max(at, r.end);
  }
  if (duration > at) kept.push_back({at, duration});
  return kept;
}

// `kept` with each edge moved to the nearest frame of a picture of `fps`
// frames a second that starts at `origin`, so that each piece of the
// picture starts with a whole frame exactly where its sound starts. Pieces
// left shorter than half a frame are dropped; pieces that meet are joined.
std::vector<Stretch> OnFrames(const std::vector<Stretch>& kept, double fps, double origin, double duration) {
  auto snap = [&](double t) {
    if (t <= 0 || t >= duration) return t;
    return origin + std::round((t - origin) * fps) / fps;
  };
  std::vector<Stretch> out;
  for (const Stretch& k : kept) {
    Stretch s{snap(k.start), snap(k.end)};
    if (s.end - s.start < 0.5 / fps) continue;
    if (!out.empty() && s.start <= out.back().end + 1e-6) {
      out.back().end = std::max(out.back().end, s.end);
    } else {
      out.push_back(s);
    }
  }
  return out;
}

// The graph that cuts each kept piece out of the first picture (when
// `video`) and the first sound track and joins them: [v] and [a].
std::string JumpCutGraph(const std::vector<Stretch>& kept, double duration, bool video) {
  size_t n = kept.size();
  std::string graph = SplitIntoPieces(n, video);
  std::string inputs;
  for (size_t i = 0; i < n; ++i) {
    std::string trim = TrimOptions(kept[i].start, kept[i].end, duration);
    if (video) {
      graph += Format("[v%zu]trim=%s,setpts=PTS-STARTPTS[pv%zu];", i, trim.c_str(), i);
      inputs += Format("[pv%zu]", i);
    }
    graph += Format("[a%zu]atrim=%s,asetpts=PTS-STARTPTS[pa%zu];", i, trim.c_str(), i);
    inputs += Format("[pa%zu]", i);
  }
  graph += inputs + Format("concat=n=%zu:v=%d:a=1", n, video ? 1 : 0) + (video ? "[v][a]" : "[a]");
  return graph;
}

tl::expected<double, ToolResult> ReadPadding(const Json& args) {
  double padding = GetFloatArg(args, "padding", 0.15);
  if (!(padding >= 0 && padding <= 60))
    return tl::unexpected(ErrorResult("INVALID_INPUT", "padding must be between 0 and 60 (seconds)", kRemoveTool));
  return padding;
}

HandlerResult RemoveSilence(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", kRemoveTool);
  if (auto missing = CheckInputExists(input, kRemoveTool)) return *missing;
  auto levels = ReadLevels(call.args, 0.6, kRemoveTool);
  if (!levels) return levels.error();
  auto padding = ReadPadding(call.args);
  if (!padding) return padding.error();
  std::string output = ResolveOutput(env.config, call.args, input, "_nosilence");
  if (auto clash = CheckOutputNotInput(output, {input}, kRemoveTool)) return *clash;

  auto info = ProbeSound(call, env, input, kRemoveTool);
  if (!info) return info.error();
  Encoders encoders = EncodersFor(output);
  bool video = info->video && !encoders.video.empty();
  // The sound is read twice: once to find the silences, once to cut.
  if (info->duration > 0) ExpectSeconds(call, 2 * info->duration);

  auto silences = DetectSilences(call, env, input, *levels, 0, std::nullopt, info->duration);
  if (!silences) return ErrorResult("FFMPEG_ENCODE_ERROR", silences.error(), kRemoveTool);
  double duration = info->duration;
  if (duration <= 0) duration = silences->sound_end;
  // A silence that lasts to the end of the sound lasts to the end of the
  // file (its last status line gives the sound's end to a frame of sound).
  constexpr double kSoundEndSlack = 0.05;
  for (Stretch& s : silences->silences)
    if (s.end >= std::min(duration, silences->sound_end) - kSoundEndSlack) s.end = duration;
  std::vector<Stretch> kept = KeptStretches(silences->silences, duration, *padding);
  if (video && info->fps > 0) kept = OnFrames(kept, info->fps, info->video_origin, duration);
  if (kept.empty())
    return ErrorResult(
        "INVALID_INPUT",
        input + " is silent from start to end (below " + Format("%g", levels->noise) + " dB): nothing would be left",
        kRemoveTool);
  double after = 0;
  for (const Stretch& k : kept) after += k.end - k.start;
  if (duration > 0) ExpectSeconds(call, duration + after);

  std::optional<ScratchDir> scratch;
  auto args = JumpCutArgs(env.config, input, JumpCutGraph(kept, duration, video), video, output, scratch);
  if (!args) return ErrorResult("FFMPEG_ENCODE_ERROR", args.error(), kRemoveTool);
  auto run = env.ffmpeg.RunOverwrite(call.ctx, std::move(*args));
  if (!run) return ErrorResult("FFMPEG_ENCODE_ERROR", run.error(), kRemoveTool);

  double removed = std::max(duration - after, 0.0);
  return SuccessResult(WithWarning({{"status", "ok"},
                                    {"output", output},
                                    {"kept", kept.size()},
                                    {"removed_seconds", Millis(removed)},
                                    {"duration_before", Millis(duration)},
                                    {"duration_after", Millis(after)}},
                                   DamageWarning(*run)));
}

}  // namespace

const ToolDef kDetectSilence = {
    {kDetectTool,
     "Find the silent stretches of a video or audio file. Lists each silence with its start and end "
     "(HH:MM:SS.mmm, accepted as they are by the cutting tools); reads only the sound.",
     {{"input", ParamKind::kString, "Path to the video or audio file", true},
      {"noise", ParamKind::kNumber, "Level in dB below which sound counts as silence (default: -35)"},
      {"min_duration", ParamKind::kNumber, "Shortest silence to report, in seconds (default: 0.5)"},
      {"start", ParamKind::kString, "Look from this time on (e.g. '1:30' or '00:01:30.250'; default: the start)"},
      {"end", ParamKind::kString, "Look up to this time (default: the end)"}}},
    DetectSilence};

const ToolDef kRemoveSilence = {
    {kRemoveTool,
     "Cut the silent stretches out of a video or audio file (jump cuts), keeping a little air around the speech. "
     "Re-encodes the picture and the first sound track, which stay in sync.",
     {{"input", ParamKind::kString, "Path to the video or audio file", true},
      {"noise", ParamKind::kNumber, "Level in dB below which sound counts as silence (default: -35)"},
      {"min_duration", ParamKind::kNumber, "Shortest silence to cut out, in seconds (default: 0.6)"},
      {"padding", ParamKind::kNumber, "Seconds of silence kept on each side of sound (default: 0.15)"},
      {"output", ParamKind::kString, "Output filename (optional, auto-named with _nosilence if omitted)"}}},
    RemoveSilence};

}  // namespace rw
