#pragma once
// A transcript with the time of every word: the one form that every speech
// engine's output and every platform's captions become, and the
// <name>.words.json file that holds it. Pure functions: no file system, no
// program run.
//
// The file:
//   {"language": "en", "engine": "whisper.cpp", "source": "speech",
//    "duration": 12.48,
//    "segments": [{"start": 0.52, "end": 2.1, "text": "Thank you all.",
//                  "words": [{"start": 0.52, "end": 0.81, "text": "Thank",
//                             "probability": 0.93}, ...]}]}
// Times are seconds, rendered with at most three decimals. A word may carry
// "probability" (0 to 1, as the engine gave it) and "estimated": true (its
// times were spread over its cue by length, not measured).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"

namespace rw {

struct TranscriptWord {
  double start = 0;  // seconds
  double end = 0;    // seconds
  std::string text;  // as spoken, with its punctuation, without surrounding blanks
  std::optional<double> probability;
  bool estimated = false;
};

struct TranscriptSegment {
  double start = 0;
  double end = 0;
  std::string text;
  std::vector<TranscriptWord> words;  // in time order, none overlapping the next
};

struct Transcript {
  std::string language;  // "en", or empty when nobody said
  std::string engine;    // what made it: "openai", "faster", "cpp", "ffmpeg", "platform"
  std::string source;    // "speech" (a local engine) or "captions" (a platform's)
  double duration = 0;   // of the transcribed media, seconds
  std::vector<TranscriptSegment> segments;  // in time order
};

// Far beyond a day of speech; a bigger file is refused, not read.
inline constexpr size_t kMaxTranscriptWords = 150000;

// Reads the text of a .words.json file named `name` (the name only goes into
// the messages). Lenient where it is safe: segments and words are put in time
// order, a word that starts before the previous one ends cuts that one short,
// NUL bytes and invalid UTF-8 in texts are cleaned, a missing segment text is
// made from its words, and missing segment times from their words. Refused,
// with a message naming `name` and the first bad word ("segment 3, word 7
// (\"hello\")"): text that is not JSON, JSON that is not a transcript (no
// "segments" list), a time that is missing, not a number, negative or not
// finite, a word that ends before it starts, more than kMaxTranscriptWords
// words.
Expected<Transcript> ParseTranscript(std::string_view text, const std::string& name);

// The .words.json text of `transcript`: members in the order shown above,
// one segment per line group, times rounded to the millisecond.
std::string RenderTranscript(const Transcript& transcript);

// The text of a segment made of `words`: their texts parted by one blank,
// none before a word that begins in a script written without blanks or
// with the punctuation that closes it.
std::string WordsText(const std::vector<TranscriptWord>& words);

// Kana, CJK ideographs and the other scripts written without blanks between
// words (Thai, Lao, Myanmar, Khmer), and full-width forms: an engine gives
// each token of them as a word.
bool BlanklessRune(uint32_t rune);
// Punctuation that closes what stands before it in those scripts ("。", "！").
bool ClosingPunctuation(uint32_t rune);

// Every word of `transcript`, in order.
std::vector<const TranscriptWord*> AllWords(const Transcript& transcript);
size_t CountWords(const Transcript& transcript);

// A word as it is compared: letters in lower case, the punctuation around it
// gone ("Thank," -> "thank", "¿Qué?" -> "qué", "don't" stays). Empty for a
// word of punctuation only.
std::string NormalizeWord(std::string_view word);

// The words of `phrase`, normalised (blanks part them; a phrase in a script
// without blanks is one word).
std::vector<std::string> PhraseWords(std::string_view phrase);

// Where `phrase` is said in `words`: [first, last] index pairs of each
// occurrence, compared word by word after NormalizeWord (words that
// normalise to empty are skipped on both sides). Matched literally: no
// character of the phrase is special. Words in scripts without blanks
// (whisper's tokens of Japanese or Chinese) also match when the phrase is
// their concatenation.
std::vector<std::pair<size_t, size_t>> FindPhrase(const std::vector<const TranscriptWord*>& words,
                                                  std::string_view phrase);

// Where `transcribe` writes the transcript of `input` by default, and where
// the tools that read one look for it: <output_dir>/<input's name without
// its extension>.words.json.
std::string DefaultTranscriptPath(const std::string& output_dir, const std::string& input);

// Where the tools that look for the transcript of `input` by themselves
// (timeline_view, export_timeline) look, in order: beside the input, then
// where transcribe writes it in `output_dir`.
std::vector<std::string> TranscriptPlaces(const std::string& output_dir, const std::string& input);

}  // namespace rw
