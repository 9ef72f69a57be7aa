// timeline_view: a stretch of a video as an editor shows it, in one image
// the assistant can look at: a ruler, a strip of frames, the sound's
// waveform with its silences shaded, the spoken words at their times, and
// the scene changes as lines across it all.
#include "tools/timeline.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/paths.h"
#include "base/progress.h"
#include "base/scratch_dir.h"
#include "base/strings.h"
#include "base/timestamps.h"
#include "media/filter_escape.h"
#include "media/transcript.h"
#include "tools/common.h"
#include "tools/listening.h"
#include "tools/looking.h"
#include "tools/picture_input.h"
#include "tools/tools.h"

namespace rw {

// ---------------------------------------------------------------------------
// Pure pieces

int TimelineX(const TimelineLayout& layout, double t) {
  double span = layout.end - layout.start;
  if (span <= 0) return 0;
  double x = (t - layout.start) / span * layout.width;
  return std::clamp(static_cast<int>(std::lround(x)), 0, layout.width);
}

double TickStep(double span, int width) {
  static constexpr double kSteps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200};
  int most = std::max(2, width / 100);
  for (double step : kSteps)
    if (span / step <= most) return step;
  return std::ceil(span / most / 3600) * 3600;
}

std::string TickLabel(double t, double step) {
  long long tenths = std::llround(t * 10);
  long long whole = tenths / 10;
  std::string label = whole >= 3600 ? Format("%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60)
                                    : Format("%lld:%02lld", whole / 60, whole % 60);
  if (step < 1) label += Format(".%lld", tenths % 10);
  return label;
}

int LabelWidth(std::string_view text, int font_size) {
  double width = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;
    // Scripts from CJK on are about a square each; the rest narrower.
    width += byte >= 0xE3 ? 1.0 : 0.62;
  }
  return static_cast<int>(std::ceil(width * font_size)) + 4;
}

std::vector<PlacedWord> PlaceWords(const TimelineLayout& layout, const std::vector<const TranscriptWord*>& words,
                                   int font_size, int rows) {
  std::vector<PlacedWord> placed;
  std::vector<int> free_from(static_cast<size_t>(std::max(rows, 1)), 0);
  for (const TranscriptWord* word : words) {
    if (word->end <= layout.start || word->start >= layout.end) continue;
    int x = TimelineX(layout, std::max(word->start, layout.start));
    int w = LabelWidth(word->text, font_size);
    for (size_t row = 0; row < free_from.size(); ++row) {
      if (x < free_from[row]) continue;
      placed.push_back({word, x, static_cast<int>(row)});
      free_from[row] = x + w;
      break;
    }
  }
  return placed;
}

