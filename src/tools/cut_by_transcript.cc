// cut_by_transcript: jump cuts by what is said. The words to drop (filler
// words by default), or the phrases to keep, are found in the input's
// transcript; each cut is moved to the quietest 10 ms near its word boundary,
// found in one analysis of the sound, and faded over 20 ms on each side, so
// no cut clicks. The picture is cut at the frame nearest its sound, in the
// same encode, and the output gets its own transcript, every kept word
// re-timed to where it now is.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "base/fs.h"
#include "base/numbers.h"
#include "base/paths.h"
#include "base/strings.h"
#include "base/timestamps.h"
#include "media/output_name.h"
#include "media/transcript.h"
#include "tools/common.h"
#include "tools/jump_cuts.h"
#include "tools/tools.h"

namespace rw {

namespace {

constexpr const char* kTool = "cut_by_transcript";

// How far a cut may move from its word boundary to find quiet, the piece of
// sound it looks at, and the fade on each side of it.
constexpr double kSearch = 0.08;
constexpr double kBlock = 0.01;
constexpr double kFade = 0.02;

// Far beyond any transcript that .words.json holds (kMaxTranscriptWords).
constexpr uintmax_t kMaxTranscriptBytes = 64u << 20;
// Bounds on what one call may ask: each phrase is looked for through the
// whole transcript, and each kept piece is one trim in the filter graph.
constexpr size_t kMaxPhrases = 100;
constexpr size_t kMaxPieces = 3000;
// Words listed in the result; the count says how many there were.
constexpr size_t kMaxListedWords = 200;

// The filler words of the languages whisper users ask for most, as
// NormalizeWord leaves them. Words that are also ordinary words of the
// language ("este", "ben", "é") are left out: cutting them would cut speech.
const std::map<std::string, std::vector<std::string>>& FillerWords() {
  static const std::map<std::string, std::vector<std::string>> fillers = {
      {"en", {"um", "umm", "uh", "uhh", "uhm", "erm", "er", "ah", "hmm", "mm", "mhm"}},
      {"vi", {"ờ", "ừ", "ừm", "ưm", "ơ", "à", "hmm"}},
      {"es", {"eh", "ehm", "em", "mmm", "hmm", "mm"}},
      {"fr", {"euh", "heu", "euhm", "hum", "bah", "hmm"}},
      {"de", {"äh", "ähm", "öh", "öhm", "hm", "hmm", "mhm"}},
      {"pt", {"ahn", "ãh", "hum", "hmm", "éh", "mm"}},
  };
  return fillers;
}

// A transcript's language as a two-letter code: "en-US" and "english" are
// "en"; empty when it is none of the languages named here.
std::string LanguageCode(const std::string& language) {
  static const std::map<std::string, std::string> names = {
      {"english", "en"}, {"vietnamese", "vi"}, {"spanish", "es"}, {"french", "fr"},
      {"german", "de"},  {"portuguese", "pt"}};
  std::string lower = AsciiLower(language);
  if (auto name = names.find(lower); name != names.end()) return name->second;
  std::string code = lower.substr(0, lower.find_first_of("-_"));
  return FillerWords().count(code) ? code : "";
}

// A point where the sound is cut: wanted at `want`, free to move to the
// quietest spot between `lo` and `hi`. With `gap` set the point is not
// looked for: it lies that many seconds after the point before it (the far
// end of a shortened pause, so the pause keeps exactly its length).
struct Edge {
  double want = 0, lo = 0, hi = 0;
  std::optional<double> gap;
  double at = 0;  // where it landed
};

Edge Fixed(double t) { return {t, t, t, std::nullopt, t}; }

// An edge at `want`, moved no further than kSearch and kept within
// [floor, ceiling] (the words it must not cut into).
Edge Near(double want, double floor, double ceiling) {
  Edge e;
  e.lo = std::max(want - kSearch, floor);
  e.hi = std::min(want + kSearch, ceiling);
  if (e.lo > e.hi) e.lo = e.hi = std::clamp(want, std::min(floor, ceiling), std::max(floor, ceiling));
  e.want = std::clamp(want, e.lo, e.hi);
  e.at = e.want;
  return e;
}

// A stretch of the input that is kept.
struct Piece {
  Edge start, end;
};

// The level of each 10 ms of the first sound track, from one ffmpeg run.
struct Level {
  double time;  // the block's start, seconds of the input
  double db;
};

Expected<std::vector<Level>> ReadLevels(const ToolCall& call, ToolEnv& env, const std::string& input) {
  auto run = env.ffmpeg.Analyze(
      call.ctx, {"-i", input, "-vn", "-sn", "-dn", "-map", "0:a:0", "-af",
                 "aresample=48000,asetnsamples=n=480:p=0,"
                 "astats=metadata=1:reset=1:measure_perchannel=none:measure_overall=RMS_level,"
                 "ametadata=mode=print:key=lavfi.astats.Overall.RMS_level:file=-",
                 "-f", "null", "-"});
  if (!run) return Fail(run.error());
  // Pairs of lines: "frame:0    pts:0       pts_time:0" then
  // "lavfi.astats.Overall.RMS_level=-21.0" ("-inf" for digital silence).
  std::vector<Level> levels;
  double time = 0;
  bool timed = false;
  size_t pos = 0;
  const std::string& out = run->out;
  while (pos < out.size()) {
    size_t eol = out.find('\n', pos);
    if (eol == std::string::npos) eol = out.size();
    std::string_view line(out.data() + pos, eol - pos);
    pos = eol + 1;
    if (size_t at = line.find("pts_time:"); at != std::string_view::npos) {
      auto t = ScanFloatPrefix(line.substr(at + 9));
      timed = t.has_value();
      time = t.value_or(0);
    } else if (size_t eq = line.find("RMS_level="); eq != std::string_view::npos && timed) {
      std::string_view value = TrimSpace(line.substr(eq + 10));
      double db = -200;
      if (auto v = ScanFloatPrefix(value); v && std::isfinite(*v)) db = *v;
      levels.push_back({time, db});
      timed = false;
    }
  }
  return levels;
}

// Moves `edge` to the middle of the quietest 10 ms block within its bounds;
// of blocks equally quiet, the one nearest where it was wanted.
void Settle(Edge& edge, const std::vector<Level>& levels) {
  edge.at = edge.want;
  if (edge.hi - edge.lo < kBlock) return;
  auto first = std::lower_bound(levels.begin(), levels.end(), edge.lo,
                                [](const Level& l, double t) { return l.time < t; });
  std::optional<double> best_at;
  double best_db = 0;
  for (auto it = first; it != levels.end() && it->time + kBlock <= edge.hi + 1e-9; ++it) {
    double middle = it->time + kBlock / 2;
    bool quieter = !best_at || it->db < best_db - 0.01 ||
                   (std::abs(it->db - best_db) <= 0.01 && std::abs(middle - edge.want) < std::abs(*best_at - edge.want));
    if (quieter) {
      best_at = middle;
      best_db = it->db;
    }
  }
  if (best_at) edge.at = *best_at;
}

std::string Quoted(const std::vector<std::string>& phrases) {
  std::string text;
  for (const std::string& p : phrases) text += (text.empty() ? "\"" : ", \"") + p + "\"";
  return text;
}

// The phrases of `remove` (or the default fillers), each a string.
tl::expected<std::vector<std::string>, ToolResult> ReadPhrases(const Json& list, const char* name) {
  std::vector<std::string> phrases;
  if (!list.is_array())
    return tl::unexpected(ErrorResult("INVALID_INPUT", std::string(name) + " must be an array of words or phrases", kTool));
  if (list.size() > kMaxPhrases)
    return tl::unexpected(ErrorResult(
        "INVALID_INPUT", Format("%s holds %zu entries; at most %zu", name, list.size(), kMaxPhrases), kTool));
  for (const Json& item : list) {
    if (!item.is_string())
      return tl::unexpected(
          ErrorResult("INVALID_INPUT", std::string(name) + " must be an array of words or phrases", kTool));
    phrases.push_back(item.get<std::string>());
  }
  return phrases;
}

// A time of a keep range: a timestamp ("1:02.5") or seconds.
tl::expected<double, ToolResult> RangeTime(const Json& range, const char* key, size_t index) {
  const Json* v = GetArg(range, key);
  std::string where = Format("keep[%zu].%s", index, key);
  if (v && v->is_number()) {
    double t = v->get<double>();
    if (std::isfinite(t) && t >= 0) return t;
    return tl::unexpected(ErrorResult("INVALID_TIMESTAMP", where + " must be 0 or more seconds", kTool));
  }
  if (!v || !v->is_string())
    return tl::unexpected(ErrorResult("INVALID_TIMESTAMP", where + " is required (e.g. '1:30' or 90.5)", kTool));
  auto normal = ParseTimestamp(v->get<std::string>());
  if (!normal) return tl::unexpected(ErrorResult("INVALID_TIMESTAMP", where + ": " + normal.error(), kTool));
  return TimestampToSeconds(*normal).value_or(0);
}

// What the call asked, read and checked.
struct Plan {
  std::vector<Piece> pieces;
  std::vector<bool> removed;  // by word, in remove mode: matched by a phrase
  bool keep_mode = false;
  size_t pauses = 0;  // pauses shortened
  std::vector<std::string> unmatched;
};

// Remove mode: the input with every run of removed words cut out, from
// `padding` after the kept word before it to `padding` before the kept word
// after it (a run at the very start or end keeps what lies beyond it).
std::vector<Piece> PiecesAround(const std::vector<const TranscriptWord*>& words, const std::vector<bool>& removed,
                                double padding, double duration) {
  std::vector<Piece> pieces;
  Edge start = Fixed(0);
  size_t i = 0;
  while (i < words.size()) {
    if (!removed[i]) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j + 1 < words.size() && removed[j + 1]) ++j;
    const TranscriptWord* before = i > 0 ? words[i - 1] : nullptr;
    const TranscriptWord* after = j + 1 < words.size() ? words[j + 1] : nullptr;
    double first = words[i]->start, last = words[j]->end;
    Edge from = before ? Near(before->end + padding, before->end, first)
                       : (first - padding <= 0 ? Fixed(0) : Near(first - padding, 0, first));
    Edge to = after ? Near(after->start - padding, last, after->start)
                    : (last + padding >= duration ? Fixed(duration) : Near(last + padding, last, duration));
    pieces.push_back({start, from});
    start = to;
    i = j + 1;
  }
  pieces.push_back({start, Fixed(duration)});
  return pieces;
}

// Keep mode: each phrase's span with `padding` around it (not reaching into
// the words beside it), each {start, end} as given; overlapping ones join.
tl::expected<std::vector<Piece>, ToolResult> PiecesKept(const Json& keep,
                                                        const std::vector<const TranscriptWord*>& words,
                                                        double padding, double duration, Plan& plan) {
  if (!keep.is_array() || keep.empty())
    return tl::unexpected(ErrorResult(
        "INVALID_INPUT", "keep must be a non-empty array of phrases or {start, end} objects", kTool));
  if (keep.size() > kMaxPhrases)
    return tl::unexpected(ErrorResult(
        "INVALID_INPUT", Format("keep holds %zu entries; at most %zu", keep.size(), kMaxPhrases), kTool));
  std::vector<Piece> pieces;
  for (size_t k = 0; k < keep.size(); ++k) {
    const Json& item = keep[k];
    if (item.is_object()) {
      auto from = RangeTime(item, "start", k);
      if (!from) return tl::unexpected(from.error());
      auto to = RangeTime(item, "end", k);
      if (!to) return tl::unexpected(to.error());
      if (*to <= *from)
        return tl::unexpected(ErrorResult(
            "INVALID_TIMESTAMP",
            Format("keep[%zu]: end %s is not after start %s", k, FormatTimestamp(*to).c_str(),
                   FormatTimestamp(*from).c_str()),
            kTool));
      if (duration > 0 && *from >= duration)
        return tl::unexpected(ErrorResult("INVALID_TIMESTAMP",
                                          Format("keep[%zu]: start %s is past the end of the input (%s)", k,
                                                 FormatTimestamp(*from).c_str(), FormatTimestamp(duration).c_str()),
                                          kTool));
      double end = std::min(*to, duration);
      pieces.push_back({*from <= 0 ? Fixed(0) : Near(*from, 0, end),
                        end >= duration ? Fixed(duration) : Near(end, *from, duration)});
      continue;
    }
    if (!item.is_string())
      return tl::unexpected(ErrorResult(
          "INVALID_INPUT", Format("keep[%zu] must be a phrase or a {start, end} object", k), kTool));
    std::string phrase = item.get<std::string>();
    auto found = FindPhrase(words, phrase);
    if (found.empty()) plan.unmatched.push_back(phrase);
    for (auto [first, last] : found) {
      double start = words[first]->start, end = words[last]->end;
      double floor = first > 0 ? words[first - 1]->end : 0;
      double ceiling = last + 1 < words.size() ? words[last + 1]->start : duration;
      pieces.push_back({start - padding <= 0 ? Fixed(0) : Near(start - padding, std::min(floor, start), start),
                        end + padding >= duration ? Fixed(duration)
                                                  : Near(end + padding, end, std::max(ceiling, end))});
    }
  }
  return pieces;
}

// The pieces in time order: keep's phrases and ranges come in any order.
void SortPieces(std::vector<Piece>& pieces) {
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const Piece& a, const Piece& b) { return a.start.want < b.start.want; });
}

