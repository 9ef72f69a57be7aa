/*
 * Turns .words.json text into a Transcript and back, and finds phrases among its words.
 * ParseTranscript checks each time it keeps, sorts words and segments, then cuts overlaps in one
 * last pass; RenderTranscript writes the layout that ParseTranscript reads. For a search, AllWords
 * flattens a transcript into word pointers, and FindPhrase compares them with the phrase after
 * both went through NormalizeWord. The functions share no state, but the word pointers stay tied
 * to the transcript they came from.
 */
#include "media/transcript.h"

#include <algorithm>
#include <cmath>

#include "base/paths.h"
#include "base/strings.h"
#include "json/json.h"
#include "json/writer.h"
#include "media/subtitle_cues.h"

namespace rw {

namespace {

// A place in the file, for the messages: "segment 3, word 7 (\"hello\")".
std::string WordPlace(size_t segment, size_t word, const std::string& text) {
  // The cut counts bytes, so it can split a character; SanitizeUtf8 runs after it, on the
  // shortened text, to mend the broken tail.
  std::string shown = text.size() > 40 ? text.substr(0, 40) + "…" : text;
  return Format("segment %zu, word %zu (", segment + 1, word + 1) + QuoteJson(SanitizeUtf8(shown)) + ")";
}

// An absent member or one of another type reads as "", so a bad text does not refuse a file the
// way a bad time does.
std::string CleanText(const Json* value) {
  if (!value || !value->is_string()) return "";
  const std::string& raw = value->get_ref<const std::string&>();
  std::string text = SubtitleTextAsUtf8(raw);
  return std::string(TrimSpace(text));
}

// A time member: absent is `missing` (nullopt when it may be absent),
// anything else must be a finite number from 0 on.
Expected<std::optional<double>> TimeMember(const Json& object, const char* key) {
  // Three outcomes: an error for a bad value, an empty optional for an absent or null member, or
  // the number. Callers test the Expected first and the optional second, and decide themselves
  // whether absence is allowed.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<double>();
  if (!it->is_number()) return Fail(Format("its \"%s\" is not a number", key));
  double v = it->get<double>();
  if (!std::isfinite(v)) return Fail(Format("its \"%s\" is not a finite number", key));
  if (v < 0) return Fail(Format("its \"%s\" is negative", key));
  return std::optional<double>(v);
}

// Rounds to whole milliseconds: 1.23456 becomes 1.235.
double Millis(double seconds) { return std::round(seconds * 1000) / 1000; }

// Writes 0 when the formatter gives no text for the value, so that the JSON stays well formed.
void AppendNumber(std::string& out, double v) {
  auto text = FormatJsonNumber(Millis(v));
  out += text ? *text : "0";
}

// The members a segment and a word both begin with: "start", "end", "text".
void AppendTimedText(std::string& out, double start, double end, const std::string& text) {
  out += "\"start\": ";
  AppendNumber(out, start);
  out += ", \"end\": ";
  AppendNumber(out, end);
  out += ", \"text\": ";
  AppendJsonString(out, text);
}

// Beyond ASCII this is a list of exclusions: a rune that no range below names counts as part of a
// word, so letters of scripts not thought of here are kept.
bool IsWordRune(uint32_t rune) {
  if (rune < 0x80) return (rune >= '0' && rune <= '9') || (rune >= 'a' && rune <= 'z') || (rune >= 'A' && rune <= 'Z');
  // Latin-1 punctuation and symbols (¡ ¿ « » · and the like) are not letters.
  if (rune >= 0xA0 && rune <= 0xBF) return false;
  // The multiplication and division signs sit in the middle of the Latin-1 letters and need a test
  // of their own.
  if (rune == 0xD7 || rune == 0xF7) return false;
  // General and CJK punctuation, full-width forms' punctuation.
  if (rune >= 0x2000 && rune <= 0x206F) return false;
  // The gap between this range and the next leaves 0x3005, the ideograph repeat mark, as part of a
  // word.
  if (rune >= 0x3000 && rune <= 0x3003) return false;
  if (rune >= 0x3008 && rune <= 0x3011) return false;
  if (rune >= 0xFF01 && rune <= 0xFF0F) return false;
  if (rune >= 0xFF1A && rune <= 0xFF20) return false;
  return true;
}

// One rune from 0x3040 on is enough, so a word that mixes Latin letters with kana also counts.
bool IsBlankless(std::string_view word) {
  for (size_t i = 0; i < word.size();) {
    uint32_t rune;
    i += DecodeRune(word, i, &rune);
    if (rune >= 0x3040) return true;  // kana, CJK ideographs, Hangul and beyond
  }
  return false;
}

}  // namespace

// Folds case first, then trims by whole runes from both ends. Punctuation inside a word is not
// looked at, because each loop stops at the first letter or digit it meets.
std::string NormalizeWord(std::string_view word) {
  std::string folded = FoldCase(word);
  std::string_view s = folded;
  // Trim runes that are not letters or digits from both ends.
  size_t begin = 0, end = s.size();
  while (begin < end) {
    uint32_t rune;
    size_t n = DecodeRune(s, begin, &rune);
    if (IsWordRune(rune)) break;
    begin += n;
  }
  // Walks back one rune at a time: bytes of the form 10xxxxxx continue a UTF-8 character, so the
  // inner loop steps over them to its first byte. In "qué?" the "?" goes, then the two bytes of
  // "é" are read as one rune and the loop stops.
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    uint32_t rune;
    DecodeRune(s, start, &rune);
    if (IsWordRune(rune)) break;
    end = start;
  }
  return std::string(s.substr(begin, end - begin));
}

