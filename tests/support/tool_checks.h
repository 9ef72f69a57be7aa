#pragma once
// Helpers for tool tests that pin exact ffmpeg argument lists and check
// which files a call left behind.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace rw::testing {

// Points a ToolFixture's ffmpeg at tests/fixtures/fake_program.sh, which
// records its arguments and exits 0; it writes a byte into the temporary
// file made for its output, which then replaces the output. The recorded
// output is the one that file stands for (FinalName).
class ArgvRecorder {
 public:
  explicit ArgvRecorder(ToolFixture& f) : file_(f.dir.File("argv.txt")) {
    f.ffmpeg = FfmpegRunner(REELWRIGHT_FIXTURES "/fake_program.sh", "ffprobe");
    ::setenv("RW_FAKE_ARGS", file_.c_str(), 1);
  }
  ~ArgvRecorder() { ::unsetenv("RW_FAKE_ARGS"); }
  ArgvRecorder(const ArgvRecorder&) = delete;
  ArgvRecorder& operator=(const ArgvRecorder&) = delete;

  // The arguments of the last run (empty when none ran since the last Take).
  std::vector<std::string> Take() {
    std::vector<std::string> args;
    std::ifstream in(file_);
    for (std::string line; std::getline(in, line);) args.push_back(line);
    std::filesystem::remove(file_);
    if (!args.empty()) args.back() = FinalName(args.back());
    return args;
  }

 private:
  std::string file_;
};

// Every regular file under `dir`, as paths relative to it, sorted.
inline std::vector<std::string> FilesUnder(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(std::filesystem::relative(it->path(), dir).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// A tool declaration matches name, description and parameters exactly.
inline void ExpectDecl(const ToolDecl& d, const std::string& name, const std::string& description,
                       const std::vector<Param>& params) {
  EXPECT_EQ(d.name, name);
  EXPECT_EQ(d.description, description);
  ASSERT_EQ(d.params.size(), params.size()) << name;
  for (size_t i = 0; i < params.size(); ++i) {
    EXPECT_EQ(d.params[i].name, params[i].name) << name;
    EXPECT_EQ(d.params[i].kind, params[i].kind) << name << " " << params[i].name;
    EXPECT_EQ(d.params[i].description, params[i].description) << name << " " << params[i].name;
    EXPECT_EQ(d.params[i].required, params[i].required) << name << " " << params[i].name;
  }
}

// The first stream of `type` ("video", "audio") in ffprobe's view of `path`;
// null when there is none.
inline Json FirstStream(const std::string& path, const std::string& type) {
  Json doc = Probe(path);
  if (!doc.is_object() || !doc.contains("streams")) return nullptr;
  for (const Json& s : doc["streams"])
    if (s.value("codec_type", "") == type) return s;
  return nullptr;
}

}  // namespace rw::testing
