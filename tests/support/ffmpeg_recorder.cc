#include "support/ffmpeg_recorder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace rw::testing {

namespace {
void ClearFakeEnvironment() {
  for (const char* name : {"RW_FAKE_ARGS", "RW_FAKE_STDOUT", "RW_FAKE_STDERR", "RW_FAKE_STATUS"}) ::unsetenv(name);
}
}  // namespace

FfmpegRecorder::FfmpegRecorder(ToolFixture& fixture)
    : fixture_(fixture), log_(fixture.dir.File("recorded_args")) {
  ClearFakeEnvironment();
  ::setenv("RW_FAKE_ARGS", log_.c_str(), 1);
  fixture_.ffmpeg = FfmpegRunner(REELWRIGHT_FIXTURES "/fake_program.sh", "ffprobe");
}

FfmpegRecorder::~FfmpegRecorder() {
  ClearFakeEnvironment();
  std::remove(log_.c_str());
  fixture_.ffmpeg = FfmpegRunner("ffmpeg", "ffprobe");
}

std::vector<std::string> FfmpegRecorder::TakeArgs() {
  std::vector<std::string> args;
  std::ifstream in(log_);
  if (!in) return args;
  for (std::string line; std::getline(in, line);) args.push_back(line);
  in.close();
  if (!args.empty()) args.back() = FinalName(args.back());
  std::remove(log_.c_str());
  return args;
}

}  // namespace rw::testing
