// preview_video (a contact sheet the assistant can look at) and
// detect_scenes (the cuts between shots, with their times).
#include "tools/looking.h"
#include "tools/picture_input.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <string>

#include "base/fs.h"
#include "base/numbers.h"
#include "base/paths.h"
#include "base/progress.h"
#include "base/scratch_dir.h"
#include "base/strings.h"
#include "base/timestamps.h"
#include "mcp/base64.h"
#include "media/filter_escape.h"
#include "media/output_name.h"
#include "process/subprocess.h"
#include "tools/common.h"
#include "tools/tools.h"

namespace rw {

// ---------------------------------------------------------------------------
// Pure pieces

std::vector<double> EvenSteps(double start, double end, int count) {
  // Each time is the middle of its slice, so neither `start` nor `end` is itself asked for. From 0
  // to 12 with a count of 4 the step is 3 and the times are 1.5, 4.5, 7.5 and 10.5.
  std::vector<double> times;
  // A count of zero or less gives no times, and keeps the division below from a zero divisor.
  if (count <= 0) return times;
  double step = (end - start) / count;
  for (int i = 0; i < count; ++i) times.push_back(start + (i + 0.5) * step);
  return times;
}

// Cuts down to an even number: 405 becomes 404, and anything under 4 becomes 2. The sheet is
// encoded as yuvj420p, which halves the colour planes both ways, so odd sizes would not divide
// cleanly.
int EvenAtLeastTwo(double v) { return std::max(2, static_cast<int>(v / 2) * 2); }

// For 12 frames in 4 columns, 1280 wide at 16:9, the sheet gets 3 rows of tiles 320 by 180. Rows
// round up, so 5 frames in 4 columns take 2 rows and the last row is part empty.
SheetLayout LayOutSheet(int frames, int columns, int width, double aspect) {
  SheetLayout layout;
  // With no frames the count is taken as 1, so the clamp below has a valid range and the column
  // count, a divisor twice, is at least 1.
  frames = std::max(frames, 1);
  layout.columns = std::clamp(columns, 1, frames);
  layout.rows = (frames + layout.columns - 1) / layout.columns;
  // Written as a negation so that NaN is caught along with zero and negative ratios; infinity
  // needs the second test.
  if (!(aspect > 0) || !std::isfinite(aspect)) aspect = 16.0 / 9;
  layout.tile_width = EvenAtLeastTwo(static_cast<double>(width) / layout.columns);
  // Rounded to the nearest even number first, so the cut in EvenAtLeastTwo takes nothing more off.
  // A tile 426 wide at 16:9 is 239.6 high and becomes 240; cutting alone would give 238.
  layout.tile_height = EvenAtLeastTwo(std::round(layout.tile_width / aspect / 2) * 2);
  return layout;
}

namespace {

// The lines of a program's log; progress lines end in a carriage return.
std::vector<std::string_view> LogLines(std::string_view log) {
  // The pieces are views into `log`, so the log must outlive them. A "\r\n" pair leaves an empty
  // piece between its two characters, which is skipped like a blank line.
  std::vector<std::string_view> lines;
  size_t from = 0;
  while (from < log.size()) {
    size_t to = log.find_first_of("\r\n", from);
    // The last line may come without a line end; it then runs to the end of the log.
    if (to == std::string_view::npos) to = log.size();
    if (to > from) lines.push_back(log.substr(from, to - from));
    from = to + 1;
  }
  return lines;
}

// The integer after `key` (spaces skipped) in `line`.
std::optional<long long> IntegerAfter(std::string_view line, std::string_view key) {
  // Gives nothing when the key is absent, when no digits follow it, or when the number does not
  // fit a long long. A minus sign is read, which matters for frames that start before their seek
  // point.
  size_t at = line.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  at += key.size();
  while (at < line.size() && line[at] == ' ') ++at;
  // std::from_chars does not skip leading blanks itself, hence the loop above for logs that pad
  // their numbers.
  long long value = 0;
  auto [end, ec] = std::from_chars(line.data() + at, line.data() + line.size(), value);
  if (ec != std::errc() || end == line.data() + at) return std::nullopt;
  return value;
}

}  // namespace

// Maps a tile's number to the time of its frame. A line such as "[showinfo@t3 @ 0x1] n:   0 pts:
// 40000" gives 3 -> 40000, in microseconds because SheetArgs puts settb=AVTB before showinfo. A
// tile that got no frame has no entry, and PreviewVideo lists it as missing.
std::map<int, long long> ReadTileReports(std::string_view log) {
  constexpr std::string_view kPrefix = "[showinfo@t";
  std::map<int, long long> reports;
  for (std::string_view line : LogLines(log)) {
    size_t at = line.find(kPrefix);
    if (at == std::string_view::npos) continue;
    auto tile = IntegerAfter(line.substr(at), kPrefix);
    // Frame lines carry " n:" and " pts:"; the set-up lines do not.
    size_t close = line.find(']', at);
    if (!tile || close == std::string_view::npos) continue;
    // Searched from the closing bracket on, so that nothing inside the filter's own name can be
    // taken for a field.
    std::string_view rest = line.substr(close);
    if (rest.find(" n:") == std::string_view::npos) continue;
    auto pts = IntegerAfter(rest, " pts:");
    // emplace keeps the first report if a tile should have more than one.
    if (pts) reports.emplace(static_cast<int>(*tile), *pts);
  }
  return reports;
}

// Pairs a frame line with the score line after it: "] frame:0 pts:4520000" and then
// "lavfi.scene_score=0.41" give a change at 4.52 seconds with score 0.41. Times count from where
// ffmpeg began reading, so DetectScenes adds the start of its range.
std::vector<SceneChange> ReadSceneChanges(std::string_view log) {
  std::vector<SceneChange> changes;
  // The frame line comes first, then one line per metadata entry.
  long long pts = 0;
  // True while a frame's time has been read and its score has not. A score without a readable time
  // before it is passed over rather than given the time 0.
  bool pending = false;
  for (std::string_view line : LogLines(log)) {
    if (line.find("] frame:") != std::string_view::npos) {
      auto value = IntegerAfter(line, " pts:");
      pending = value.has_value();
      pts = value.value_or(0);
      continue;
    }
    size_t at = line.find("lavfi.scene_score=");
    if (at == std::string_view::npos || !pending) continue;
    auto score = ScanFloatPrefix(line.substr(at + std::string_view("lavfi.scene_score=").size()));
    // The time base was set to microseconds by settb=AVTB, hence the division by 1e6.
    if (score) changes.push_back({static_cast<double>(pts) / 1e6, std::clamp(*score, 0.0, 1.0)});
    pending = false;
  }
  return changes;
}

// The gap is measured from the last change kept, not the last one seen. With a gap of 1, changes
// at 10.0, 10.6 and 11.2 leave 10.0 and 11.2: the second is dropped, and the third is 1.2 from the
// first. The changes must come in time order. The first has nothing to be measured against and is
// kept.
std::vector<SceneChange> KeepApart(const std::vector<SceneChange>& changes, double min_gap) {
  std::vector<SceneChange> kept;
  for (const SceneChange& change : changes)
    if (kept.empty() || change.time - kept.back().time >= min_gap) kept.push_back(change);
  return kept;
}

// The shots meet end to end and cover the whole range: n changes give n + 1 shots, and no changes
// give one shot from start to end. The changes must be in order and strictly inside the range, or
// a shot would be empty or run backwards; DetectScenes filters them so before the call.
std::vector<Shot> ShotsBetween(double start, double end, const std::vector<SceneChange>& changes) {
  std::vector<Shot> shots;
  double from = start;
  for (const SceneChange& change : changes) {
    shots.push_back({from, change.time});
    from = change.time;
  }
  shots.push_back({from, end});
  return shots;
}

// ---------------------------------------------------------------------------
// What the tools share

tl::expected<Picture, ToolResult> ReadPicture(const ToolCall& call, ToolEnv& env, const std::string& input,
                                               const char* tool) {
  // Describes the first video stream that is not a cover, from the JSON ffprobe prints. Its time,
  // shape and frame length are corrected here once, so the tools can plan their seeks and sizes
  // without looking at the streams again.
  auto probe = env.ffmpeg.ProbeJSON(call.ctx, input);
  if (!probe) return tl::unexpected(ErrorResult("INVALID_INPUT", input + " cannot be read: " + probe.error(), tool));
  // Reads a number that comes as text. One that is absent, unreadable or not finite gives nothing,
  // and the caller chooses the fallback.
  auto number = [](const Json& object, const char* key) -> std::optional<double> {
    std::string text = GetStringArg(object, key);
    auto value = ScanFloatPrefix(text);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return *value;
  };
  const Json* format = GetArg(*probe, "format");
  const Json* streams = GetArg(*probe, "streams");
  // Counts video streams alone, covers included, because ffmpeg counts that way in a specifier
  // such as 0:v:1. With a cover first and the film second the film has index 1; not counting the
  // cover would map the cover instead.
  int video_index = 0;
  for (size_t i = 0; streams && streams->is_array() && i < streams->size(); ++i) {
    const Json& stream = (*streams)[i];
    if (GetStringArg(stream, "codec_type") != "video") continue;
    if (IsCover(stream)) {
      ++video_index;
      continue;
    }
    Picture picture;
    picture.stream = video_index;
    for (const Json& other : *streams) picture.sound = picture.sound || GetStringArg(other, "codec_type") == "audio";
    picture.origin = format ? number(*format, "start_time").value_or(0) : 0;
    double total = format ? number(*format, "duration").value_or(0) : 0;
    // The picture may end before the sound: no frame lies past its end.
    double own = number(stream, "duration").value_or(0);
    // The shorter of the two known lengths: a stream of 9.8 seconds in a file of 10 gives 9.8. If
    // one is unknown the other is used, and if both are, the duration is 0, which the callers take
    // as "length not known".
    picture.duration = own > 0 && (total <= 0 || own < total) ? own : total;
    double w = static_cast<double>(GetIntArg(stream, "width", 0));
    double h = static_cast<double>(GetIntArg(stream, "height", 0));
    // Pixels may not be square: 720x576 with a ratio of 16:15 is shown 768 wide, so its aspect is
    // 4:3. A ratio with a zero on either side, such as 0:1, leaves the width as stored.
    std::string sar = GetStringArg(stream, "sample_aspect_ratio");
    if (size_t colon = sar.find(':'); colon != std::string::npos) {
      double num = ScanFloatPrefix(sar.substr(0, colon)).value_or(0);
      double den = ScanFloatPrefix(sar.substr(colon + 1)).value_or(0);
      if (num > 0 && den > 0) w = w * num / den;
    }
    // Side data is read first and a readable "rotate" tag overrides it. A side data entry without
    // a rotation keeps the value found so far, since that value is passed as its default. The sign
    // does not matter below: -90, 90 and 270 all swap width and height, while 180 does not.
    long long rotation = 0;
    if (const Json* sides = GetArg(stream, "side_data_list"); sides && sides->is_array())
      for (const Json& side : *sides) rotation = GetIntArg(side, "rotation", rotation);
    if (const Json* tags = GetArg(stream, "tags"))
      rotation = static_cast<long long>(ScanFloatPrefix(GetStringArg(*tags, "rotate")).value_or(rotation));
    // ffmpeg turns the picture upright before the first filter.
    if (std::llabs(rotation) % 180 == 90) std::swap(w, h);
    if (w > 0 && h > 0) picture.aspect = w / h;
    // The average rate is preferred and the other is the fallback. "30000/1001" gives a frame of
    // about 0.0334 seconds; "0/0" fails the test and the next key is tried. Rates of 1000 or more
    // are not believed. If neither key serves, the frame length is not set here, and the users of
    // `frame` test for more than 0.
    for (const char* key : {"avg_frame_rate", "r_frame_rate"}) {
      std::string rate = GetStringArg(stream, key);
      size_t slash = rate.find('/');
      double num = ScanFloatPrefix(rate.substr(0, slash)).value_or(0);
      double den = slash == std::string::npos ? 1 : ScanFloatPrefix(rate.substr(slash + 1)).value_or(0);
      if (num > 0 && den > 0 && num / den < 1000) {
        picture.frame = den / num;
        break;
      }
    }
    return picture;
  }
  // Reached when there are no streams at all, and when the only video streams are covers.
  return tl::unexpected(ErrorResult("INVALID_INPUT", input + " has no video stream", tool));
}

tl::expected<std::optional<double>, ToolResult> TimeArg(const ToolCall& call, const char* key, const char* tool) {
  std::string text = GetStringArg(call.args, key);
  // An absent or empty argument is not an error: it gives an empty optional inside a successful
  // result. Callers therefore check two layers, first for an error and then for a value.
  if (text.empty()) return std::optional<double>();
  auto parsed = ParseTimestamp(text);
  if (!parsed) return tl::unexpected(ErrorResult("INVALID_TIMESTAMP", std::string(key) + ": " + parsed.error(), tool));
  auto seconds = TimestampToSeconds(*parsed);
  if (!seconds) return tl::unexpected(ErrorResult("INVALID_TIMESTAMP", std::string(key) + ": " + seconds.error(), tool));
  return std::optional<double>(*seconds);
}

namespace {
// A time a tool returns may round up by half a millisecond.
constexpr double kRounding = 0.0005;
}  // namespace

tl::expected<std::pair<double, double>, ToolResult> ReadRange(const ToolCall& call, double duration,
                                                              const char* tool) {
  auto start = TimeArg(call, "start", tool);
  if (!start) return tl::unexpected(start.error());
  auto end = TimeArg(call, "end", tool);
  if (!end) return tl::unexpected(end.error());
  // The range defaults to the whole input. Checks against the length are made only when it is
  // known, that is, above 0.
  double from = start->value_or(0);
  double to = end->value_or(duration);
  if (duration > 0 && from >= duration)
    return tl::unexpected(ErrorResult("INVALID_TIMESTAMP",
                                      "start " + FormatTimestamp(from) + " is past the end of the input (" +
                                          FormatTimestamp(duration) + ")",
                                      tool));
  if (duration > 0 && *end && to > duration + kRounding)
    return tl::unexpected(ErrorResult("INVALID_TIMESTAMP",
                                      "end " + FormatTimestamp(to) + " is past the end of the input (" +
                                          FormatTimestamp(duration) + ")",
                                      tool));
  // An end let through by the rounding allowance is brought back to the real length. For an input
  // of 9.9996 seconds, an end of 10.000 passes the test above and becomes 9.9996 here.
  if (duration > 0) to = std::min(to, duration);
  // Tested after the end has been cut back, so the range returned has a length above zero.
  // EvenSteps and the "-t" of DetectScenes rely on that.
  if (to <= from)
    return tl::unexpected(ErrorResult(
        "INVALID_TIMESTAMP", "end " + FormatTimestamp(to) + " is not after start " + FormatTimestamp(from), tool));
  return std::make_pair(from, to);
}

tl::expected<int, ToolResult> IntInRange(const ToolCall& call, const char* key, int fallback, int low, int high,
                                         const char* tool) {
  // Compared at 64 bits before it is narrowed, so a huge number is refused instead of wrapping
  // into the range.
  int64_t value = GetIntArg(call.args, key, fallback);
  if (value < low || value > high)
    return tl::unexpected(ErrorResult(
        "INVALID_INPUT", Format("%s must be between %d and %d (got %lld)", key, low, high, static_cast<long long>(value)),
        tool));
  return static_cast<int>(value);
}

namespace {

// ---------------------------------------------------------------------------
// preview_video

constexpr const char* kPreviewTool = "preview_video";
// Bounds `frames`, `columns` and the length of `at`. The tool's description below states the same
// number in its own text, so the two change together.
constexpr int kMaxFrames = 48;
// The encodings tried, best first: the quality lowered, then the size.
constexpr JpegEncoding kEncodings[] = {{1, 3}, {1, 6}, {1, 12}, {1, 24}, {0.75, 24}, {0.5, 24}, {0.3, 31}};

}  // namespace

// Asks ffmpeg for its filter list once per ffmpeg path and remembers the answer for the life of
// the process. The lock is not held while the program runs, so two first callers may both ask;
// they store their answers in turn and neither waits for the other's run. A failed run is not
// remembered.
bool CanDrawText(const Context& ctx, const std::string& ffmpeg) {
  static std::mutex mu;
  static std::map<std::string, bool> known;
  {
    std::lock_guard lock(mu);
    if (auto it = known.find(ffmpeg); it != known.end()) return it->second;
  }
  ProcessResult r = RunProcess(ctx, {ffmpeg, {"-hide_banner", "-filters"}, true, false});
  if (!r.ok()) return false;  // asked again next time
  // The blanks on both sides match the whole name in the list's column, not a longer name or a
  // description that contains it.
  bool has = r.out.find(" drawtext ") != std::string::npos;
  std::lock_guard lock(mu);
  known[ffmpeg] = has;
  return has;
}

// The search runs once, at the first call, and the initialisation of a local static is
// thread-safe. An empty result means that no font file is named to drawtext, which must then find
// a font by itself; PreviewVideo handles the case where it cannot.
const std::string& LabelFont() {
  static const std::string font = [] {
    if (kNativePathStyle != PathStyle::kPosix) return std::string();
    for (const char* path : {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/TTF/DejaVuSans.ttf",
                             "/usr/share/fonts/dejavu/DejaVuSans.ttf"})
      if (IsRegularFile(path)) return std::string(path);
    return std::string();
  }();
  return font;
}

// The end of a filter graph that makes every encoding from one picture, so the input is decoded
// once. For a 1280x540 picture and kEncodings it yields
// ",split=7[s0]...[s6];[s4]scale=960:404[e4]" and so on. It begins with a comma because it
// continues the caller's chain.
std::string EncodingsTail(std::span<const JpegEncoding> encodings, int width, int height) {
  std::string tail = Format(",split=%zu", encodings.size());
  for (size_t k = 0; k < encodings.size(); ++k) tail += Format("[s%zu]", k);
  for (size_t k = 0; k < encodings.size(); ++k) {
    // An unscaled copy leaves the graph under its split label [s<k>], a scaled one as [e<k>].
    // EncodingOutputs picks the label by the same test, and the two must agree or ffmpeg is asked
    // to map a label that does not exist.
    if (encodings[k].scale == 1) continue;
    tail += Format(";[s%zu]scale=%d:%d[e%zu]", k, EvenAtLeastTwo(width * encodings[k].scale),
                   EvenAtLeastTwo(height * encodings[k].scale), k);
  }
  return tail;
}

std::vector<std::string> EncodingOutputs(std::span<const JpegEncoding> encodings, const std::string& dir,
                                         const std::string& stem) {
  // Output k goes to <stem>k.jpg, such as sheet0.jpg, and ImageAnswer opens the files by the same
  // numbering. All three functions must be given the same encodings in the same order.
  std::vector<std::string> args;
  for (size_t k = 0; k < encodings.size(); ++k) {
    std::string label = Format(encodings[k].scale == 1 ? "[s%zu]" : "[e%zu]", k);
    // For mjpeg a lower -q:v is a better picture. "-update 1" makes image2 write to the plain file
    // name, which has no number pattern in it.
    args.insert(args.end(), {"-map", label, "-frames:v", "1", "-c:v", "mjpeg", "-q:v",
                             std::to_string(encodings[k].quality), "-f", "image2", "-update", "1",
                             JoinPath(dir, stem + std::to_string(k) + ".jpg")});
  }
  return args;
}

HandlerResult ImageAnswer(const Json& result, std::span<const JpegEncoding> encodings, const std::string& dir,
                          const std::string& stem, int width, int height, const std::string& output,
                          const char* what, const char* tool) {
  // The whole result, the picture as Base64 and the text beside it, stays
  // under this many bytes; a little is kept for the message around them.
  constexpr size_t kResultLimit = 1 << 20;
  constexpr size_t kEnvelope = 4096;
  // The encodings stand best first, so the first one that fits is the best one that fits.
  for (size_t k = 0; k < encodings.size(); ++k) {
    auto jpeg = ReadFile(JoinPath(dir, stem + std::to_string(k) + ".jpg"));
    if (!jpeg || jpeg->empty()) continue;
    // A fresh copy for each try, so the width and height written below belong to the encoding that
    // is returned.
    Json answer = result;
    const JpegEncoding& encoding = encodings[k];
    answer["width"] = encoding.scale == 1 ? width : EvenAtLeastTwo(width * encoding.scale);
    answer["height"] = encoding.scale == 1 ? height : EvenAtLeastTwo(height * encoding.scale);
    auto text = SuccessResult(answer);
    if (!text) return text;
    // Base64 turns every 3 bytes, the last group padded, into 4 characters: 100000 bytes become
    // 133336. A picture can thus take about 783000 bytes at most, less what the text needs.
    if ((jpeg->size() + 2) / 3 * 4 + text->text.size() + kEnvelope > kResultLimit) continue;
    // Saved only once the picture is known to fit, and with the same bytes that are returned. The
    // file may therefore be a smaller or coarser encoding than the first. If it cannot be written
    // the whole call fails.
    if (!output.empty())
      if (auto saved = WriteFinished(output, *jpeg, kMediaFileMode); !saved)
        return ErrorResult("FFMPEG_ENCODE_ERROR", std::string("cannot save the ") + what + ": " + saved.error(), tool);
    text->images.push_back({EncodeBase64(*jpeg), "image/jpeg"});
    return text;
  }
  return ErrorResult("FFMPEG_ENCODE_ERROR", std::string("ffmpeg wrote no ") + what + " small enough to return", tool);
}

namespace {

// How far after its time a keyframe may stand in for a tile: a quarter
// step (`reach`), but a frame short of the next tile's time (the tiles lie
// at least four reaches apart), whose frame (the one on screen then) it
// would otherwise be.
double ReachAfter(const Picture& picture, double reach) {
  // With a reach of 1 second and frames of 0.04 the reach stays 1. With frames of 3.5 seconds it
  // shrinks to 4 - 3.5 = 0.5, and with frames of 5 seconds it would be negative and becomes 0, so
  // no later keyframe is used.
  return std::max(picture.frame > 0 ? std::min(reach, 4 * reach - picture.frame) : reach, 0.0);
}

}  // namespace

// Finds the keyframes in two reads: first those at or before the times, then the stretch after a
// time, as far as a nearer one could still lie. The result has one entry per time, empty where no
// keyframe is within reach. A read that fails counts as finding none, so the tiles concerned are
// sought exactly. Both lists of keyframes must be in ascending order for the binary searches.
std::vector<std::optional<double>> NearestKeyframes(const ToolCall& call, ToolEnv& env, const std::string& input,
                                                    const Picture& picture, const std::vector<double>& times,
                                                    const std::vector<double>& reach) {
  constexpr double kTick = 1e-6;  // ffprobe prints microseconds
  std::vector<std::optional<double>> nearest(times.size());
  std::vector<FfmpegRunner::ReadWindow> landings;
  // A reach of 0 means that no keyframe may stand in, so that time is left out of both reads and
  // its entry stays empty.
  for (size_t i = 0; i < times.size(); ++i)
    if (reach[i] > 0) landings.push_back({times[i], std::nullopt});
  if (landings.empty()) return nearest;
  std::vector<double> before =
      env.ffmpeg.KeyframesRead(call.ctx, input, picture.stream, landings, picture.origin).value_or(std::vector<double>());

  std::vector<FfmpegRunner::ReadWindow> afters;
  std::vector<double> look(times.size(), 0);  // how far past each time a nearer keyframe may lie
  for (size_t i = 0; i < times.size(); ++i) {
    if (reach[i] <= 0) continue;
    // upper_bound finds the first keyframe past the time, so the one before it is the last at or
    // before. With keyframes at 0, 4 and 8 and a reach of 1, the time 8.5 takes 8, while 6 takes
    // none because 4 is 2 seconds away.
    auto landed = std::upper_bound(before.begin(), before.end(), times[i] + kTick);
    if (landed != before.begin() && *(landed - 1) >= times[i] - reach[i] - kTick) nearest[i] = *(landed - 1);
    look[i] = ReachAfter(picture, reach[i]);
    // A later keyframe is of use only if it is nearer than the earlier one. With that one 0.3
    // seconds back, only the next 0.3 seconds are read; with one exactly on the time, nothing more
    // is.
    if (nearest[i]) look[i] = std::min(look[i], times[i] - *nearest[i]);
    if (look[i] > kTick) afters.push_back({times[i], times[i] + look[i]});
  }
  std::vector<double> after =
      env.ffmpeg.KeyframesRead(call.ctx, input, picture.stream, afters, picture.origin).value_or(std::vector<double>());
  for (size_t i = 0; i < times.size(); ++i) {
    if (look[i] <= kTick) continue;
    // `after` holds the keyframes of all the windows together, so the next one may belong to
    // another tile. That is why it is tested against this time's own window.
    auto next = std::upper_bound(after.begin(), after.end(), times[i] + kTick);
    // Nearer than the one before (a tie goes to the earlier).
    if (next != after.end() && *next <= times[i] + look[i] + kTick &&
        (!nearest[i] || *next - times[i] < times[i] - *nearest[i] - kTick))
      nearest[i] = *next;
  }
  return nearest;
}

std::vector<TileSeek> PlanSeeks(const Picture& picture, const std::vector<double>& times,
                                const std::vector<std::optional<double>>& keyframes) {
  // A millisecond past a keyframe: ffmpeg lands on it (the keyframe at or
  // before the seek) whatever the rounding of its time.
  constexpr double kPast = 0.001;
  std::vector<TileSeek> seeks;
  for (size_t i = 0; i < times.size(); ++i) {
    if (keyframes[i]) {
      // A keyframe at 4.0 is sought at 4.001, so its frame comes out at about -0.001. The filter
      // lets frames through from -0.002, which admits the keyframe and holds back any frame before
      // it.
      seeks.push_back({*keyframes[i] + kPast, true, -2 * kPast});
      continue;
    }
    // ffmpeg takes the first frame at or after the seek; a millisecond
    // spares a frame starting exactly at the time from rounding.
    double on_screen = picture.frame > 0 ? times[i] - picture.frame + 0.001 : times[i];
    // The seek goes back almost one frame, to reach the frame on screen at that time. With frames
    // of 0.04 seconds, the time 5.03 seeks to 4.991 and gets the frame that began at 5.0; a seek
    // to 5.03 itself would get the next one, at 5.04. Near the beginning the seek is held at 0.
    seeks.push_back({std::max(on_screen, 0.0), false, 0});
  }
  return seeks;
}

namespace {

// One ffmpeg run: each tile seeks in its own reading of the input and takes
// one frame, which reports its time (showinfo@t<N>, in microseconds) and
// wears it as a label; the tiles are laid out in reading order and the sheet
// is encoded in every way of kEncodings, each to its own file in `dir`.
// (The sheet's time is set to 0: a tile taken from a keyframe before its
// seek point starts before 0, and a picture there would be dropped.)
std::vector<std::string> SheetArgs(const std::string& input, const Picture& picture,
                                   const std::vector<TileSeek>& seeks, const SheetLayout& layout, bool labels,
                                   const std::string& dir) {
  // The graph's filters each see a frame or a few: threads of their own
  // would cost more to start than they save.
  std::vector<std::string> args = {"-hide_banner", "-v", "info", "-filter_complex_threads", "1"};
  // Options before an -i apply to that input alone, so they are repeated for each. Input i belongs
  // to tile i, and the graph below counts on that order.
  for (const TileSeek& seek : seeks) {
    // Each reading decodes a frame or a few: one decoder thread each, and
    // the sound and other streams left unread.
    args.insert(args.end(), {"-threads", "1", "-an", "-sn", "-dn"});
    // By default ffmpeg decodes from the keyframe and drops the frames before the seek point. The
    // keyframe lies a millisecond before it and would be dropped too.
    if (seek.keyframe) args.push_back("-noaccurate_seek");
    args.insert(args.end(), {"-ss", Format("%.6f", seek.at), "-i", input});
  }
  // A ninth of the tile's height, held between 10 and 40: a tile 180 high gets a font of 20.
  int font = std::clamp(layout.tile_height / 9, 10, 40);
  std::string font_file = LabelFont().empty() ? "" : "fontfile='" + EscapeSubtitlesPath(LabelFont()) + "':";
  std::string graph;
  for (size_t i = 0; i < seeks.size(); ++i) {
    // One chain per tile, from the chosen video stream of input i to the label [t<i>]. The number
    // in showinfo@t<i> is what ReadTileReports later uses to tell the tiles apart.
    graph += Format("[%zu:v:%d]", i, picture.stream);
    // From the keyframe it landed on, a tile decodes no further than it must.
    if (seeks[i].keyframe)
      graph += Format("select='gte(t\\,%.6f)',", seeks[i].from);
    // showinfo sums every pixel it sees: it looks at the tile, not the frame.
    // A tile is a small picture: bilinear scaling shows it as well, sooner.
    graph += Format("trim=end_frame=1,settb=AVTB,scale=%d:%d:flags=bilinear,setsar=1,showinfo@t%zu", layout.tile_width,
                    layout.tile_height, i);
    // The label shows the frame's own time: its time after the seek plus
    // where the seek went.
    if (labels)
      graph += Format(",drawtext=%stext='%%{pts\\:hms\\:%.6f}':x=%d:y=%d:fontsize=%d:fontcolor=white:box=1:"
                      "boxcolor=black@0.6:boxborderw=%d",
                      font_file.c_str(), seeks[i].at, font / 2, font / 2, font, std::max(2, font / 5));
    graph += Format("[t%zu];", i);
  }
  for (size_t i = 0; i < seeks.size(); ++i) graph += Format("[t%zu]", i);
  // concat puts the single frames one after another in one stream, from which tile fills the grid
  // row by row. A tile that yields no frame is passed over and the later ones move up. The frame
  // count must not exceed columns times rows; LayOutSheet ensures this by rounding the rows up.
  graph += Format("concat=n=%zu:v=1:a=0,tile=%dx%d:nb_frames=%zu,setpts=0,format=yuvj420p", seeks.size(),
                  layout.columns, layout.rows, seeks.size());
  graph += EncodingsTail(kEncodings, layout.width(), layout.height());
  args.insert(args.end(), {"-filter_complex", graph});
  for (std::string& arg : EncodingOutputs(kEncodings, dir, "sheet")) args.push_back(std::move(arg));
  return args;
}

// The arguments are checked before ffprobe or ffmpeg is started, so a wrong one costs no run. Then
// the times are chosen, turned into seeks, drawn in one ffmpeg run, and matched with the times
// that run reports.
HandlerResult PreviewVideo(const ToolCall& call, ToolEnv& env) {
  const char* tool = kPreviewTool;
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", tool);
  if (auto missing = CheckInputExists(input, tool)) return *missing;
  auto frames = IntInRange(call, "frames", 12, 1, kMaxFrames, tool);
  if (!frames) return frames.error();
  auto columns = IntInRange(call, "columns", 4, 1, kMaxFrames, tool);
  if (!columns) return columns.error();
  auto width = IntInRange(call, "width", 1280, 320, 2048, tool);
  if (!width) return width.error();
  bool exact = GetBoolArg(call.args, "exact", false);

  // `at`: these times instead of even steps.
  std::vector<double> at;
  // These times are kept in the order given, duplicates too, and the tiles follow that order. An
  // empty list leaves the even steps in force.
  if (const Json* list = GetArg(call.args, "at"); list && list->is_array()) {
    if (list->size() > static_cast<size_t>(kMaxFrames))
      return ErrorResult("INVALID_INPUT", Format("at holds %zu times; at most %d", list->size(), kMaxFrames), tool);
    for (size_t i = 0; i < list->size(); ++i) {
      const Json& item = (*list)[i];
      std::string place = "at[" + std::to_string(i) + "]";
      if (!item.is_string()) return ErrorResult("INVALID_INPUT", place + " must be a timestamp string", tool);
      auto parsed = ParseTimestamp(item.get<std::string>());
      if (!parsed) return ErrorResult("INVALID_TIMESTAMP", place + ": " + parsed.error(), tool);
      at.push_back(TimestampToSeconds(*parsed).value_or(0));
    }
  }
  std::string output = GetStringArg(call.args, "output");
  // The path is resolved first, so the tests of its extension and against the input look at the
  // file that would really be written.
  if (!output.empty()) {
    output = OutputPath(env.config, output);
    std::string ext = AsciiLower(Extension(output));
    if (ext != ".jpg" && ext != ".jpeg")
      return ErrorResult("INVALID_INPUT", "output must name a .jpg file (the sheet is a JPEG image): " + output, tool);
    if (auto clash = CheckOutputNotInput(output, {input}, tool)) return *clash;
  }

  auto picture = ReadPicture(call, env, input, tool);
  if (!picture) return picture.error();
  auto range = ReadRange(call, picture->duration, tool);
  if (!range) return range.error();

  // Each tile's time and how far from it a keyframe may stand in for it: a
  // quarter of the step between tiles.
  std::vector<double> times, reach;
  if (at.empty()) {
    times = EvenSteps(range->first, range->second, *frames);
    // For 12 frames over 120 seconds the step is 10 and the reach 2.5 seconds.
    reach.assign(times.size(), (range->second - range->first) / *frames / 4);
  } else {
    for (size_t i = 0; i < at.size(); ++i) {
      if (picture->duration > 0 && at[i] >= picture->duration)
        return ErrorResult("INVALID_TIMESTAMP",
                           Format("at[%zu] ", i) + FormatTimestamp(at[i]) + " is past the end of the input (" +
                               FormatTimestamp(picture->duration) + ")",
                           tool);
      // The distance to the nearest different time; 0 means none found yet. Times 1, 5, 5 and 13
      // have gaps 4, 4, 4 and 8, so reaches 1, 1, 1 and 2. A single time, or one merely repeated,
      // keeps 0 and is shown exactly.
      double gap = 0;
      for (size_t j = 0; j < at.size(); ++j)
        if (j != i && at[j] != at[i]) {
          double d = std::fabs(at[j] - at[i]);
          gap = gap == 0 ? d : std::min(gap, d);
        }
      reach.push_back(gap / 4);
    }
    times = at;
  }
  SheetLayout layout = LayOutSheet(static_cast<int>(times.size()), *columns, *width, picture->aspect);

  // Holds the encoded sheets, so it must stay alive until ImageAnswer has read them.
  auto scratch = ScratchDir::Create(env.config.TempDir);
  if (!scratch) return ErrorResult("FFMPEG_ENCODE_ERROR", scratch.error(), tool);
  // Starts with every entry empty. With `exact` set it stays so, and PlanSeeks plans an exact seek
  // for each tile.
  std::vector<std::optional<double>> keyframes(times.size());
  if (!exact) keyframes = NearestKeyframes(call, env, input, *picture, times, reach);
  std::vector<TileSeek> seeks = PlanSeeks(*picture, times, keyframes);
  bool labels = CanDrawText(call.ctx, env.ffmpeg.ffmpeg_path());
  auto run = env.ffmpeg.Analyze(call.ctx, SheetArgs(input, *picture, seeks, layout, labels, scratch->path()));
  // Tried again once, and only when the error names drawtext; other failures would recur. The
  // seeks do not depend on the labels and are used again.
  if (!run && labels && run.error().find("drawtext") != std::string::npos) {
    // A build whose drawtext finds no font: the tiles go unlabelled.
    labels = false;
    run = env.ffmpeg.Analyze(call.ctx, SheetArgs(input, *picture, seeks, layout, labels, scratch->path()));
  }
  if (!run) return ErrorResult("FFMPEG_ENCODE_ERROR", run.error(), tool);

  // The times of the frames shown, as ffmpeg reported them.
  std::map<int, long long> shown = ReadTileReports(run->err);
  Json listed = Json::array();
  std::vector<std::string> missing;
  for (size_t i = 0; i < seeks.size(); ++i) {
    auto it = shown.find(static_cast<int>(i));
    if (it == shown.end()) {
      missing.push_back(FormatTimestamp(times[i]));
      continue;
    }
    // ffmpeg reports the time counted from the seek, so the seek is added back: 4.001 and -0.001
    // give 4.000. The listed time is that of the frame really shown, which can differ from the one
    // asked for.
    double time = std::max(seeks[i].at + static_cast<double>(it->second) / 1e6, 0.0);
    // Numbered by place on the sheet, not by place in `times`: after a missing tile the rest move
    // up, and the list must follow.
    listed.push_back({{"index", static_cast<int64_t>(listed.size() + 1)}, {"time", FormatTimestamp(time)}});
  }
  if (listed.empty())
    return ErrorResult("FFMPEG_ENCODE_ERROR", "ffmpeg found no frame to show in " + input, tool);

  Json result = {{"input", input}, {"frames", listed}, {"columns", layout.columns}, {"rows", layout.rows}};
  if (!output.empty()) result["output"] = output;
  if (!missing.empty()) {
    std::string times_missing;
    for (const std::string& t : missing) times_missing += (times_missing.empty() ? "" : ", ") + t;
    result["warning"] = "no frame could be read at " + times_missing;
  }
  // There is one warning field, and the missing frames take precedence over the note on damage.
  if (auto damage = DamageWarning(*run); damage && missing.empty()) result["warning"] = *damage;

  return ImageAnswer(result, kEncodings, scratch->path(), "sheet", layout.width(), layout.height(), output, "sheet",
                     tool);
}

// ---------------------------------------------------------------------------
// detect_scenes

constexpr const char* kScenesTool = "detect_scenes";
// Scenes are told apart at this width: shot changes show at any size, and
// the frames compared are a hundredth of a full-HD picture.
constexpr int kSceneWidth = 160;

HandlerResult DetectScenes(const ToolCall& call, ToolEnv& env) {
  const char* tool = kScenesTool;
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", tool);
  if (auto missing = CheckInputExists(input, tool)) return *missing;
  double threshold = GetFloatArg(call.args, "threshold", 0.3);
  // Written as a negation so that NaN is refused as well.
  if (!(threshold >= 0 && threshold <= 1))
    return ErrorResult("INVALID_INPUT", Format("threshold must be between 0 and 1 (got %g)", threshold), tool);
  double min_shot = GetFloatArg(call.args, "min_shot", 1.0);
  if (!(min_shot >= 0) || !std::isfinite(min_shot))
    return ErrorResult("INVALID_INPUT", Format("min_shot must be 0 seconds or more (got %g)", min_shot), tool);

  auto picture = ReadPicture(call, env, input, tool);
  if (!picture) return picture.error();
  auto range = ReadRange(call, picture->duration, tool);
  if (!range) return range.error();
  auto [from, to] = *range;
  bool ranged = GetArg(call.args, "start") || GetArg(call.args, "end");
  // Set before the run, and only for a call that names a start or an end, so that progress is
  // measured against the part that is read.
  if (ProgressMeter* meter = call.ctx.meter(); meter && ranged) meter->ExpectRange(from, to);

  // Each frame's time leaves the filters in microseconds (settb=AVTB), as
  // exact as the input's own clock, however long the file.
  std::vector<std::string> args = {"-hide_banner", "-v", "info", "-nostdin"};
  // Placed before -i, so ffmpeg seeks in the input and counts times from there. The start is added
  // back to each change below.
  if (from > 0) args.insert(args.end(), {"-ss", Format("%.6f", from)});
  args.insert(args.end(), {"-i", input});
  // -t takes a length, not an end: 60 to 90 gives 30. It is left out when the range runs to the
  // known end of the input.
  if (picture->duration <= 0 || to < picture->duration) args.insert(args.end(), {"-t", Format("%.6f", to - from)});
  // The picture is scaled before select compares frames, so the comparison works on the small
  // ones. -2 keeps the shape with an even height. The comma inside the expression is escaped
  // because a bare one would end the filter. No file is written: the answer is in the log that
  // metadata=print leaves.
  args.insert(args.end(),
              {"-map", Format("0:v:%d", picture->stream), "-an", "-sn", "-dn", "-vf",
               Format("scale=%d:-2,select='gt(scene\\,%.6f)',settb=AVTB,metadata=print", kSceneWidth, threshold),
               "-f", "null", "-"});
  auto run = env.ffmpeg.Analyze(call.ctx, args);
  if (!run) return ErrorResult("FFMPEG_ENCODE_ERROR", run.error(), tool);

  std::vector<SceneChange> found;
  for (SceneChange change : ReadSceneChanges(run->err)) {
    change.time += from;
    // Strict at both ends: a change right at the start or the end would make a shot of no length
    // in ShotsBetween. The range is applied before KeepApart, so a change outside it cannot push
    // out one inside.
    if (change.time > from && change.time < to) found.push_back(change);
  }
  std::vector<SceneChange> changes = KeepApart(found, min_shot);
  Json listed = Json::array();
  for (const SceneChange& change : changes)
    listed.push_back({{"time", FormatTimestamp(change.time)}, {"score", std::round(change.score * 1000) / 1000}});
  Json shots = Json::array();
  for (const Shot& shot : ShotsBetween(from, to, changes))
    shots.push_back({{"index", static_cast<int64_t>(shots.size() + 1)},
                     {"start", FormatTimestamp(shot.start)},
                     {"end", FormatTimestamp(shot.end)}});
  // Counts shots, not changes. From 0 to 60 with changes at 12 and 30 the shots are 0-12, 12-30
  // and 30-60, and the count is 3.
  int64_t count = static_cast<int64_t>(shots.size());
  return SuccessResult(WithWarning(
      {{"input", input}, {"changes", listed}, {"shots", shots}, {"count", count}}, DamageWarning(*run)));
}

}  // namespace

// The limits and defaults in these texts repeat those in PreviewVideo, and the quarter step
// repeats its reach. Nothing ties them together, so a change to one needs the same change to the
// other.
const ToolDef kPreviewVideo = {
    {kPreviewTool,
     "Look at a video: one image (a contact sheet) of frames at even steps or at the given times, each labelled "
     "with its time, returned so the assistant can see it. The text part lists the time of every frame shown, in "
     "reading order.",
     {{"input", ParamKind::kString, "Path to the video file", true},
      {"start", ParamKind::kString, "Start of the range to look at (e.g. '1:30' or '00:01:30.500'; default: the beginning)"},
      {"end", ParamKind::kString, "End of the range to look at (default: the end of the video)"},
      {"frames", ParamKind::kNumber, "Number of frames, 1-48 (default: 12)"},
      {"at", ParamKind::kArray, "Timestamps of the frames to show instead of even steps (at most 48)"},
      {"columns", ParamKind::kNumber, "Frames per row (default: 4, fewer when there are fewer frames)"},
      {"width", ParamKind::kNumber, "Width of the whole sheet in pixels, 320-2048 (default: 1280)"},
      {"exact", ParamKind::kBoolean,
       "true: always the exact frame at each time; false (default): the keyframe nearest each time when one lies "
       "within a quarter of the step between frames (faster)"},
      {"output", ParamKind::kString, "Also save the sheet as this .jpg file (optional)"}}},
    PreviewVideo};

// The defaults of 0.3 and 1.0 named here are set in DetectScenes and must be kept the same in both
// places.
const ToolDef kDetectScenes = {
    {kScenesTool,
     "Find scene changes (cuts between shots) in a video and list the shots with their start and end times. The "
     "times can be passed to trim_video as they are (with precise true for a cut to the frame).",
     {{"input", ParamKind::kString, "Path to the video file", true},
      {"threshold", ParamKind::kNumber, "How different two frames must be to count as a cut, 0-1 (default: 0.3; lower finds more)"},
      {"min_shot", ParamKind::kNumber,
       "Shortest shot in seconds (default: 1.0): a change closer than this to the previous one is dropped"},
      {"start", ParamKind::kString, "Start of the range to search (default: the beginning)"},
      {"end", ParamKind::kString, "End of the range to search (default: the end of the video)"}}},
    DetectScenes};

}  // namespace rw