// Splits at ASCII blanks and normalises each piece with the same function as the transcript's
// words; FindPhrase depends on the two agreeing.
std::vector<std::string> PhraseWords(std::string_view phrase) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < phrase.size()) {
    while (i < phrase.size() && (phrase[i] == ' ' || phrase[i] == '\t' || phrase[i] == '\n' || phrase[i] == '\r'))
      ++i;
    size_t start = i;
    while (i < phrase.size() && phrase[i] != ' ' && phrase[i] != '\t' && phrase[i] != '\n' && phrase[i] != '\r')
      ++i;
    if (i > start) {
      std::string w = NormalizeWord(phrase.substr(start, i - start));
      // A piece of punctuation alone vanishes here: "well - yes" gives two words, not three.
      if (!w.empty()) words.push_back(std::move(w));
    }
  }
  return words;
}

// Tries a match word by word first, and joins tokens only if that found nothing. The pairs index
// the caller's `words`, not the filtered list used inside.
std::vector<std::pair<size_t, size_t>> FindPhrase(const std::vector<const TranscriptWord*>& words,
                                                  std::string_view phrase) {
  std::vector<std::pair<size_t, size_t>> found;
  std::vector<std::string> wanted = PhraseWords(phrase);
  // Without this return, an empty phrase would match at every position.
  if (wanted.empty()) return found;
  // The transcript's words that count, normalised, with their indexes.
  std::vector<std::string> said;
  // index[n] is the place in `words` of said[n]. The two vectors must grow together, since
  // punctuation-only words are left out of both.
  std::vector<size_t> index;
  said.reserve(words.size());
  index.reserve(words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    std::string w = NormalizeWord(words[i]->text);
    if (w.empty()) continue;
    said.push_back(std::move(w));
    index.push_back(i);
  }
  // The sum on the left avoids subtracting unsigned sizes when the phrase is longer than the
  // transcript. Matches may overlap: "no no" in "no no no" gives [0,1] and [1,2].
  for (size_t i = 0; i + wanted.size() <= said.size(); ++i) {
    size_t k = 0;
    while (k < wanted.size() && said[i + k] == wanted[k]) ++k;
    // The pair spans any skipped punctuation words that lie between the first and last match.
    if (k == wanted.size()) found.emplace_back(index[i], index[i + wanted.size() - 1]);
  }
  // Scripts without blanks: the phrase is one "word" that the engine may
  // have said as several tokens. Match it against runs of whole tokens.
  if (found.empty() && wanted.size() == 1 && IsBlankless(wanted[0])) {
    const std::string& target = wanted[0];
    for (size_t i = 0; i < said.size(); ++i) {
      std::string joined;
      // Adds tokens from i on until they are as long as the target. For "東京", the tokens "東", "京",
      // "都" match as the first two; a single token "東京都" does not match, as tokens are not split.
      for (size_t j = i; j < said.size() && joined.size() < target.size(); ++j) {
        joined += said[j];
        if (joined == target) {
          found.emplace_back(index[i], index[j]);
          break;
        }
        // Stops as soon as the joined text is no longer a beginning of the target; a joined text
        // longer than the target also fails this test.
        if (target.compare(0, joined.size(), joined) != 0) break;
      }
    }
  }
  return found;
}