// Splits the pieces (in time order) where two words inside one lie more
// than `max_pause` apart: the middle of the pause goes, `max_pause` of it
// stays.
std::vector<Piece> ShortenPauses(std::vector<Piece> pieces, const std::vector<const TranscriptWord*>& words,
                                 double max_pause, Plan& plan) {
  std::vector<Piece> out;
  size_t i = 0;
  for (Piece& piece : pieces) {
    while (i + 1 < words.size() && words[i]->end < piece.start.want) ++i;
    for (; i + 1 < words.size() && words[i + 1]->start <= piece.end.want; ++i) {
      const TranscriptWord& a = *words[i];
      const TranscriptWord& b = *words[i + 1];
      if (a.end < piece.start.want) continue;
      if (!plan.keep_mode && (plan.removed[i] || plan.removed[i + 1])) continue;
      double gap = b.start - a.end;
      if (gap <= max_pause) continue;
      double cut = gap - max_pause;
      Edge from = Near(a.end + max_pause / 2, a.end, b.start - cut);
      Edge to = Fixed(from.want + cut);
      to.gap = cut;
      out.push_back({piece.start, from});
      piece.start = to;
      ++plan.pauses;
    }
    out.push_back(piece);
  }
  return out;
}

// Where each piece lands in the output, and what the picture takes for it.
struct Placed {
  double start, end;    // of the sound, seconds of the input
  double at;            // where it starts in the output
  double video_start;   // the frame the picture starts on, seconds of the input
  double video_length;  // whole frames
};