namespace {

constexpr const char* kTool = "timeline_view";
constexpr int kMinFrames = 2, kMaxFrames = 24;
constexpr int kMinWidth = 640, kMaxWidth = 2048;
// Scene changes are told apart at this width, as detect_scenes does.
constexpr int kSceneWidth = 160;
constexpr double kSceneThreshold = 0.3;
// Silence as detect_silence finds it by default.
constexpr double kSilenceNoise = -35;
constexpr double kSilenceMin = 0.5;

// The encodings tried, best first.
constexpr JpegEncoding kEncodings[] = {{1, 4}, {1, 8}, {1, 16}, {0.75, 16}, {0.5, 24}};

// What one reading of the range found: where the shots change and where
// the sound is quiet, in seconds of the input.
struct Marks {
  std::vector<SceneChange> changes;
  std::vector<Stretch> silences;
};

// Scenes and silences in one reading of the range: the picture at a small
// size through the scene score, the sound through the silence detector.
Expected<Marks> FindMarks(const ToolCall& call, ToolEnv& env, const std::string& input, const Picture& picture,
                          bool sound, double from, double to) {
  std::vector<std::string> args = {"-hide_banner", "-v", "info", "-nostdin"};
  if (from > 0) args.insert(args.end(), {"-ss", Format("%.6f", from)});
  args.insert(args.end(), {"-t", Format("%.6f", to - from), "-i", input});
  std::string graph = Format("[0:v:%d]scale=%d:-2,select='gt(scene\\,%.6f)',settb=AVTB,metadata=print[v]",
                             picture.stream, kSceneWidth, kSceneThreshold);
  if (sound) graph += Format(";[0:a:0]silencedetect=noise=%gdB:d=%g[a]", kSilenceNoise, kSilenceMin);
  args.insert(args.end(), {"-filter_complex", graph, "-map", "[v]", "-f", "null", "-"});
  if (sound) args.insert(args.end(), {"-map", "[a]", "-f", "null", "-"});
  auto run = env.ffmpeg.Analyze(call.ctx, args);
  if (!run) return tl::unexpected(run.error());
  Marks marks;
  for (SceneChange change : ReadSceneChanges(run->err)) {
    change.time += from;
    if (change.time > from && change.time < to) marks.changes.push_back(change);
  }
  marks.changes = KeepApart(marks.changes, 0.5);
  for (Stretch s : ParseSilences(run->err, to - from)) marks.silences.push_back({s.start + from, s.end + from});
  return marks;
}

// The transcript to draw: the one named, else the one beside the input,
// else the one transcribe writes into the output folder; none when there
// is none. A named one that cannot be read is an error.
tl::expected<std::optional<std::pair<std::string, Transcript>>, ToolResult> FindTranscript(const ToolCall& call,
                                                                                          ToolEnv& env,
                                                                                          const std::string& input) {
  std::string named = GetStringArg(call.args, "transcript");
  std::vector<std::string> candidates;
  if (!named.empty()) {
    if (auto missing = CheckInputExists(named, kTool)) return tl::unexpected(*missing);
    candidates.push_back(named);
  } else {
    candidates = TranscriptPlaces(env.config.OutputDir, input);
  }
  for (const std::string& path : candidates) {
    if (!IsRegularFile(path)) continue;
    auto text = ReadFile(path);
    if (!text) return tl::unexpected(ErrorResult("INVALID_INPUT", path + " cannot be read: " + text.error(), kTool));
    auto transcript = ParseTranscript(*text, path);
    if (!transcript) return tl::unexpected(ErrorResult("INVALID_INPUT", transcript.error(), kTool));
    return std::optional<std::pair<std::string, Transcript>>(std::make_pair(path, std::move(*transcript)));
  }
  return std::optional<std::pair<std::string, Transcript>>();
}

struct Lanes {
  int ruler = 0, strip = 0, wave = 0, words = 0;
  int tile_width = 0;
  int font = 12;
  int word_rows = 2;
  int total() const { return ruler + strip + wave + words; }
};

Lanes LayOutLanes(int width, int frames, double aspect, bool has_words) {
  Lanes lanes;
  lanes.font = std::clamp(width / 90, 11, 18);
  lanes.ruler = EvenAtLeastTwo(lanes.font + 10);
  lanes.tile_width = EvenAtLeastTwo(static_cast<double>(width) / frames);
  lanes.strip = EvenAtLeastTwo(lanes.tile_width / std::max(aspect, 0.1));
  lanes.wave = EvenAtLeastTwo(width / 10.0);
  lanes.words = has_words ? EvenAtLeastTwo((lanes.font + 8) * lanes.word_rows) : 0;
  return lanes;
}

std::string Text(const std::string& text) { return "'" + EscapeFilterValue(text) + "'"; }

// The one ffmpeg run that draws the picture: a reading of the input per
// frame, one of the range's sound for the waveform, generated lanes for the
// ruler and the words, all stacked, marked and encoded in every way of
// kEncodings into `dir`.
std::string PictureGraph(const TimelineLayout& layout, const Lanes& lanes, const Picture& picture,
                         const std::vector<TileSeek>& seeks, bool sound, bool labels, const Marks& marks,
                         const std::vector<PlacedWord>& words, int frames) {
  std::string font_file = LabelFont().empty() ? "" : "fontfile=" + Text(LabelFont()) + ":";
  auto draw = [&](const std::string& text, int x, int y, int size, const char* color) {
    return Format(",drawtext=%sexpansion=none:text=%s:x=%d:y=%d:fontsize=%d:fontcolor=%s", font_file.c_str(),
                  Text(text).c_str(), x, y, size, color);
  };
  const int W = layout.width;
  std::string g;
  // The frames, each its own tile, in a row.
  for (int i = 0; i < frames; ++i) {
    const TileSeek& seek = seeks[static_cast<size_t>(i)];
    g += Format("[%d:v:%d]", i, picture.stream);
    // From the keyframe it landed on, a frame decodes no further than it must.
    if (seek.keyframe) g += Format("select='gte(t\\,%.6f)',", seek.from);
    g += Format("trim=end_frame=1,settb=AVTB,scale=%d:%d:flags=bilinear,setsar=1,showinfo@t%d", lanes.tile_width,
                lanes.strip, i);
    if (labels)
      g += Format(",drawtext=%stext='%%{pts\\:hms\\:%.6f}':x=3:y=3:fontsize=%d:fontcolor=white:box=1:"
                  "boxcolor=black@0.6:boxborderw=2",
                  font_file.c_str(), seek.at, lanes.font - 1);
    g += Format("[t%d];", i);
  }
  for (int i = 0; i < frames; ++i) g += Format("[t%d]", i);
  g += Format("concat=n=%d:v=1:a=0,tile=%dx1:nb_frames=%d,setpts=0,scale=%d:%d,format=yuv444p[strip];", frames,
              frames, frames, W, lanes.strip);
  // The ruler: a tick and its time at every step.
  g += Format("color=c=0x101010:s=%dx%d:r=1:d=1,format=yuv444p", W, lanes.ruler);
  double step = TickStep(layout.end - layout.start, W);
  for (double t = std::ceil(layout.start / step - 1e-9) * step; t <= layout.end + 1e-9; t += step) {
    int x = TimelineX(layout, t);
    g += Format(",drawbox=x=%d:y=%d:w=1:h=%d:color=0xA0A0A0:t=fill", std::min(x, W - 1), lanes.ruler - 5, 5);
    if (labels && x < W - 20) g += draw(TickLabel(t, step), x + 2, 3, lanes.font - 2, "0xC8C8C8");
  }
  g += "[ruler];";
  // The waveform, quiet stretches shaded.
  if (sound) {
    g += Format("[%d:a:0]aformat=channel_layouts=mono,showwavespic=s=%dx%d:colors=0x4FC3F7,setpts=0,format=yuv444p",
                frames, W, lanes.wave);
  } else {
    g += Format("color=c=0x000000:s=%dx%d:r=1:d=1,format=yuv444p", W, lanes.wave);
  }
  for (const Stretch& s : marks.silences) {
    int x0 = TimelineX(layout, s.start), x1 = TimelineX(layout, s.end);
    if (x1 > x0) g += Format(",drawbox=x=%d:y=0:w=%d:h=%d:color=0x808080@0.5:t=fill", x0, x1 - x0, lanes.wave);
  }
  g += "[wave];";
  // The words, each at its start, on the first row where it fits.
  std::string stack = "[ruler][strip][wave]";
  int lanes_count = 3;
  if (lanes.words > 0) {
    g += Format("color=c=0x181818:s=%dx%d:r=1:d=1,format=yuv444p", W, lanes.words);
    int row_height = lanes.words / lanes.word_rows;
    for (const PlacedWord& p : words) {
      int y = p.row * row_height;
      g += Format(",drawbox=x=%d:y=%d:w=1:h=%d:color=0xFFD54F:t=fill", std::min(p.x, W - 1), y, row_height);
      if (labels) g += draw(p.word->text, p.x + 3, y + 4, lanes.font, "white");
    }
    g += "[words];";
    stack += "[words]";
    ++lanes_count;
  }
  g += Format("%svstack=inputs=%d", stack.c_str(), lanes_count);
  // Scene changes: a line from below the ruler to the bottom.
  for (const SceneChange& c : marks.changes) {
    g += Format(",drawbox=x=%d:y=%d:w=2:h=%d:color=0xFF1744:t=fill", std::min(TimelineX(layout, c.time), W - 2),
                lanes.ruler, lanes.total() - lanes.ruler);
  }
  // Full colour resolution: thin lines and small letters keep their colour.
  g += ",format=yuvj444p" + EncodingsTail(kEncodings, W, lanes.total());
  return g;
}

HandlerResult TimelineView(const ToolCall& call, ToolEnv& env) {
  const char* tool = kTool;
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", tool);
  if (auto missing = CheckInputExists(input, tool)) return *missing;
  auto frames = IntInRange(call, "frames", 8, kMinFrames, kMaxFrames, tool);
  if (!frames) return frames.error();
  auto width = IntInRange(call, "width", 1280, kMinWidth, kMaxWidth, tool);
  if (!width) return width.error();
  bool with_marks = GetBoolArg(call.args, "marks", true);

  auto picture = ReadPicture(call, env, input, tool);
  if (!picture) return picture.error();
  auto range = ReadRange(call, picture->duration, tool);
  if (!range) return range.error();
  const double from = range->first, to = range->second;
  auto transcript = FindTranscript(call, env, input);
  if (!transcript) return transcript.error();

  const bool sound = picture->sound;

  if (ProgressMeter* meter = call.ctx.meter(); meter && (from > 0 || to < picture->duration))
    meter->ExpectRange(from, to);
  Marks marks;
  if (with_marks) {
    auto found = FindMarks(call, env, input, *picture, sound, from, to);
    if (!found) return ErrorResult("FFMPEG_ENCODE_ERROR", found.error(), tool);
    marks = std::move(*found);
  }

  TimelineLayout layout{from, to, EvenAtLeastTwo(*width)};
  std::vector<const TranscriptWord*> all_words;
  if (*transcript) all_words = AllWords((*transcript)->second);
  std::vector<const TranscriptWord*> in_range;
  for (const TranscriptWord* w : all_words)
    if (w->end > from && w->start < to) in_range.push_back(w);
  Lanes lanes = LayOutLanes(layout.width, *frames, picture->aspect, !in_range.empty());
  std::vector<PlacedWord> placed = PlaceWords(layout, in_range, lanes.font, lanes.word_rows);

  // Each frame is the one at the middle of its tile's stretch, or the
  // keyframe nearest it within a quarter of the stretch (found in two short
  // reads, and no decoding up to the time).
  std::vector<double> times = EvenSteps(from, to, *frames);
  std::vector<double> reach(times.size(), (to - from) / *frames / 4);
  std::vector<TileSeek> seeks = PlanSeeks(*picture, times, NearestKeyframes(call, env, input, *picture, times, reach));

  auto scratch = ScratchDir::Create(env.config.TempDir);
  if (!scratch) return ErrorResult("FFMPEG_ENCODE_ERROR", scratch.error(), tool);
  bool labels = CanDrawText(call.ctx, env.ffmpeg.ffmpeg_path());
  auto picture_args = [&](bool with_labels) -> Expected<std::vector<std::string>> {
    std::string graph = PictureGraph(layout, lanes, *picture, seeks, sound, with_labels, marks, placed, *frames);
    // Hundreds of words make a graph too long for a command line.
    std::string script = JoinPath(scratch->path(), "timeline.graph");
    if (auto saved = WriteFile(script, graph); !saved) return tl::unexpected(saved.error());
    std::vector<std::string> args = {"-hide_banner", "-v", "info", "-nostdin", "-filter_complex_threads", "1"};
    for (const TileSeek& seek : seeks) {
      args.insert(args.end(), {"-threads", "1", "-an", "-sn", "-dn"});
      if (seek.keyframe) args.push_back("-noaccurate_seek");
      args.insert(args.end(), {"-ss", Format("%.6f", seek.at), "-i", input});
    }
    if (sound) {
      args.insert(args.end(), {"-vn", "-sn", "-dn"});
      if (from > 0) args.insert(args.end(), {"-ss", Format("%.6f", from)});
      args.insert(args.end(), {"-t", Format("%.6f", to - from), "-i", input});
    }
    args.insert(args.end(), {"-filter_complex_script", script});
    for (std::string& arg : EncodingOutputs(kEncodings, scratch->path(), "timeline")) args.push_back(std::move(arg));
    return args;
  };
  auto args = picture_args(labels);
  if (!args) return ErrorResult("FFMPEG_ENCODE_ERROR", args.error(), tool);
  auto run = env.ffmpeg.Analyze(call.ctx, *args);
  if (!run && labels && run.error().find("drawtext") != std::string::npos) {
    // A build whose drawtext finds no font: the image goes unlabelled.
    labels = false;
    args = picture_args(labels);
    if (!args) return ErrorResult("FFMPEG_ENCODE_ERROR", args.error(), tool);
    run = env.ffmpeg.Analyze(call.ctx, *args);
  }
  if (!run) return ErrorResult("FFMPEG_ENCODE_ERROR", run.error(), tool);

  // The text: what the image shows, with its times.
  std::map<int, long long> shown = ReadTileReports(run->err);
  Json listed = Json::array();
  for (int i = 0; i < *frames; ++i) {
    auto it = shown.find(i);
    double time = it == shown.end() ? times[static_cast<size_t>(i)]
                                    : std::max(seeks[static_cast<size_t>(i)].at + static_cast<double>(it->second) / 1e6, 0.0);
    listed.push_back({{"index", i + 1}, {"time", FormatTimestamp(time)}});
  }
  Json words = Json::array();
  for (const PlacedWord& p : placed)
    words.push_back({{"start", FormatTimestamp(p.word->start)}, {"text", p.word->text}});
  Json silences = Json::array();
  for (const Stretch& s : marks.silences)
    silences.push_back({{"start", FormatTimestamp(s.start)}, {"end", FormatTimestamp(s.end)}});
  Json changes = Json::array();
  for (const SceneChange& c : marks.changes) changes.push_back({{"time", FormatTimestamp(c.time)}});
  Json result = {{"input", input},       {"start", FormatTimestamp(from)}, {"end", FormatTimestamp(to)},
                 {"frames", listed},     {"words", words},                 {"silences", silences},
                 {"changes", changes}};
  if (*transcript) {
    result["transcript"] = (*transcript)->first;
    if (placed.size() < in_range.size())
      result["words_not_drawn"] = static_cast<int64_t>(in_range.size() - placed.size());
  }
  if (!with_marks) result["marks"] = false;
  if (auto damage = DamageWarning(*run)) result["warning"] = *damage;

  return ImageAnswer(result, kEncodings, scratch->path(), "timeline", layout.width, lanes.total(), "",
                     "timeline image", tool);
}

}  // namespace

const ToolDef kTimelineView = {
    {kTool,
     "Look at a stretch of a video as an editor's timeline: a strip of frames, the sound's waveform, the spoken "
     "words at their times, silences and scene changes marked, in one image the assistant can see.",
     {{"input", ParamKind::kString, "Path to the video file", true},
      {"start", ParamKind::kString, "Start of the stretch (e.g. '1:30'; default: the beginning)"},
      {"end", ParamKind::kString, "End of the stretch (default: the end of the video)"},
      {"frames", ParamKind::kNumber, "Frames in the strip, 2-24 (default: 8)"},
      {"width", ParamKind::kNumber, "Width of the image in pixels, 640-2048 (default: 1280)"},
      {"transcript", ParamKind::kString,
       "A .words.json transcript to draw the words from (default: the one beside the input or the one transcribe "
       "wrote for it in the output folder, if any)"},
      {"marks", ParamKind::kBoolean,
       "Shade the silences and draw the scene changes (default: true; false skips the reading that finds them)"}}},
    TimelineView};

}  // namespace rw