// Reads words before their segment's times, because those times may have to come from the words.
// The first fault met ends the parse and no partial transcript is returned.
Expected<Transcript> ParseTranscript(std::string_view text, const std::string& name) {
  // With exceptions off, bad JSON comes back as a discarded value, tested on the next line.
  Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) return Fail(name + " is not a transcript: it is not JSON");
  if (!doc.is_object() || !doc.contains("segments") || !doc["segments"].is_array())
    return Fail(name + " is not a transcript (.words.json): it has no \"segments\" list");

  Transcript out;
  out.language = CleanText(doc.contains("language") ? &doc["language"] : nullptr);
  out.engine = CleanText(doc.contains("engine") ? &doc["engine"] : nullptr);
  out.source = CleanText(doc.contains("source") ? &doc["source"] : nullptr);
  // A bad duration is passed over and stays 0, unlike a bad segment or word time, which refuses
  // the file.
  if (auto d = TimeMember(doc, "duration"); d && *d) out.duration = **d;

  size_t total = 0;
  const Json& segments = doc["segments"];
  out.segments.reserve(segments.size());
  for (size_t s = 0; s < segments.size(); ++s) {
    const Json& seg = segments[s];
    std::string where = name + Format(", segment %zu", s + 1);
    if (!seg.is_object()) return Fail(where + ": not an object");
    TranscriptSegment segment;
    segment.text = CleanText(seg.contains("text") ? &seg["text"] : nullptr);
    // Absent "words" are fine, but a null or any other non-list is an error.
    if (seg.contains("words") && !seg["words"].is_array()) return Fail(where + ": its \"words\" is not a list");
    if (seg.contains("words")) {
      const Json& words = seg["words"];
      // Counts across segments and is checked before this segment's words are read, so the cap
      // holds for the whole file.
      total += words.size();
      if (total > kMaxTranscriptWords)
        return Fail(name + Format(" holds more than %zu words: too many for one transcript", kMaxTranscriptWords));
      segment.words.reserve(words.size());
      for (size_t w = 0; w < words.size(); ++w) {
        const Json& item = words[w];
        if (!item.is_object()) return Fail(name + ", " + WordPlace(s, w, "") + ": not an object");
        TranscriptWord word;
        word.text = CleanText(item.contains("text") ? &item["text"] : nullptr);
        std::string place = name + ", " + WordPlace(s, w, word.text);
        auto start = TimeMember(item, "start");
        if (!start) return Fail(place + ": " + start.error());
        auto end = TimeMember(item, "end");
        if (!end) return Fail(place + ": " + end.error());
        // TimeMember lets absence pass; a word, unlike a segment, has nothing else to take its
        // times from.
        if (!*start || !*end) return Fail(place + ": it has no \"start\" and \"end\"");
        word.start = **start;
        word.end = **end;
        if (word.end < word.start) return Fail(place + ": it ends before it starts");
        // The probability is optional detail: a wrong type or a non-finite value leaves it unset,
        // and 1.2 is clamped to 1.
        if (auto p = item.find("probability"); p != item.end() && p->is_number()) {
          double v = p->get<double>();
          if (std::isfinite(v)) word.probability = std::clamp(v, 0.0, 1.0);
        }
        if (auto e = item.find("estimated"); e != item.end() && e->is_boolean()) word.estimated = e->get<bool>();
        segment.words.push_back(std::move(word));
      }
    }
    auto start = TimeMember(seg, "start");
    if (!start) return Fail(where + ": " + start.error());
    auto end = TimeMember(seg, "end");
    if (!end) return Fail(where + ": " + end.error());
    // Must come before front() is taken as the earliest word below and before WordsText joins the
    // texts. Stable, so words with equal starts keep the file's order.
    std::stable_sort(segment.words.begin(), segment.words.end(),
                     [](const TranscriptWord& a, const TranscriptWord& b) { return a.start < b.start; });
    // A stated start wins, even when the first word begins earlier.
    if (*start) {
      segment.start = **start;
    } else if (!segment.words.empty()) {
      segment.start = segment.words.front().start;
    } else {
      return Fail(where + ": it has no \"start\"");
    }
    // A missing end begins at the start and is then stretched over the words. All words are
    // checked because overlaps are not cut yet: with 1-5 and 2-3, the last word does not end last.
    // A stated end of 2.0 with a word up to 2.1 becomes 2.1.
    segment.end = *end ? **end : segment.start;
    for (const TranscriptWord& word : segment.words) segment.end = std::max(segment.end, word.end);
    if (segment.end < segment.start) return Fail(where + ": it ends before it starts");
    if (segment.text.empty()) segment.text = WordsText(segment.words);
    out.segments.push_back(std::move(segment));
  }
  // Segments are sorted before the overlap pass, which compares each word with the one before it
  // in the final order.
  std::stable_sort(out.segments.begin(), out.segments.end(),
                   [](const TranscriptSegment& a, const TranscriptSegment& b) { return a.start < b.start; });
  // One line of words across segments: a word that starts before the one
  // before it ends cuts that one short.
  TranscriptWord* previous = nullptr;
  for (TranscriptSegment& segment : out.segments)
    for (TranscriptWord& word : segment.words) {
      // Words at 1.0-1.6 and 1.4-2.0 become 1.0-1.4 and 1.4-2.0. The max keeps the length from
      // going negative if a word of the next segment starts before this one does: 5.0-5.5 followed
      // by 4.8 becomes 5.0-5.0. Segment ends are not changed.
      if (previous && word.start < previous->end) previous->end = std::max(previous->start, word.start);
      previous = &word;
    }
  return out;
}

