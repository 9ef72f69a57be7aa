#pragma once
// A transcript as subtitles: one cue for each of its segments, for the
// players and tools that read .srt and .vtt. Pure functions.
#include <string>

#include "media/transcript.h"

namespace rw {

// SubRip: numbered cues, "HH:MM:SS,mmm --> HH:MM:SS,mmm", the segment's text.
std::string TranscriptSrt(const Transcript& transcript);
// WebVTT: "WEBVTT", then cues "HH:MM:SS.mmm --> HH:MM:SS.mmm" and their text.
std::string TranscriptVtt(const Transcript& transcript);

}  // namespace rw
