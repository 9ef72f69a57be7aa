#pragma once
// Words from a platform's captions. Automatic captions carry the time of
// every word inside their cues, as WebVTT timestamp tags:
//
//   00:00:01.000 --> 00:00:03.000 align:start position:0%
//   thank<00:00:01.420><c> you</c><00:00:01.800><c> all</c>
//
// and repeat the previous line in the next cue ("rolling" captions), with
// short cues that only hold the text on screen. A word starts at its tag
// (the first at its cue's start) and ends where the next word starts, the
// last at its cue's end. Captions without word times (any .srt, a
// hand-made .vtt) give each cue's words spread over the cue by their length,
// marked estimated. Pure functions: no file system, no program run.
#include <string>
#include <string_view>

#include "media/transcript.h"

namespace rw {

// The transcript of the captions in `text` (a whole .vtt or .srt file, as
// read from disk): one segment per caption line, engine "platform", source
// "captions", `language` as given, duration the end of the last word.
// Repeated lines of rolling captions are read once. Captions that hold no
// words give a transcript without segments.
Transcript TranscriptFromCaptions(std::string_view text, const std::string& language);

// True when the captions in `text` carry a time for each word.
bool CaptionsHaveWordTimes(std::string_view text);

}  // namespace rw
