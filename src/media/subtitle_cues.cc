#include "media/subtitle_cues.h"

#include <cstdint>
#include <optional>

#include "base/strings.h"

namespace rw {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// UTF-16 after its byte-order mark; an unpaired surrogate becomes U+FFFD
// and an odd last byte is dropped.
std::string Utf16Text(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](size_t i) -> uint32_t {
    auto lo = static_cast<unsigned char>(bytes[little_endian ? i : i + 1]);
    auto hi = static_cast<unsigned char>(bytes[little_endian ? i + 1 : i]);
    return static_cast<uint32_t>(hi) << 8 | lo;
  };
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendRune(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) u = kRuneError;
    if (u != 0) AppendRune(out, u);
  }
  return out;
}

// The next line of `text` from `*pos` (LF, CRLF or CR ends it), without its
// end; false at the end of the text.
bool NextLine(std::string_view text, size_t* pos, std::string_view* line) {
  if (*pos >= text.size()) return false;
  size_t end = text.find_first_of("\r\n", *pos);
  if (end == std::string_view::npos) end = text.size();
  *line = text.substr(*pos, end - *pos);
  *pos = end + 1;
  if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++*pos;
  return true;
}

// Digits only: a whole number of at most nine digits, or nothing.
std::optional<int64_t> Digits(std::string_view s, size_t min_len, size_t max_len) {
  if (s.size() < min_len || s.size() > max_len) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (!IsDigit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

struct Timing {
  double start, end;
};

// "start --> end [settings]"; nothing when the line holds no arrow, and a
// timing with end < start (never kept) when the arrow has no readable
// times around it.
std::optional<Timing> ParseTiming(std::string_view line) {
  size_t arrow = line.find("-->");
  if (arrow == std::string_view::npos) return std::nullopt;
  std::string_view left = TrimSpace(line.substr(0, arrow));
  std::string_view right = TrimSpace(line.substr(arrow + 3));
  right = right.substr(0, right.find_first_of(" \t"));
  double start = ParseCueTime(left), end = ParseCueTime(right);
  if (start < 0 || end < 0 || end < start) return Timing{1, 0};
  return Timing{start, end};
}

bool IsBlank(std::string_view line) { return TrimSpace(line).empty(); }

// A block of a WebVTT file that is no cue: the header, a comment, a style
// sheet or a region definition (the keyword, then a space, a tab or the end).
bool StartsVttBlock(std::string_view line) {
  for (std::string_view word : {"WEBVTT", "NOTE", "STYLE", "REGION"}) {
    if (!StartsWith(line, word)) continue;
    if (line.size() == word.size() || line[word.size()] == ' ' || line[word.size()] == '\t') return true;
  }
  return false;
}

// Cuts `text` to at most `limit` bytes at a character boundary, marked "…".
void HoldTo(std::string& text, size_t limit) {
  if (text.size() <= limit) return;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += "\xE2\x80\xA6";
}

struct Entity {
  std::string_view name;
  std::string_view text;
};
constexpr Entity kEntities[] = {
    {"&amp;", "&"},  {"&lt;", "<"},   {"&gt;", ">"}, {"&quot;", "\""},
    {"&apos;", "'"}, {"&nbsp;", " "}, {"&lrm;", ""}, {"&rlm;", ""},
};

// A tag that StripCueMarkup removes: "<" then a letter or "/" (i, /b,
// font color=..., c.yellow, v Bob), or a cue timestamp (digits, ':' and
// '.'), then ">".
size_t TagLength(std::string_view s) {
  if (s.size() < 3 || s[0] != '<') return 0;
  size_t close = s.find('>');
  if (close == std::string_view::npos) return 0;
  char first = s[1];
  if (IsAsciiLetter(first) || first == '/') return close + 1;
  if (!IsDigit(first)) return 0;
  for (size_t i = 1; i < close; ++i)
    if (!IsDigit(s[i]) && s[i] != ':' && s[i] != '.') return 0;
  return close + 1;
}

uint32_t FoldRune(uint32_t r) {
  if (r >= 'A' && r <= 'Z') return r + 0x20;
  if (r >= 0xC0 && r <= 0xDE && r != 0xD7) return r + 0x20;     // Latin-1
  if (r >= 0x391 && r <= 0x3A9 && r != 0x3A2) return r + 0x20;  // Greek
  if (r >= 0x410 && r <= 0x42F) return r + 0x20;                // Cyrillic
  if (r >= 0x400 && r <= 0x40F) return r + 0x50;                // Cyrillic Ѐ..Џ
  return r;
}

}  // namespace

std::string FoldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t rune;
    size_t n = DecodeRune(s, i, &rune);
    if (rune < 0x80) {
      out += static_cast<char>(FoldRune(rune));
    } else if (rune == kRuneError && n == 1) {
      out += s[i];  // kept as it is: it only has to match itself
    } else {
      AppendRune(out, FoldRune(rune));
    }
    i += n;
  }
  return out;
}

