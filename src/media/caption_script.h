#pragma once
// Captions drawn a few words at a time: the words of a transcript (or the
// cues of a subtitle file) grouped into caption lines, laid out to fit the
// frame, and written as an Advanced SubStation Alpha script that libass
// draws. Pure functions: no file system, no program run.
//
// The script's coordinates are the picture's own pixels (PlayResX/PlayResY
// the frame as shown, a turned phone clip already turned), so a size of 36
// is 36 pixels of the picture.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/subtitle_cues.h"
#include "media/transcript.h"

namespace rw {

enum class CaptionLook {
  kHighlight,  // the whole line, the word being spoken in the highlight colour
  kPop,        // the line's words appear one by one as they are said
  kPlain,      // the whole line, one colour
};

enum class CaptionPlace { kBottom, kCenter, kTop };

struct CaptionWord {
  std::string text;
  double start = 0;
  double end = 0;
};

// What is on screen at once. It may be drawn on several rows.
struct CaptionLine {
  double start = 0;
  double end = 0;
  std::vector<CaptionWord> words;
  bool word_times = true;  // false: the words carry their line's times only (a subtitle cue)
};

struct CaptionOptions {
  CaptionLook look = CaptionLook::kHighlight;
  std::string font = "Arial";
  double size = 0;                  // pixels of the line height; 0: DefaultCaptionSize
  uint32_t color = 0xFFFFFF;        // 0xRRGGBB
  uint32_t highlight = 0xFFFF00;    // 0xRRGGBB
  CaptionPlace place = CaptionPlace::kBottom;
  bool uppercase = false;
};

// The words of `transcript` in lines of up to `words_per_line` words. A line
// also ends at the end of a segment, after a word that ends a sentence, and
// before a pause of more than a second. A line shows from its first word's
// start until the next line starts, or at most half a second after its last
// word ends.
std::vector<CaptionLine> LinesFromTranscript(const Transcript& transcript, int words_per_line);

// One line per cue that holds any text, its words without times of their own.
std::vector<CaptionLine> LinesFromCues(const SubtitleCues& cues);

struct CaptionScript {
  std::string text;      // the whole .ass file
  size_t events = 0;     // Dialogue lines
  size_t wrapped = 0;    // caption lines drawn on more than one row
  size_t shrunk = 0;     // caption lines drawn smaller than `size` to fit
  double size = 0;       // the size asked for (or the default), in pixels
  double smallest = 0;   // the smallest size any line is drawn at
};

// The script that draws `lines` on a `width` x `height` picture. Every line
// is kept inside the frame: wrapped onto balanced rows where it is too wide,
// and drawn smaller where a single word still does not fit or the rows would
// fill more than 40% of the frame's height. Words of lines without word
// times are drawn as CaptionLook::kPlain whatever the look.
CaptionScript RenderCaptionScript(const std::vector<CaptionLine>& lines, const CaptionOptions& options, int width,
                                  int height);

// 7% of the height of a vertical picture, 5% of any other, in whole pixels.
double DefaultCaptionSize(int width, int height);

// How wide `text` is drawn at `size` at most: an estimate from the advance
// widths of a wide bold sans-serif face, taken as if its em were the whole
// line height (libass fits ascender and descender into the size, so any
// common face draws narrower).
double EstimatedTextWidth(std::string_view text, double size);

// `text` with its letters in upper case: ASCII, Latin-1, Latin Extended-A,
// Vietnamese, Greek and Cyrillic; every other character as it is.
std::string UpperCaseText(std::string_view text);

// 0xRRGGBB of a colour given by name ("white", "yellow", ...) or as
// "#RRGGBB"; nothing for anything else.
std::optional<uint32_t> ParseCaptionColor(std::string_view text);

}  // namespace rw
