// read_subtitles: the cues of a subtitle file, of a transcript, or of a
// video's text subtitle track, as text with their times, searched and paged.
// A .srt, .vtt or .words.json file is read here without running anything; a
// track inside a media file is turned into SubRip by ffmpeg on its standard
// output, then read the same way. Where words are asked for (`words`, or a
// search, which goes word by word across cues too), they come with their
// times: measured in a transcript and in captions with word tags, spread
// over each cue by length (estimated) elsewhere.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/fs.h"
#include "base/paths.h"
#include "base/strings.h"
#include "base/timestamps.h"
#include "media/caption_words.h"
#include "media/subtitle_cues.h"
#include "media/transcript.h"
#include "tools/common.h"
#include "tools/tools.h"

namespace rw {

namespace {

constexpr const char* kReadTool = "read_subtitles";

// Far beyond any real subtitle file (a feature film's is well under 1 MiB),
// and small enough to read into memory at once.
constexpr uintmax_t kMaxSubtitleBytes = 64u << 20;

constexpr int64_t kDefaultLimit = 200;
constexpr int64_t kMaxLimit = 1000;
// Most words one answer lists with its cues: a page ends before a cue that
// would pass this, and a cue that alone holds more lists its first ones.
constexpr size_t kMaxListedWords = 10000;
// Most matches of a search one answer lists.
constexpr size_t kMaxMatches = 1000;

// Subtitle codecs that carry pictures of the text, not text.
bool ImageBased(const std::string& codec) {
  return codec == "dvd_subtitle" || codec == "dvb_subtitle" || codec == "hdmv_pgs_subtitle" || codec == "xsub" ||
         codec == "dvb_teletext";
}

ToolResult TooBig(const std::string& what) {
  return ErrorResult("INVALID_INPUT", what + " is larger than 64 MiB: too big for subtitles", kReadTool);
}

// What a file or a track holds: its cues, and where they were asked for,
// every word in order with the cue it is said in.
struct Reading {
  SubtitleCues read;
  std::vector<TranscriptWord> words;
  std::vector<size_t> cue_of;  // of each word: its index in read.cues
};

// The whole of a subtitle or transcript file, held to kMaxSubtitleBytes.
tl::expected<std::string, ToolResult> ReadSmallFile(const std::string& input) {
  std::error_code ec;
  uintmax_t size = std::filesystem::file_size(FsPath(input), ec);
  if (!ec && size > kMaxSubtitleBytes) return tl::unexpected(TooBig(input));
  auto text = ReadFile(input);
  if (!text)
    return tl::unexpected(ErrorResult("INVALID_INPUT", "cannot read " + input + ": " + text.error(), kReadTool));
  if (text->size() > kMaxSubtitleBytes) return tl::unexpected(TooBig(input));
  return std::move(*text);
}

// For each of `words` (in time order), the cue it is said in: of the cues
// that start at or before it, the latest whose time holds it (rolling
// captions show a line again in the next cue: a word belongs to the cue
// where it is said), else the latest.
std::vector<size_t> CuesOfWords(const std::vector<SubtitleCue>& cues, const std::vector<TranscriptWord>& words) {
  constexpr double kTick = 0.001;
  std::vector<size_t> order(cues.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cues[a].start < cues[b].start; });
  std::vector<size_t> cue_of;
  cue_of.reserve(words.size());
  for (const TranscriptWord& word : words) {
    auto after = std::upper_bound(order.begin(), order.end(), word.start + kTick,
                                  [&](double t, size_t i) { return t < cues[i].start; });
    if (after == order.begin()) {
      cue_of.push_back(order.empty() ? 0 : order.front());
      continue;
    }
    size_t chosen = *(after - 1);
    // Cues that overlap a later one: a few steps back are enough.
    for (auto it = after; it != order.begin() && after - it < 8;) {
      --it;
      if (cues[*it].end > word.start) {
        chosen = *it;
        break;
      }
    }
    cue_of.push_back(chosen);
  }
  return cue_of;
}

// The words of captions `text` whose cues are `reading.read`.
void AddCaptionWords(std::string_view text, Reading& reading) {
  if (reading.read.cues.empty()) return;
  Transcript transcript = TranscriptFromCaptions(text, "");
  for (TranscriptSegment& segment : transcript.segments)
    for (TranscriptWord& word : segment.words) reading.words.push_back(std::move(word));
  reading.cue_of = CuesOfWords(reading.read.cues, reading.words);
}

// The cues of a .srt or .vtt file.
tl::expected<Reading, ToolResult> ReadSubtitleFile(const std::string& input, bool with_words) {
  auto text = ReadSmallFile(input);
  if (!text) return tl::unexpected(text.error());
  Reading reading;
  reading.read = ParseSubtitleCues(*text);
  if (!reading.read.timed)
    return tl::unexpected(ErrorResult(
        "INVALID_INPUT", input + " is not a subtitle file: it holds no cue timings (00:00:01,000 --> 00:00:02,500)",
        kReadTool));
  if (with_words) AddCaptionWords(*text, reading);
  return reading;
}

// A transcript (.words.json): one cue per segment, its words as they are.
tl::expected<Reading, ToolResult> ReadTranscriptFile(const std::string& input) {
  auto text = ReadSmallFile(input);
  if (!text) return tl::unexpected(text.error());
  auto transcript = ParseTranscript(*text, input);
  if (!transcript) return tl::unexpected(ErrorResult("INVALID_INPUT", transcript.error(), kReadTool));
  Reading reading;
  reading.read.timed = true;
  for (TranscriptSegment& segment : transcript->segments) {
    std::string cue_text = std::move(segment.text);
    if (cue_text.size() > kMaxCueTextBytes) {
      size_t cut = kMaxCueTextBytes;
      while (cut > 0 && (static_cast<unsigned char>(cue_text[cut]) & 0xC0) == 0x80) --cut;
      cue_text.resize(cut);
      cue_text += "\xE2\x80\xA6";
    }
    reading.read.cues.push_back({segment.start, segment.end, std::move(cue_text)});
    for (TranscriptWord& word : segment.words) {
      reading.words.push_back(std::move(word));
      reading.cue_of.push_back(reading.read.cues.size() - 1);
    }
  }
  return reading;
}

// The cues of subtitle track `track` (counted among the subtitle tracks) of
// a media file.
tl::expected<Reading, ToolResult> ReadSubtitleTrack(const ToolCall& call, ToolEnv& env, const std::string& input,
                                                    int64_t track, bool with_words) {
  auto probe = env.ffmpeg.ProbeJSON(call.ctx, input);
  if (!probe)
    return tl::unexpected(
        ErrorResult("INVALID_INPUT",
                    input + " is neither a subtitle file (.srt, .vtt) nor a media file: " + probe.error(), kReadTool));
  std::vector<std::string> codecs;
  if (const Json* streams = GetArg(*probe, "streams"); streams && streams->is_array())
    for (const Json& stream : *streams)
      if (GetStringArg(stream, "codec_type") == "subtitle") codecs.push_back(GetStringArg(stream, "codec_name"));
  if (codecs.empty())
    return tl::unexpected(ErrorResult(
        "INVALID_INPUT", input + " is not a subtitle file (.srt, .vtt) and has no subtitle track", kReadTool));
  if (track >= static_cast<int64_t>(codecs.size()))
    return tl::unexpected(ErrorResult("INVALID_INPUT",
                                      Format("track %lld is out of range: ", static_cast<long long>(track)) + input +
                                          Format(" has %zu subtitle track%s (0 to %zu)", codecs.size(),
                                                 codecs.size() == 1 ? "" : "s", codecs.size() - 1),
                                      kReadTool));
  const std::string& codec = codecs[static_cast<size_t>(track)];
  auto image_based = [&] {
    return ErrorResult("INVALID_INPUT",
                       Format("subtitle track %lld of ", static_cast<long long>(track)) + input + " is image-based (" +
                           codec + "): it holds pictures of the text, not text",
                       kReadTool);
  };
  if (ImageBased(codec)) return tl::unexpected(image_based());

  // Times count from the file's start time, as the seeks of the cutting
  // tools do (ffmpeg moves the cues by it).
  auto srt =
      env.ffmpeg.Run(call.ctx, {"-i", input, "-map", "0:s:" + std::to_string(track), "-c:s", "srt", "-f", "srt", "-"});
  if (!srt) {
    if (srt.error().find("only possible from text to text") != std::string::npos) return tl::unexpected(image_based());
    return tl::unexpected(ErrorResult("FFMPEG_ENCODE_ERROR", srt.error(), kReadTool));
  }
  if (srt->size() > kMaxSubtitleBytes) return tl::unexpected(TooBig("subtitle track " + std::to_string(track)));
  Reading reading;
  reading.read = ParseSubtitleCues(*srt);
  if (with_words) AddCaptionWords(*srt, reading);
  return reading;
}

// One place where a search is said: the cues it runs over and its span,
// which is its own (the start of its first word, the end of its last) where
// the words' times were measured, else that of its cues.
struct Match {
  std::vector<size_t> cues;  // in order
  double start = 0, end = 0;
  bool measured = false;
};

// Where `search` is said: word by word over all the words (so across cues
// too), and in every cue whose text holds it (letters in any case) where no
// such match covers that cue. In time order.
std::vector<Match> FindMatches(const Reading& reading, const std::string& search) {
  const std::vector<SubtitleCue>& cues = reading.read.cues;
  std::vector<const TranscriptWord*> words;
  words.reserve(reading.words.size());
  for (const TranscriptWord& word : reading.words) words.push_back(&word);
  std::vector<Match> matches;
  std::vector<bool> covered(cues.size(), false);
  for (auto [first, last] : FindPhrase(words, search)) {
    Match match;
    match.measured = true;
    for (size_t k = first; k <= last; ++k) {
      match.measured = match.measured && !reading.words[k].estimated;
      size_t cue = reading.cue_of[k];
      if (std::find(match.cues.begin(), match.cues.end(), cue) == match.cues.end()) match.cues.push_back(cue);
    }
    std::sort(match.cues.begin(), match.cues.end());
    if (match.measured) {
      match.start = reading.words[first].start;
      match.end = reading.words[last].end;
    } else {
      match.start = cues[match.cues.front()].start;
      match.end = cues[match.cues.front()].end;
      for (size_t cue : match.cues) {
        match.start = std::min(match.start, cues[cue].start);
        match.end = std::max(match.end, cues[cue].end);
      }
    }
    for (size_t cue : match.cues) covered[cue] = true;
    matches.push_back(std::move(match));
  }
  for (size_t i = 0; i < cues.size(); ++i)
    if (!covered[i] && ContainsFolded(cues[i].text, search)) matches.push_back({{i}, cues[i].start, cues[i].end, false});
  std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    return a.start != b.start ? a.start < b.start : a.cues.front() < b.cues.front();
  });
  return matches;
}

