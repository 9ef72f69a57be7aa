#include "media/caption_words.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "media/subtitle_cues.h"

namespace rw {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsTimestampChar(char c) { return (c >= '0' && c <= '9') || c == ':' || c == '.'; }

// The seconds of a cue timestamp tag ("<00:00:01.234>") at the start of `s`,
// with the tag's length; a negative time when `s` opens no such tag.
std::pair<double, size_t> TimestampTag(std::string_view s) {
  if (s.size() < 3 || s[0] != '<' || s[1] < '0' || s[1] > '9') return {-1, 0};
  size_t close = s.find('>');
  if (close == std::string_view::npos) return {-1, 0};
  for (size_t i = 1; i < close; ++i) {
    if (!IsTimestampChar(s[i])) return {-1, 0};
  }
  return {ParseCueTime(s.substr(1, close - 1)), close + 1};
}

bool HasTimestampTag(std::string_view line) {
  for (size_t i = line.find('<'); i != std::string_view::npos; i = line.find('<', i + 1)) {
    if (TimestampTag(line.substr(i)).first >= 0) return true;
  }
  return false;
}

// Characters, not bytes: the weight of a word when a cue's time is spread.
size_t Letters(std::string_view word) {
  size_t n = 0;
  for (char c : word) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return std::max<size_t>(n, 1);
}

std::vector<std::string> BlankParted(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    size_t begin = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    if (i > begin) words.emplace_back(text.substr(begin, i - begin));
  }
  return words;
}

// `words` laid over [start, end] by their length, in order.
std::vector<TranscriptWord> Spread(const std::vector<std::string>& words, double start, double end) {
  size_t total = 0;
  for (const std::string& w : words) total += Letters(w);
  std::vector<TranscriptWord> out;
  double span = std::max(0.0, end - start);
  size_t before = 0;
  for (const std::string& w : words) {
    TranscriptWord word;
    word.text = w;
    word.start = start + span * static_cast<double>(before) / static_cast<double>(total);
    before += Letters(w);
    word.end = start + span * static_cast<double>(before) / static_cast<double>(total);
    word.estimated = true;
    out.push_back(std::move(word));
  }
  return out;
}

struct TimedPiece {
  double start;
  std::string text;  // markup removed
};

// A caption line with word times: the text before the first tag starts at
// the cue's start, every later piece at its tag.
std::vector<TimedPiece> TimedPieces(std::string_view line, double cue_start) {
  std::vector<TimedPiece> pieces{{cue_start, {}}};
  std::string raw;
  auto close_piece = [&] {
    pieces.back().text = std::string(TrimSpace(StripCueMarkup(raw)));
    raw.clear();
  };
  for (size_t i = 0; i < line.size();) {
    auto [at, length] = TimestampTag(line.substr(i));
    if (at >= 0) {
      close_piece();
      pieces.push_back({at, {}});
      i += length;
      continue;
    }
    raw += line[i++];
  }
  close_piece();
  return pieces;
}

struct Line {
  std::vector<TranscriptWord> words;
};

void AddLine(std::vector<Line>& lines, std::vector<TranscriptWord> words) {
  if (!words.empty()) lines.push_back({std::move(words)});
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = std::min(text.find('\n', pos), text.size());
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// The words of a caption line with word times, in the time of its cue.
std::vector<TranscriptWord> MeasuredWords(std::string_view line, const SubtitleCue& cue) {
  std::vector<TranscriptWord> words;
  std::vector<TimedPiece> pieces = TimedPieces(line, cue.start);
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::vector<std::string> parts = BlankParted(pieces[i].text);
    if (parts.empty()) continue;
    double start = pieces[i].start;
    double next = std::max(i + 1 < pieces.size() ? pieces[i + 1].start : cue.end, start);
    if (parts.size() == 1) {
      TranscriptWord word;
      word.text = std::move(parts[0]);
      word.start = start;
      word.end = next;
      words.push_back(std::move(word));
      continue;
    }
    for (TranscriptWord& w : Spread(parts, start, next)) words.push_back(std::move(w));
  }
  return words;
}

std::string Joined(const std::vector<TranscriptWord>& words) {
  std::string text;
  for (const TranscriptWord& w : words) {
    if (!text.empty()) text += ' ';
    text += w.text;
  }
  return text;
}

}  // namespace

bool CaptionsHaveWordTimes(std::string_view text) {
  for (const SubtitleCue& cue : ParseSubtitleCues(text, /*keep_markup=*/true).cues) {
    if (HasTimestampTag(cue.text)) return true;
  }
  return false;
}

Transcript TranscriptFromCaptions(std::string_view text, const std::string& language) {
  SubtitleCues cues = ParseSubtitleCues(text, /*keep_markup=*/true);
  bool timed = false;
  for (const SubtitleCue& cue : cues.cues) timed = timed || HasTimestampTag(cue.text);

  std::vector<Line> lines;
  std::string last_text;  // the last line read, to know a rolling repeat
  for (const SubtitleCue& cue : cues.cues) {
    if (!timed) {
      // Lines of one cue are one caption: its words share the cue's time.
      std::string plain;
      for (std::string_view raw : SplitLines(cue.text)) plain += StripCueMarkup(raw) + " ";
      AddLine(lines, Spread(BlankParted(plain), cue.start, cue.end));
      continue;
    }
    for (std::string_view raw : SplitLines(cue.text)) {
      if (HasTimestampTag(raw)) {
        std::vector<TranscriptWord> words = MeasuredWords(raw, cue);
        last_text = Joined(words);
        AddLine(lines, std::move(words));
        continue;
      }
      std::vector<std::string> parts = BlankParted(StripCueMarkup(raw));
      if (parts.empty()) continue;
      std::string joined;
      for (const std::string& p : parts) joined += (joined.empty() ? "" : " ") + p;
      // Rolling captions show the line just said again above the new one,
      // and hold it alone in short cues between: read once.
      if (joined == last_text) continue;
      last_text = joined;
      AddLine(lines, Spread(parts, cue.start, cue.end));
    }
  }

  // A word ends where the next one starts at the latest.
  std::vector<TranscriptWord*> order;
  for (Line& line : lines) {
    for (TranscriptWord& w : line.words) order.push_back(&w);
  }
  for (size_t i = 0; i + 1 < order.size(); ++i) {
    TranscriptWord& word = *order[i];
    TranscriptWord& next = *order[i + 1];
    next.start = std::max(next.start, word.start);
    word.end = std::clamp(word.end, word.start, next.start);
  }

  Transcript transcript;
  transcript.language = language;
  transcript.engine = "platform";
  transcript.source = "captions";
  for (Line& line : lines) {
    TranscriptSegment segment;
    segment.start = line.words.front().start;
    segment.end = line.words.back().end;
    segment.text = Joined(line.words);
    segment.words = std::move(line.words);
    transcript.duration = std::max(transcript.duration, segment.end);
    transcript.segments.push_back(std::move(segment));
  }
  return transcript;
}

}  // namespace rw