// Each piece's sound cut exactly at its edges; its picture from the frame
// nearest where the sound starts (allowing for where the output's picture
// stands), for as many frames as bring the picture's end to the frame
// nearest the sound's end in the output. The picture thus never drifts
// from its sound by more than a frame, however many cuts there are.
std::vector<Placed> Place(const std::vector<std::pair<double, double>>& spans, double fps, double origin) {
  std::vector<Placed> placed;
  double sound_at = 0;  // the output's sound so far
  long long frames = 0;  // the output's frames so far
  for (auto [start, end] : spans) {
    Placed p{start, end, sound_at, start, end - start};
    if (fps > 0) {
      double picture_at = frames / fps;
      double want = start + (picture_at - sound_at);
      p.video_start = std::max(origin + std::round((want - origin) * fps) / fps, 0.0);
      long long until = std::llround((sound_at + end - start) * fps);
      p.video_length = static_cast<double>(until - frames) / fps;
      frames = until;
    }
    sound_at += end - start;
    placed.push_back(p);
  }
  return placed;
}

// The graph of the cut: each piece's sound trimmed, faded in and out where
// it was cut (not at the input's own start and end), and joined; each
// piece's picture trimmed to its whole frames and joined apart from the
// sound, so that neither stream is padded to the other's length.
std::string CutGraph(const std::vector<Placed>& placed, double duration, bool video, double fps) {
  size_t n = placed.size();
  std::string graph = SplitIntoPieces(n, video);
  std::string video_inputs, audio_inputs;
  for (size_t i = 0; i < n; ++i) {
    const Placed& p = placed[i];
    if (video) {
      // Half a frame before each end, so that exactly the frames wanted fall
      // inside whatever rounding the frame times carry.
      double half = fps > 0 ? 0.5 / fps : 0;
      double from = p.start <= 0 ? 0 : p.video_start - half;
      double to = p.end >= duration ? duration : p.video_start + p.video_length - half;
      graph += Format("[v%zu]trim=%s,setpts=PTS-STARTPTS[pv%zu];", i, TrimOptions(from, to, duration).c_str(), i);
      video_inputs += Format("[pv%zu]", i);
    }
    double length = p.end - p.start;
    std::string fades;
    if (p.start > 0) fades += Format(",afade=t=in:d=%.3f", std::min(kFade, length / 2));
    if (p.end < duration)
      fades += Format(",afade=t=out:st=%.6f:d=%.3f", std::max(length - kFade, length / 2), std::min(kFade, length / 2));
    graph += Format("[a%zu]atrim=%s,asetpts=PTS-STARTPTS%s[pa%zu];", i, TrimOptions(p.start, p.end, duration).c_str(),
                    fades.c_str(), i);
    audio_inputs += Format("[pa%zu]", i);
  }
  if (video) graph += video_inputs + Format("concat=n=%zu:v=1:a=0[v];", n);
  graph += audio_inputs + Format("concat=n=%zu:v=0:a=1[a]", n);
  return graph;
}

