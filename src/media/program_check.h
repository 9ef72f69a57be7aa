#pragma once
// Which external programs the server would run: each configured name
// resolved the way a tool call resolves it, with the first line of the
// program's version output. What `reelwright --check` prints.
#include <string>
#include <vector>

namespace rw {

struct ProgramProbe {
  std::string label;       // "ffmpeg"
  std::string configured;  // the configured name or path
  // The arguments that make it print its version; none: it has no such option.
  std::vector<std::string> version_args;
  bool required = false;   // the server is of no use without it
};

struct ProgramReport {
  // One line per program, in the order given:
  //   "ffmpeg   /usr/bin/ffmpeg  ffmpeg version 5.1 ..."
  //   "whisper  missing (no \"whisper\" on PATH)"
  std::string text;
  bool ok = true;  // false when a required program is missing
};

// Runs each found program's version option, a few seconds at most each.
ProgramReport CheckPrograms(const std::vector<ProgramProbe>& probes);

}  // namespace rw
