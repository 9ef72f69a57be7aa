#pragma once
// Puts the recording stand-in (tests/fixtures/fake_program.sh) in place of
// ffmpeg in a ToolFixture's runner, so a test can read the exact argument list
// a tool passed. ffprobe stays the real one.
#include <string>
#include <vector>

#include "support/test_support.h"

namespace rw::testing {

class FfmpegRecorder {
 public:
  explicit FfmpegRecorder(ToolFixture& fixture);
  ~FfmpegRecorder();
  FfmpegRecorder(const FfmpegRecorder&) = delete;
  FfmpegRecorder& operator=(const FfmpegRecorder&) = delete;

  // The arguments of the last run (one a line, so none may hold a line feed),
  // and forgets them; empty when ffmpeg was not started since the last call.
  std::vector<std::string> TakeArgs();

 private:
  ToolFixture& fixture_;
  std::string log_;
};

}  // namespace rw::testing