// The output's transcript: each kept word (its middle inside a kept piece)
// moved to its place in the output and held to its piece; segments keep
// their kept words, and segments left with none go.
Transcript Retimed(const Transcript& source, const std::vector<Placed>& placed, double duration,
                   double duration_after, std::vector<const TranscriptWord*>* dropped) {
  Transcript out;
  out.language = source.language;
  out.engine = source.engine;
  out.source = source.source;
  out.duration = Millis(duration_after);
  for (const TranscriptSegment& segment : source.segments) {
    TranscriptSegment kept;
    for (const TranscriptWord& word : segment.words) {
      double middle = (word.start + word.end) / 2;
      auto piece = std::upper_bound(placed.begin(), placed.end(), middle,
                                    [](double t, const Placed& p) { return t < p.start; });
      if (piece == placed.begin() || middle > std::prev(piece)->end) {
        if (dropped && word.start < duration) dropped->push_back(&word);
        continue;
      }
      const Placed& p = *std::prev(piece);
      TranscriptWord moved = word;
      moved.start = std::max(word.start, p.start) - p.start + p.at;
      moved.end = std::min(word.end, p.end) - p.start + p.at;
      kept.words.push_back(std::move(moved));
    }
    if (kept.words.empty()) continue;
    kept.start = kept.words.front().start;
    kept.end = kept.words.back().end;
    kept.text = kept.words.size() == segment.words.size() ? segment.text : WordsText(kept.words);
    out.segments.push_back(std::move(kept));
  }
  return out;
}