Json WordEntry(const TranscriptWord& word) {
  Json entry = {{"start", FormatTimestamp(word.start)}, {"end", FormatTimestamp(word.end)}, {"text", word.text}};
  if (word.probability) entry["probability"] = *word.probability;
  if (word.estimated) entry["estimated"] = true;
  return entry;
}

HandlerResult ReadSubtitles(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", kReadTool);
  if (auto missing = CheckInputExists(input, kReadTool)) return *missing;
  int64_t track = GetIntArg(call.args, "track", 0);
  if (track < 0) return ErrorResult("INVALID_INPUT", "track must be 0 or more", kReadTool);
  int64_t offset = GetIntArg(call.args, "offset", 0);
  if (offset < 0) return ErrorResult("INVALID_INPUT", "offset must be 0 or more", kReadTool);
  int64_t limit = GetIntArg(call.args, "limit", kDefaultLimit);
  if (limit < 1 || limit > kMaxLimit)
    return ErrorResult("INVALID_INPUT", "limit must be between 1 and 1000", kReadTool);
  std::string search = SanitizeUtf8(GetStringArg(call.args, "search"));
  bool with_words = GetBoolArg(call.args, "words", false);

  std::string ext = AsciiLower(Extension(input));
  bool transcript_file = ext == ".json";
  bool text_file = ext == ".srt" || ext == ".vtt" || transcript_file;
  if (text_file && track > 0)
    return ErrorResult("INVALID_INPUT",
                       Format("track %lld is out of range: ", static_cast<long long>(track)) + input +
                           (transcript_file ? " is a transcript" : " is a subtitle file") + ", with one track (0)",
                       kReadTool);
  bool need_words = with_words || !search.empty();
  auto read = transcript_file ? ReadTranscriptFile(input)
              : text_file     ? ReadSubtitleFile(input, need_words)
                              : ReadSubtitleTrack(call, env, input, track, need_words);
  if (!read) return read.error();
  const std::vector<SubtitleCue>& all_cues = read->read.cues;

  std::vector<Match> matches;
  std::vector<size_t> matching;
  if (search.empty()) {
    matching.resize(all_cues.size());
    for (size_t i = 0; i < matching.size(); ++i) matching[i] = i;
  } else {
    matches = FindMatches(*read, search);
    std::vector<bool> said(all_cues.size(), false);
    for (const Match& match : matches)
      for (size_t cue : match.cues) said[cue] = true;
    for (size_t i = 0; i < said.size(); ++i)
      if (said[i]) matching.push_back(i);
  }
  size_t total = matching.size();
  size_t first = static_cast<size_t>(std::min<int64_t>(offset, static_cast<int64_t>(total)));
  size_t last = std::min(total, first + static_cast<size_t>(limit));

  // The words of each cue, for the cues listed.
  std::vector<std::vector<size_t>> words_of;
  if (with_words) {
    words_of.resize(all_cues.size());
    for (size_t k = 0; k < read->words.size(); ++k) words_of[read->cue_of[k]].push_back(k);
  }
  Json cues = Json::array();
  std::vector<bool> listed(all_cues.size(), false);
  size_t listed_words = 0;
  for (size_t k = first; k < last; ++k) {
    size_t index = matching[k];
    const SubtitleCue& cue = all_cues[index];
    Json entry = {{"index", index + 1},
                  {"start", FormatTimestamp(cue.start)},
                  {"end", FormatTimestamp(cue.end)},
                  {"text", cue.text}};
    if (with_words) {
      const std::vector<size_t>& own = words_of[index];
      if (k > first && listed_words + own.size() > kMaxListedWords) {
        last = k;  // the next page starts with this cue
        break;
      }
      size_t shown = std::min(own.size(), kMaxListedWords);
      Json list = Json::array();
      for (size_t w = 0; w < shown; ++w) list.push_back(WordEntry(read->words[own[w]]));
      entry["words"] = std::move(list);
      if (shown < own.size()) entry["more_words"] = own.size() - shown;
      listed_words += shown;
    }
    listed[index] = true;
    cues.push_back(std::move(entry));
  }
  Json result = {{"input", input}, {"cues", std::move(cues)}, {"count", last - first}, {"total", total}};
  if (last < total) result["next_offset"] = last;
  std::optional<std::string> warning;
  if (!search.empty()) {
    // The matches that begin in a cue of this page.
    Json list = Json::array();
    size_t more = 0;
    for (const Match& match : matches) {
      if (!listed[match.cues.front()]) continue;
      if (list.size() == kMaxMatches) {
        ++more;
        continue;
      }
      Json cue_numbers = Json::array();
      for (size_t cue : match.cues) cue_numbers.push_back(cue + 1);
      list.push_back({{"start", FormatTimestamp(match.start)},
                      {"end", FormatTimestamp(match.end)},
                      {"cues", std::move(cue_numbers)},
                      {"span", match.measured ? "words" : "cues"}});
    }
    result["matches"] = std::move(list);
    if (more > 0) warning = Format("%zu more matches in these cues not listed", more);
  }
  if (read->read.skipped > 0) {
    std::string skipped = Format("%zu cue%s with unreadable timings skipped", read->read.skipped,
                                 read->read.skipped == 1 ? "" : "s");
    warning = warning ? skipped + "; " + *warning : skipped;
  }
  return SuccessResult(WithWarning(std::move(result), warning));
}

}  // namespace