// Written by hand rather than dumped from a Json value, which fixes the member order and puts each
// word on a line of its own.
std::string RenderTranscript(const Transcript& transcript) {
  std::string out = "{\"language\": ";
  AppendJsonString(out, transcript.language);
  out += ", \"engine\": ";
  AppendJsonString(out, transcript.engine);
  out += ", \"source\": ";
  AppendJsonString(out, transcript.source);
  out += ", \"duration\": ";
  AppendNumber(out, transcript.duration);
  out += ",\n \"segments\": [";
  for (size_t s = 0; s < transcript.segments.size(); ++s) {
    const TranscriptSegment& segment = transcript.segments[s];
    out += s ? ",\n  {" : "\n  {";
    AppendTimedText(out, segment.start, segment.end, segment.text);
    out += ", \"words\": [";
    for (size_t w = 0; w < segment.words.size(); ++w) {
      const TranscriptWord& word = segment.words[w];
      out += w ? ",\n    {" : "\n    {";
      AppendTimedText(out, word.start, word.end, word.text);
      // Left out when unset, so that reading the text back gives an unset probability and not 0.
      if (word.probability) {
        out += ", \"probability\": ";
        auto p = FormatJsonNumber(std::round(*word.probability * 1000) / 1000);
        out += p ? *p : "0";
      }
      if (word.estimated) out += ", \"estimated\": true";
      out += "}";
    }
    out += "]}";
  }
  out += transcript.segments.empty() ? "]}\n" : "\n ]}\n";
  return out;
}

// The pointers lead into `transcript`: it must outlive them, and its segment and word lists must
// not change while they are used.
std::vector<const TranscriptWord*> AllWords(const Transcript& transcript) {
  std::vector<const TranscriptWord*> words;
  words.reserve(CountWords(transcript));
  for (const TranscriptSegment& segment : transcript.segments)
    for (const TranscriptWord& word : segment.words) words.push_back(&word);
  return words;
}

bool BlanklessRune(uint32_t rune) {
  return (rune >= 0x0E00 && rune <= 0x0EFF) ||  // Thai, Lao
         (rune >= 0x1000 && rune <= 0x109F) ||  // Myanmar
         (rune >= 0x1780 && rune <= 0x17FF) ||  // Khmer
         (rune >= 0x2E80 && rune <= 0x9FFF) ||  // CJK radicals, kana, ideographs
         (rune >= 0xF900 && rune <= 0xFAFF) ||  // CJK compatibility ideographs
         (rune >= 0xFF00 && rune <= 0xFFEF) ||  // full-width forms
         (rune >= 0x20000 && rune <= 0x3FFFF);  // CJK extensions
}

// Each of these runes also lies in a range of BlanklessRune, so code that treats the two kinds
// differently has to test for this one first.
bool ClosingPunctuation(uint32_t rune) {
  return (rune >= 0x3000 && rune <= 0x3003) || rune == 0xFF01 || rune == 0xFF0C || rune == 0xFF0E || rune == 0xFF1A ||
         rune == 0xFF1B || rune == 0xFF1F;
}

// The rune that begins the next word decides about the blank, not the one before it: "OK" then
// "日本" gives "OK日本", while "日本" then "OK" gives "日本 OK".
std::string WordsText(const std::vector<TranscriptWord>& words) {
  std::string text;
  for (const TranscriptWord& word : words) {
    uint32_t first = 0;
    if (!word.text.empty()) DecodeRune(word.text, 0, &first);
    if (!text.empty() && !BlanklessRune(first) && !ClosingPunctuation(first)) text += ' ';
    text += word.text;
  }
  return text;
}

size_t CountWords(const Transcript& transcript) {
  size_t n = 0;
  for (const TranscriptSegment& segment : transcript.segments) n += segment.words.size();
  return n;
}

// A name that is all extension is kept whole, so the result has a stem. Inputs that differ just in
// extension, such as talk.mp4 and talk.mov, share one transcript path.
std::string DefaultTranscriptPath(const std::string& output_dir, const std::string& input) {
  std::string base = BaseName(input);
  std::string ext = Extension(base);
  if (!ext.empty() && ext.size() < base.size()) base.resize(base.size() - ext.size());
  return JoinPath(output_dir, base + ".words.json");
}

std::vector<std::string> TranscriptPlaces(const std::string& output_dir, const std::string& input) {
  return {DefaultTranscriptPath(DirName(input), input), DefaultTranscriptPath(output_dir, input)};
}

}  // namespace rw