tl::expected<Transcript, ToolResult> LoadTranscript(const std::string& path, bool given) {
  if (PathMissing(path)) {
    if (given) return tl::unexpected(ErrorResult("FILE_NOT_FOUND", "Transcript not found: " + path, kTool));
    return tl::unexpected(ErrorResult(
        "FILE_NOT_FOUND",
        "Transcript not found: " + path + " (run transcribe on the input first, or give its .words.json as transcript)",
        kTool));
  }
  if (auto refused = CheckRegularFile(path, kTool)) return tl::unexpected(*refused);
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(FsPath(path), ec);
  auto too_big = [&] {
    return ErrorResult("INVALID_INPUT", path + " is too large for a transcript (more than 64 MB)", kTool);
  };
  if (!ec && size > kMaxTranscriptBytes) return tl::unexpected(too_big());
  auto text = ReadFile(path);
  if (!text) return tl::unexpected(ErrorResult("INVALID_INPUT", "cannot read " + path + ": " + text.error(), kTool));
  if (text->size() > kMaxTranscriptBytes) return tl::unexpected(too_big());
  auto transcript = ParseTranscript(*text, path);
  if (!transcript) return tl::unexpected(ErrorResult("INVALID_INPUT", transcript.error(), kTool));
  return std::move(*transcript);
}

Json WordList(const std::vector<const TranscriptWord*>& words) {
  Json list = Json::array();
  for (size_t i = 0; i < words.size() && i < kMaxListedWords; ++i)
    list.push_back({{"text", words[i]->text}, {"start", Millis(words[i]->start)}, {"end", Millis(words[i]->end)}});
  return list;
}

