#include "support/ffmpeg_recorder.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace rw::testing {

FfmpegRecorder::FfmpegRecorder(ToolFixture& fixture)
    : fixture_(fixture), log_(fixture.dir.File("recorded_argv")) {
  ::setenv("RW_FFMPEG_ARGV", log_.c_str(), 1);
  fixture_.ffmpeg = FfmpegRunner(REELWRIGHT_FIXTURES "/ffmpeg_argv_log.sh", "ffprobe");
}

FfmpegRecorder::~FfmpegRecorder() {
  ::unsetenv("RW_FFMPEG_ARGV");
  std::remove(log_.c_str());
  fixture_.ffmpeg = FfmpegRunner("ffmpeg", "ffprobe");
}

std::vector<std::string> FfmpegRecorder::TakeArgs() {
  std::vector<std::string> args;
  std::ifstream in(log_, std::ios::binary);
  if (!in) return args;
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::remove(log_.c_str());
  size_t start = 0;
  for (size_t nul; (nul = data.find('\0', start)) != std::string::npos; start = nul + 1)
    args.push_back(data.substr(start, nul - start));
  EXPECT_EQ(start, data.size()) << "argument log does not end with a NUL byte";
  return args;
}

}  // namespace rw::testing
