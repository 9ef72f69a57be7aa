/*
 * Writes a transcript's segments as subtitle cues. Both public functions go through Cues, which
 * cleans each text and formats its times; they differ in the separator before the milliseconds,
 * the numbering and the WebVTT header.
 */
#include "media/transcript_cues.h"

#include <cmath>
#include <cstdio>

namespace rw {

namespace {

// Rounds to milliseconds once and splits the whole number, so 59.9996 carries over to 00:01:00.
// Negative and non-finite times become 0.
std::string CueTime(double seconds, char separator) {
  long long ms = seconds > 0 && std::isfinite(seconds) ? std::llround(seconds * 1000) : 0;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld%c%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                separator, ms % 1000);
  return buf;
}

// A cue's text never holds an empty line (it would end the cue) nor, in
// WebVTT, the arrow of a timing line.
std::string CueText(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' || c == '\r' ? ' ' : c;
  // Searches from the start again after each replacement, because "--->" still holds an arrow
  // after the first one.
  for (size_t at; (at = out.find("-->")) != std::string::npos;) out.replace(at, 3, "->");
  return out;
}

std::string Cues(const Transcript& transcript, char separator, bool numbered) {
  std::string out;
  size_t number = 0;
  for (const TranscriptSegment& segment : transcript.segments) {
    std::string text = CueText(segment.text);
    // Skipped before the number is raised, so the numbering has no gaps.
    if (text.find_first_not_of(' ') == std::string::npos) continue;
    if (numbered) out += std::to_string(++number) + "\n";
    out += CueTime(segment.start, separator) + " --> " + CueTime(std::max(segment.end, segment.start), separator) +
           "\n" + text + "\n\n";
  }
  return out;
}

}  // namespace

std::string TranscriptSrt(const Transcript& transcript) { return Cues(transcript, ',', true); }

std::string TranscriptVtt(const Transcript& transcript) { return "WEBVTT\n\n" + Cues(transcript, '.', false); }

}  // namespace rw