HandlerResult CutByTranscript(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", kTool);
  if (auto missing = CheckInputExists(input, kTool)) return *missing;
  const Json* remove = GetArg(call.args, "remove");
  const Json* keep = GetArg(call.args, "keep");
  if (remove && keep)
    return ErrorResult("INVALID_INPUT", "give remove or keep, not both: keep keeps only the phrases it names", kTool);
  double padding = GetFloatArg(call.args, "padding", 0.05);
  if (!(padding >= 0 && padding <= 2))
    return ErrorResult("INVALID_INPUT", "padding must be between 0 and 2 (seconds)", kTool);
  std::optional<double> max_pause;
  if (GetArg(call.args, "max_pause")) {
    max_pause = GetFloatArg(call.args, "max_pause", 0);
    if (!(*max_pause >= 0.1 && *max_pause <= 3600))
      return ErrorResult("INVALID_INPUT", "max_pause must be between 0.1 and 3600 (seconds)", kTool);
  }
  std::string given = GetStringArg(call.args, "transcript");
  std::string transcript_path = given.empty() ? DefaultTranscriptPath(env.config.OutputDir, input) : given;
  std::string output = ResolveOutput(env.config, call.args, input, "_edited");
  if (auto clash = CheckOutputNotInput(output, {input, transcript_path}, kTool)) return *clash;
  std::string words_out = DefaultTranscriptPath(DirName(output), output);
  if (auto clash = CheckOutputNotInput(words_out, {input, transcript_path}, kTool))
    return ErrorResult("INVALID_INPUT",
                       "the output's transcript " + words_out +
                           " would overwrite the input or its transcript; give the output another name",
                       kTool);

  auto transcript = LoadTranscript(transcript_path, !given.empty());
  if (!transcript) return transcript.error();
  auto info = ProbeSound(call, env, input, kTool);
  if (!info) return info.error();
  bool video = info->video && !EncodersFor(output).video.empty();
  double duration = info->duration;
  std::vector<const TranscriptWord*> words = AllWords(*transcript);
  if (duration <= 0) duration = std::max(transcript->duration, words.empty() ? 0.0 : words.back()->end);
  // Words said past the input's end (a transcript of a longer cut) are of
  // no use here.
  while (!words.empty() && words.back()->start >= duration) words.pop_back();

  Plan plan;
  plan.keep_mode = keep != nullptr;
  std::vector<std::string> phrases;
  if (plan.keep_mode) {
    auto pieces = PiecesKept(*keep, words, padding, duration, plan);
    if (!pieces) return pieces.error();
    if (pieces->empty())
      return ErrorResult("INVALID_INPUT",
                         "keep matched nothing in " + transcript_path + ": " + Quoted(plan.unmatched) +
                             " (phrases are matched word by word, in any case, punctuation aside)",
                         kTool);
    plan.pieces = std::move(*pieces);
    SortPieces(plan.pieces);
  } else {
    if (remove) {
      auto read = ReadPhrases(*remove, "remove");
      if (!read) return read.error();
      phrases = std::move(*read);
    } else {
      std::string code = LanguageCode(transcript->language);
      phrases = FillerWords().at(code.empty() ? "en" : code);
    }
    plan.removed.assign(words.size(), false);
    for (const std::string& phrase : phrases) {
      auto found = FindPhrase(words, phrase);
      if (found.empty()) plan.unmatched.push_back(phrase);
      for (auto [first, last] : found)
        for (size_t i = first; i <= last; ++i) plan.removed[i] = true;
    }
    plan.pieces = PiecesAround(words, plan.removed, padding, duration);
  }
  if (max_pause) plan.pieces = ShortenPauses(std::move(plan.pieces), words, *max_pause, plan);
  if (plan.pieces.size() > kMaxPieces)
    return ErrorResult("INVALID_INPUT",
                       Format("the cut would keep %zu pieces; at most %zu in one call: cut a stretch of the input "
                              "at a time (trim_video), or remove fewer words",
                              plan.pieces.size(), kMaxPieces),
                       kTool);

  // One analysis of the sound, then one encode.
  ExpectSeconds(call, 2 * duration);
  auto levels = ReadLevels(call, env, input);
  if (!levels) return ErrorResult("FFMPEG_ENCODE_ERROR", levels.error(), kTool);
  std::vector<std::pair<double, double>> spans;
  for (Piece& piece : plan.pieces) {
    Settle(piece.start, *levels);
    if (piece.start.gap && !spans.empty()) piece.start.at = spans.back().second + *piece.start.gap;
    Settle(piece.end, *levels);
    double start = std::max(piece.start.at, spans.empty() ? 0.0 : spans.back().second);
    double end = std::min(piece.end.at, duration);
    if (end - start < 2 * kFade) continue;  // nothing worth a piece
    if (!spans.empty() && start <= spans.back().second + 1e-6) {
      spans.back().second = std::max(spans.back().second, end);  // overlapping kept ranges join
    } else {
      spans.emplace_back(start, end);
    }
  }
  if (spans.empty())
    return ErrorResult("INVALID_INPUT", "nothing of " + input + " would be left after the cut", kTool);
  std::vector<Placed> placed = Place(spans, video ? info->fps : 0, info->video_origin);
  double after = 0;
  for (const Placed& p : placed) after += p.end - p.start;
  ExpectSeconds(call, duration + after);

  std::optional<ScratchDir> scratch;
  auto args = JumpCutArgs(env.config, input, CutGraph(placed, duration, video, info->fps), video, output, scratch);
  if (!args) return ErrorResult("FFMPEG_ENCODE_ERROR", args.error(), kTool);
  auto run = env.ffmpeg.RunOverwrite(call.ctx, std::move(*args));
  if (!run) return ErrorResult("FFMPEG_ENCODE_ERROR", run.error(), kTool);

  std::vector<const TranscriptWord*> dropped;
  Transcript cut = Retimed(*transcript, placed, duration, after, &dropped);
  if (auto written = WriteFinished(words_out, RenderTranscript(cut)); !written)
    return ErrorResult("FFMPEG_ENCODE_ERROR", "cannot write " + words_out + ": " + written.error(), kTool);

  Json kept = Json::array();
  for (const Placed& p : placed) kept.push_back({{"start", Millis(p.start)}, {"end", Millis(p.end)}, {"at", Millis(p.at)}});
  Json removed = {{"count", dropped.size()}, {"seconds", Millis(std::max(duration - after, 0.0))},
                  {"words", WordList(dropped)}};
  if (dropped.size() > kMaxListedWords) removed["words_listed"] = kMaxListedWords;
  if (max_pause) removed["pauses"] = plan.pauses;
  Json result = {{"status", "ok"},
                 {"output", output},
                 {"kept", std::move(kept)},
                 {"removed", std::move(removed)},
                 {"duration_before", Millis(duration)},
                 {"duration_after", Millis(after)},
                 {"transcript", words_out}};
  if (plan.keep_mode) {
    if (!plan.unmatched.empty()) result["note"] = "not in the transcript, so not kept: " + Quoted(plan.unmatched);
  } else if (dropped.empty() && plan.pauses == 0) {
    std::string why = !remove                 ? "no filler words in the transcript"
                      : plan.unmatched.empty() ? "remove names no word"
                                               : "nothing in the transcript matched remove (" + Quoted(plan.unmatched) + ")";
    result["note"] = why + ": nothing was removed, the output is the input re-encoded";
  } else if (remove && !plan.unmatched.empty()) {
    result["note"] = "not in the transcript, so not removed: " + Quoted(plan.unmatched);
  }
  return SuccessResult(WithWarning(std::move(result), DamageWarning(*run)));
}

}  // namespace