std::string SubtitleTextAsUtf8(std::string_view text) {
  if (StartsWith(text, "\xFF\xFE")) return SanitizeUtf8(Utf16Text(text.substr(2), true));
  if (StartsWith(text, "\xFE\xFF")) return SanitizeUtf8(Utf16Text(text.substr(2), false));
  if (StartsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string without_nul;
  if (text.find('\0') != std::string_view::npos) {
    without_nul.reserve(text.size());
    for (char c : text)
      if (c != '\0') without_nul += c;
    text = without_nul;
  }
  return SanitizeUtf8(text);
}

double ParseCueTime(std::string_view text) {
  text = TrimSpace(text);
  std::string_view clock = text, fraction;
  size_t mark = text.find_last_of(",.");
  if (mark != std::string_view::npos) {
    clock = text.substr(0, mark);
    fraction = text.substr(mark + 1);
  }
  std::string_view parts[3];
  size_t count = 0;
  while (true) {
    size_t colon = clock.find(':');
    if (count == 3) return -1;
    parts[count++] = clock.substr(0, colon);
    if (colon == std::string_view::npos) break;
    clock.remove_prefix(colon + 1);
  }
  if (count < 2) return -1;
  auto seconds = Digits(parts[count - 1], 1, 2);
  auto minutes = Digits(parts[count - 2], 1, count == 3 ? 2 : 9);
  std::optional<int64_t> hours = count == 3 ? Digits(parts[0], 1, 9) : std::optional<int64_t>(0);
  if (!seconds || !minutes || !hours || *seconds >= 60 || (count == 3 && *minutes >= 60)) return -1;
  double value =
      static_cast<double>(*hours) * 3600 + static_cast<double>(*minutes) * 60 + static_cast<double>(*seconds);
  if (mark != std::string_view::npos) {
    auto digits = Digits(fraction, 1, 9);
    if (!digits) return -1;
    double scale = 1;
    for (size_t i = 0; i < fraction.size(); ++i) scale *= 10;
    value += static_cast<double>(*digits) / scale;
  }
  return value;
}

std::string StripCueMarkup(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size();) {
    std::string_view rest = line.substr(i);
    if (size_t tag = TagLength(rest)) {
      i += tag;
      continue;
    }
    if (StartsWith(rest, "{\\")) {
      size_t close = rest.find('}');
      if (close != std::string_view::npos) {
        i += close + 1;
        continue;
      }
    }
    if (rest[0] == '&') {
      bool decoded = false;
      for (const Entity& e : kEntities) {
        if (StartsWith(rest, e.name)) {
          out += e.text;
          i += e.name.size();
          decoded = true;
          break;
        }
      }
      if (decoded) continue;
    }
    out += rest[0];
    ++i;
  }
  return out;
}

SubtitleCues ParseSubtitleCues(std::string_view raw, bool keep_markup) {
  std::string text = SubtitleTextAsUtf8(raw);
  std::string_view all = text;
  SubtitleCues result;

  enum class State { kOutside, kCue, kSkipBlock };
  State state = State::kOutside;
  SubtitleCue cue;
  bool overflow = false;
  auto finish = [&] {
    if (state == State::kCue) {
      HoldTo(cue.text, kMaxCueTextBytes);
      result.cues.push_back(std::move(cue));
      cue = SubtitleCue{};
      overflow = false;
    }
    state = State::kOutside;
  };
  // A timing line opens a cue, or (unreadable) a block that is skipped.
  auto begin_cue = [&](const Timing& timing) {
    result.timed = true;
    if (timing.end < timing.start) {
      ++result.skipped;
      state = State::kSkipBlock;
      return;
    }
    cue.start = timing.start;
    cue.end = timing.end;
    state = State::kCue;
  };
  // True when the line after `pos` is a timing line (so a number line
  // before it is the next cue's number, not text).
  auto timing_follows = [&](size_t pos) {
    std::string_view next;
    return NextLine(all, &pos, &next) && ParseTiming(next).has_value();
  };

  size_t pos = 0;
  std::string_view line;
  while (NextLine(all, &pos, &line)) {
    // Only an empty line ends a cue: automatic captions hold lines of one
    // blank inside theirs.
    if (IsBlank(line)) {
      if (line.empty() || state != State::kCue) finish();
      continue;
    }
    std::optional<Timing> timing = ParseTiming(line);
    switch (state) {
      case State::kOutside:
        if (timing) {
          begin_cue(*timing);
        } else if (StartsVttBlock(line)) {
          state = State::kSkipBlock;
        }
        // Anything else outside a cue is a cue number or identifier.
        break;
      case State::kSkipBlock:
        // A block without a blank line before the next cue.
        if (timing && timing->end >= timing->start) begin_cue(*timing);
        break;
      case State::kCue:
        if (timing && timing->end >= timing->start) {
          finish();
          begin_cue(*timing);
        } else if (Digits(TrimSpace(line), 1, 9) && timing_follows(pos)) {
          finish();
        } else if (!overflow) {
          std::string stripped(TrimSpace(keep_markup ? std::string(line) : StripCueMarkup(line)));
          if (stripped.empty()) break;
          if (!cue.text.empty()) cue.text += '\n';
          cue.text += stripped;
          overflow = cue.text.size() > kMaxCueTextBytes;
        }
        break;
    }
  }
  finish();
  return result;
}

bool ContainsFolded(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  return FoldCase(haystack).find(FoldCase(needle)) != std::string::npos;
}

}  // namespace rw