const ToolDef kReadSubtitles = {
    {kReadTool,
     "Read a subtitle file (.srt, .vtt) or the subtitle track of a video as text with start and end times, "
     "optionally only the cues containing some words. A transcript (.words.json, as transcribe writes it) is read "
     "the same way, one cue per segment. A search also finds a phrase said across two cues, and its matches give "
     "where each is said: from the start of its first word to the end of its last where the words' times are "
     "known (a transcript, captions with word times), else the times of its cues. The times (HH:MM:SS.mmm) are "
     "accepted as they are by trim_video (with precise, to cut exactly at a phrase) and the other cutting tools.",
     {{"input", ParamKind::kString,
       "Path to a subtitle file (.srt, .vtt), a transcript (.words.json) or a video with a text subtitle track", true},
      {"track", ParamKind::kNumber, "Which subtitle track of a video, counted from 0 (default: 0)"},
      {"search", ParamKind::kString,
       "Only the cues where this text is said, in any case, also across two cues; matches lists each place with "
       "its times (default: all cues)"},
      {"offset", ParamKind::kNumber, "Skip this many matching cues (default: 0; see next_offset)"},
      {"limit", ParamKind::kNumber, "Return at most this many cues (default: 200, at most 1000)"},
      {"words", ParamKind::kBoolean,
       "true: each cue with its words and their times, marked estimated where the file has none of its own and "
       "they are spread over the cue by length (default: false)"}}},
    ReadSubtitles};

}  // namespace rw