const ToolDef kCutByTranscript = {
    {kTool,
     "Cut a video by what is said: remove filler words, chosen words or phrases and long pauses, or keep only "
     "chosen phrases; clean jump cuts at word boundaries, and the output's own transcript follows the cut. "
     "Works from the .words.json that transcribe writes. Re-encodes (H.264/AAC, or by container) the picture and "
     "the first sound track, which stay in sync.",
     {{"input", ParamKind::kString, "Path to the video or audio file", true},
      {"transcript", ParamKind::kString,
       "Path to its .words.json (default: <output folder>/<input name>.words.json, as transcribe writes it)"},
      {"remove", ParamKind::kArray,
       "Words or phrases to cut out, matched word by word in any case, punctuation aside (default: the filler "
       "words of the transcript's language, e.g. um, uh, erm; en, vi, es, fr, de, pt)"},
      {"keep", ParamKind::kArray,
       "Keep only these, instead of removing: phrases, or {start, end} objects (timestamps or seconds)"},
      {"max_pause", ParamKind::kNumber, "Shorten pauses between words longer than this to it, in seconds (default: off)"},
      {"padding", ParamKind::kNumber, "Seconds of air kept around kept words at each cut (default: 0.05)"},
      {"output", ParamKind::kString, "Output filename (optional, auto-named with _edited if omitted)"}}},
    CutByTranscript};

}  // namespace rw
