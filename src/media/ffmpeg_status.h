#pragma once
// Reads ffmpeg's standard error as it arrives and hands a progress meter the
// figures ffmpeg prints anyway: the "Duration:" of its first input and the
// "time=" of each periodic status line (ended by a carriage return).
#include <optional>
#include <string>
#include <string_view>

#include "base/progress.h"

namespace rw {

class FfmpegStatusReader {
 public:
  explicit FfmpegStatusReader(ProgressMeter& meter) : meter_(meter) {}
  void Feed(std::string_view chunk);

 private:
  void Line(std::string_view line);

  ProgressMeter& meter_;
  std::string partial_;
  bool duration_seen_ = false;
};

// What ffmpeg's whole standard error tells of a finished run.
struct FfmpegFigures {
  std::optional<double> input_seconds;    // the first "Duration: " that holds a time
  std::optional<double> written_seconds;  // the "time=" of the last status line
  std::string damage;                     // the first line reporting a damaged input, or ""
};
FfmpegFigures ReadFfmpegFigures(std::string_view err);

// `line` without the context ffmpeg and ffprobe put in front of some lines
// ("[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55d0c8a2b940] moov atom not found"): names
// of their internals that tell a user nothing.
std::string_view WithoutLogContext(std::string_view line);

// True for a line in which ffmpeg reports damage in what it reads: data cut
// short or invalid, packets or frames it cannot decode.
bool ReportsDamage(std::string_view line);

// Seconds of "HH:MM:SS.ff" at the start of `text`; nothing for "N/A", a
// negative time or anything else.
bool ParseClock(std::string_view text, double* seconds);

}  // namespace rw
