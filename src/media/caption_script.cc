#include "media/caption_script.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/strings.h"

namespace rw {

namespace {

// A longer pause than this ends a caption line.
constexpr double kLinePause = 1.0;
// How long a line stays after its last word at most.
constexpr double kLineHold = 0.5;
// A highlight bridges a gap this short to the next word, so that it does not
// flicker off between words said together.
constexpr double kHighlightBridge = 0.1;

bool IsVertical(int width, int height) { return height > width; }

uint32_t UpperRune(uint32_t r) {
  if (r >= 'a' && r <= 'z') return r - 0x20;
  if (r >= 0xE0 && r <= 0xFE && r != 0xF7) return r - 0x20;
  if (r == 0xFF) return 0x178;
  // Latin Extended-A and Vietnamese's Latin Extended Additional: pairs, the
  // small letter second.
  if (((r >= 0x100 && r <= 0x137) || (r >= 0x14A && r <= 0x177)) && (r & 1)) return r - 1;
  if (((r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E)) && !(r & 1)) return r - 1;
  if (r == 0x1A1 || r == 0x1B0) return r - 1;  // ơ ư
  if (((r >= 0x1E00 && r <= 0x1E95) || (r >= 0x1EA0 && r <= 0x1EFF)) && (r & 1)) return r - 1;
  if (r >= 0x3B1 && r <= 0x3C9 && r != 0x3C2) return r - 0x20;
  if (r == 0x3C2) return 0x3A3;
  if (r == 0x3AC) return 0x386;                  // ά
  if (r >= 0x3AD && r <= 0x3AF) return r - 0x25;  // έ ή ί
  if (r == 0x3CC) return 0x38C;                  // ό
  if (r == 0x3CD || r == 0x3CE) return r - 0x3F;  // ύ ώ
  if (r >= 0x430 && r <= 0x44F) return r - 0x20;
  if (r >= 0x450 && r <= 0x45F) return r - 0x50;
  return r;
}

// Advance widths in em of a wide bold sans-serif face, rounded up.
double RuneWidth(uint32_t r) {
  if (r == ' ') return 0.36;
  if (r < 0x80) {
    char c = static_cast<char>(r);
    if (std::strchr("iljI.,:;'!|", c)) return 0.40;
    if (std::strchr("ftr()[]{}\"-/\\`", c)) return 0.52;
    if (c == 'm') return 1.06;
    if (c == 'w') return 0.94;
    if (c == 'M') return 1.0;
    if (c == 'W') return 1.12;
    if (c == '@' || c == '%') return 1.02;
    if (c >= 'A' && c <= 'Z') return 0.86;
    return 0.74;  // other small letters, digits, the other signs
  }
  if (r < 0x2E80) return 0.90;  // accented Latin, Greek, Cyrillic, and the rest of the alphabets
  if (r >= 0x1F000) return 1.25;  // emoji and other pictographs
  return 1.02;  // CJK, kana, hangul, full-width forms
}

double OutlineFor(double size) { return std::max(1.0, std::round(size * 0.08)); }

// The ASS colour form &HBBGGRR& of 0xRRGGBB.
std::string AssColour(uint32_t rgb) {
  return Format("&H%02X%02X%02X&", rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

// H:MM:SS.cc, the script's own time form.
std::string AssTime(long centis) {
  if (centis < 0) centis = 0;
  return Format("%ld:%02ld:%02ld.%02ld", centis / 360000, centis / 6000 % 60, centis / 100 % 60, centis % 100);
}

long Centis(double seconds) { return std::lround(std::max(0.0, seconds) * 100); }

// A word as the script shows it: braces would open override blocks and a
// backslash would start an escape, so they become their full-width forms;
// line breaks and tabs become blanks.
std::string ScriptText(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '{') {
      out += "\xEF\xBD\x9B";
    } else if (c == '}') {
      out += "\xEF\xBD\x9D";
    } else if (c == '\\') {
      out += "\xEF\xBC\xBC";
    } else if (c == '\n' || c == '\r' || c == '\t') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// The font name as a field of the style line, where a comma would end it.
std::string StyleFontName(std::string_view font) {
  std::string out;
  for (char c : font)
    if (c != ',' && static_cast<unsigned char>(c) >= 0x20) out += c;
  std::string_view trimmed = TrimSpace(out);
  return trimmed.empty() ? "Arial" : std::string(trimmed);
}

// Rows of word indices: greedy, each row as full as `max_width` allows (a
// word wider than that stands on its own row).
std::vector<std::vector<size_t>> Greedy(const std::vector<double>& widths, double space, double max_width) {
  std::vector<std::vector<size_t>> rows;
  double used = 0;
  for (size_t i = 0; i < widths.size(); ++i) {
    if (!rows.empty() && !rows.back().empty() && used + space + widths[i] <= max_width) {
      rows.back().push_back(i);
      used += space + widths[i];
    } else {
      rows.push_back({i});
      used = widths[i];
    }
  }
  return rows;
}

struct Layout {
  std::vector<std::vector<size_t>> rows;
  double size = 0;
};

// The rows and size of one caption line: as few rows as fit `max_width`, of
// balanced widths, at `size` or smaller where a word does not fit or the
// rows would be taller than `max_height`.
Layout Fit(const std::vector<std::string>& words, double size, double max_width, double max_height) {
  std::vector<double> em(words.size());
  for (size_t i = 0; i < words.size(); ++i) em[i] = EstimatedTextWidth(words[i], 1.0);
  double widest = em.empty() ? 0 : *std::max_element(em.begin(), em.end());
  double space = RuneWidth(' ');
  Layout layout;
  layout.size = size;
  if (widest * layout.size > max_width) layout.size = max_width / widest;
  for (int round = 0; round < 64; ++round) {
    double limit = max_width / layout.size;  // in em
    layout.rows = Greedy(em, space, limit);
    if (layout.rows.size() * layout.size * 1.2 <= max_height || layout.size <= 4) break;
    layout.size *= 0.92;
  }
  // The same number of rows at the narrowest width that allows it, so that
  // a long row does not stand over a word left alone.
  if (layout.rows.size() > 1) {
    double lo = widest, hi = max_width / layout.size;
    for (int i = 0; i < 24; ++i) {
      double mid = (lo + hi) / 2;
      if (Greedy(em, space, mid).size() <= layout.rows.size()) {
        hi = mid;
      } else {
        lo = mid;
      }
    }
    layout.rows = Greedy(em, space, hi);
  }
  layout.size = std::max(1.0, std::floor(layout.size));
  return layout;
}

// What a moment of a line shows: which word is highlighted (or none) and
// how many of its words have appeared.
struct Moment {
  long start = 0, end = 0;  // centiseconds
  int lit = -1;
  size_t shown = 0;
};

std::vector<Moment> Moments(const CaptionLine& line, CaptionLook look) {
  long from = Centis(line.start), to = std::max(Centis(line.end), from + 1);
  if (!line.word_times || look == CaptionLook::kPlain) return {{from, to, -1, line.words.size()}};
  std::vector<long> cuts = {from, to};
  std::vector<long> starts, ends;
  for (size_t i = 0; i < line.words.size(); ++i) {
    double end = line.words[i].end;
    if (i + 1 < line.words.size() && line.words[i + 1].start - end < kHighlightBridge) end = line.words[i + 1].start;
    starts.push_back(std::clamp(Centis(line.words[i].start), from, to));
    ends.push_back(std::clamp(Centis(end), from, to));
    cuts.push_back(starts.back());
    cuts.push_back(ends.back());
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<Moment> moments;
  for (size_t k = 0; k + 1 < cuts.size(); ++k) {
    Moment m{cuts[k], cuts[k + 1], -1, 0};
    for (size_t i = 0; i < line.words.size(); ++i) {
      if (starts[i] <= m.start) m.shown = i + 1;
      if (starts[i] <= m.start && m.start < ends[i]) m.lit = static_cast<int>(i);
    }
    if (look == CaptionLook::kPop) {
      m.lit = -1;
      m.shown = std::max<size_t>(m.shown, 1);
    } else {
      m.shown = line.words.size();
    }
    if (!moments.empty() && moments.back().lit == m.lit && moments.back().shown == m.shown) {
      moments.back().end = m.end;
    } else {
      moments.push_back(m);
    }
  }
  return moments;
}

}  // namespace

double DefaultCaptionSize(int width, int height) {
  return std::max(1.0, std::round(height * (IsVertical(width, height) ? 0.07 : 0.05)));
}

double EstimatedTextWidth(std::string_view text, double size) {
  double em = 0;
  for (size_t i = 0; i < text.size();) {
    uint32_t rune;
    i += DecodeRune(text, i, &rune);
    // Combining marks add no advance of their own.
    if (rune >= 0x300 && rune <= 0x36F) continue;
    em += RuneWidth(rune);
  }
  return em * size;
}

std::string UpperCaseText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t rune;
    size_t n = DecodeRune(text, i, &rune);
    if (rune == kRuneError && n == 1) {
      out += text[i];
    } else {
      AppendRune(out, UpperRune(rune));
    }
    i += n;
  }
  return out;
}

std::optional<uint32_t> ParseCaptionColor(std::string_view text) {
  static const struct {
    const char* name;
    uint32_t rgb;
  } kNames[] = {{"white", 0xFFFFFF}, {"black", 0x000000},  {"yellow", 0xFFFF00}, {"red", 0xFF0000},
                {"green", 0x00FF00}, {"blue", 0x0000FF},   {"cyan", 0x00FFFF},   {"magenta", 0xFF00FF},
                {"orange", 0xFFA500}, {"pink", 0xFF69B4},  {"purple", 0x8000FF}, {"lime", 0x7FFF00},
                {"gold", 0xFFD700},  {"gray", 0x808080},   {"grey", 0x808080}};
  std::string name = AsciiLower(TrimSpace(text));
  for (const auto& known : kNames)
    if (name == known.name) return known.rgb;
  if (name.size() == 7 && name[0] == '#') {
    uint32_t rgb = 0;
    for (size_t i = 1; i < 7; ++i) {
      char c = name[i];
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) return std::nullopt;
      rgb = rgb * 16 + static_cast<uint32_t>(digit);
    }
    return rgb;
  }
  return std::nullopt;
}

std::vector<CaptionLine> LinesFromTranscript(const Transcript& transcript, int words_per_line) {
  size_t per_line = static_cast<size_t>(std::max(1, words_per_line));
  std::vector<CaptionLine> lines;
  for (const TranscriptSegment& segment : transcript.segments) {
    CaptionLine line;
    auto close = [&] {
      if (!line.words.empty()) lines.push_back(std::move(line));
      line = CaptionLine{};
    };
    for (const TranscriptWord& word : segment.words) {
      std::string text(TrimSpace(word.text));
      if (text.empty()) continue;
      if (!line.words.empty() && word.start - line.words.back().end > kLinePause) close();
      line.words.push_back({std::move(text), word.start, word.end});
      const std::string& said = line.words.back().text;
      bool sentence_end = !said.empty() && std::strchr(".!?", said.back()) != nullptr;
      if (line.words.size() >= per_line || sentence_end) close();
    }
    close();
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    CaptionLine& line = lines[i];
    line.start = line.words.front().start;
    double last = line.words.back().end;
    line.end = last + kLineHold;
    if (i + 1 < lines.size()) line.end = std::max(last, std::min(line.end, lines[i + 1].words.front().start));
  }
  return lines;
}

std::vector<CaptionLine> LinesFromCues(const SubtitleCues& cues) {
  std::vector<CaptionLine> lines;
  for (const SubtitleCue& cue : cues.cues) {
    CaptionLine line;
    line.start = cue.start;
    line.end = cue.end;
    line.word_times = false;
    std::string_view rest = cue.text;
    while (!rest.empty()) {
      size_t blank = rest.find_first_of(" \t\n");
      std::string_view word = rest.substr(0, blank);
      if (!word.empty()) line.words.push_back({std::string(word), cue.start, cue.end});
      if (blank == std::string_view::npos) break;
      rest.remove_prefix(blank + 1);
    }
    if (!line.words.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

CaptionScript RenderCaptionScript(const std::vector<CaptionLine>& lines, const CaptionOptions& options, int width,
                                  int height) {
  CaptionScript script;
  bool vertical = IsVertical(width, height);
  script.size = options.size > 0 ? options.size : DefaultCaptionSize(width, height);
  script.smallest = script.size;
  double outline = OutlineFor(script.size);
  int margin_side = static_cast<int>(std::round(width * 0.05));
  int margin_v = 0;
  int alignment = 2;
  if (options.place == CaptionPlace::kBottom) {
    // Apps draw their own buttons over the bottom fifth of a vertical video.
    margin_v = static_cast<int>(std::round(height * (vertical ? 0.22 : 0.07)));
  } else if (options.place == CaptionPlace::kTop) {
    alignment = 8;
    margin_v = static_cast<int>(std::round(height * (vertical ? 0.12 : 0.07)));
  } else {
    alignment = 5;
  }
  double max_width = width - 2.0 * margin_side - 2 * outline;
  double max_height = height * 0.4;

  std::string& out = script.text;
  out += "[Script Info]\nScriptType: v4.00+\n";
  out += Format("PlayResX: %d\nPlayResY: %d\n", width, height);
  out += "WrapStyle: 0\nScaledBorderAndShadow: yes\n\n";
  out += "[V4+ Styles]\n";
  out += "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
         "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
         "MarginL, MarginR, MarginV, Encoding\n";
  std::string primary = AssColour(options.color);
  primary = "&H00" + primary.substr(2, 6);
  out += Format("Style: Caption,%s,%g,%s,&H00000000,&H00000000,&H80000000,-1,0,0,0,100,100,0,0,1,%g,0,%d,%d,%d,%d,1\n\n",
                StyleFontName(options.font).c_str(), script.size, primary.c_str(), outline, alignment, margin_side,
                margin_side, margin_v);
  out += "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

  const std::string colour = AssColour(options.color), lit = AssColour(options.highlight);
  for (const CaptionLine& line : lines) {
    std::vector<std::string> words;
    for (const CaptionWord& word : line.words)
      words.push_back(ScriptText(options.uppercase ? UpperCaseText(word.text) : word.text));
    Layout layout = Fit(words, script.size, max_width, max_height);
    if (layout.rows.size() > 1) ++script.wrapped;
    if (layout.size < script.size) {
      ++script.shrunk;
      script.smallest = std::min(script.smallest, layout.size);
    }
    std::string lead = layout.size < script.size ? Format("{\\fs%g}", layout.size) : "";
    for (const Moment& m : Moments(line, options.look)) {
      std::string text = lead;
      for (size_t r = 0; r < layout.rows.size(); ++r) {
        if (r) text += "\\N";
        for (size_t k = 0; k < layout.rows[r].size(); ++k) {
          size_t i = layout.rows[r][k];
          if (k) text += ' ';
          if (i >= m.shown) {
            // Not said yet: in its place, but unseen, so the line does not move.
            text += "{\\alpha&HFF&}" + words[i] + "{\\alpha&H00&}";
          } else if (static_cast<int>(i) == m.lit) {
            text += "{\\c" + lit + "}" + words[i] + "{\\c" + colour + "}";
          } else {
            text += words[i];
          }
        }
      }
      out += "Dialogue: 0," + AssTime(m.start) + "," + AssTime(m.end) + ",Caption,,0,0,0,," + text + "\n";
      ++script.events;
    }
  }
  return script;
}

}  // namespace rw
