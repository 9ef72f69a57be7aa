#pragma once
// Reading SubRip (.srt) and WebVTT (.vtt) text into timed cues, as a person
// reads them: the markup gone, the lines of each cue joined with "\n".
// Pure functions: no file system, no program run.
//
// The reader is lenient as players are: a byte-order mark (UTF-8 or UTF-16)
// is honoured, CRLF and CR line ends are read as LF, a comma or a point
// parts the milliseconds, cue numbers and identifiers may be missing, and a
// cue whose timing line cannot be read (or ends before it starts) is
// skipped and counted, never the end of the file. Text that is not UTF-8
// keeps its valid parts and gets U+FFFD for each invalid byte; NUL bytes
// are dropped. A cue's text is held to kMaxCueTextBytes.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace rw {

struct SubtitleCue {
  double start = 0;  // seconds
  double end = 0;    // seconds
  std::string text;  // markup removed, lines joined with "\n"
};

struct SubtitleCues {
  std::vector<SubtitleCue> cues;  // in the order of the file
  size_t skipped = 0;             // blocks with a timing line that could not be read
  bool timed = false;             // a timing line ("-->") was seen at all
};

// Longer cue text is cut (at a character boundary) and ends with "…".
inline constexpr size_t kMaxCueTextBytes = 1024;

// Every cue of `text`, a whole .srt or .vtt file as read from disk. With
// `keep_markup`, each cue's lines stand as written (blanks around them
// trimmed, empty lines dropped), tags and override blocks kept.
SubtitleCues ParseSubtitleCues(std::string_view text, bool keep_markup = false);

// `text` as valid UTF-8 without NUL bytes: a UTF-16 text (by its byte-order
// mark) converted, a UTF-8 byte-order mark dropped, invalid bytes replaced
// with U+FFFD.
std::string SubtitleTextAsUtf8(std::string_view text);

// One line of cue text without its markup: tags (<i>, </b>, <font ...>,
// <c.yellow>, <v Bob>, <00:00:01.000>), override blocks ({\an8}, {\i1}), and
// the character references &amp; &lt; &gt; &quot; &apos; &nbsp; &lrm; &rlm;
// decoded. A "<" that opens no tag ("x <3", "a < b") stays.
std::string StripCueMarkup(std::string_view line);

// Seconds of a cue time: "HH:MM:SS,mmm", "HH:MM:SS.mmm", "MM:SS.mmm" (one to
// three digits of fraction, or none); a negative value when it is none of
// them.
double ParseCueTime(std::string_view text);

// `s` with its letters in lower case: ASCII and the Latin-1, Greek and
// Cyrillic capitals; every other byte as it is.
std::string FoldCase(std::string_view s);

// True when `haystack` contains `needle`, letters compared without case:
// ASCII and the Latin-1, Greek and Cyrillic capitals (both valid UTF-8).
// An empty needle is found everywhere.
bool ContainsFolded(std::string_view haystack, std::string_view needle);

}  // namespace rw
