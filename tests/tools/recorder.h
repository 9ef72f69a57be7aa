#pragma once
// A recording stand-in for ffmpeg or ffprobe (tests/fixtures/record_args.sh
// copied into a directory of its own), for tests that pin an exact argument
// list or need a canned answer.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace rw::testing {

class Recorder {
 public:
  explicit Recorder(const std::string& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    program_ = dir_ + "/record_args.sh";
    std::filesystem::copy_file(REELWRIGHT_FIXTURES "/record_args.sh", program_,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
  }

  const std::string& program() const { return program_; }

  // The arguments of every run so far, in order.
  std::vector<std::vector<std::string>> Runs() const {
    std::vector<std::vector<std::string>> runs;
    for (int n = 1;; ++n) {
      std::string path = dir_ + "/argv." + std::to_string(n);
      if (!std::filesystem::exists(path)) break;
      std::vector<std::string> args;
      std::string text = Read(path), arg;
      for (char c : text) {
        if (c == '\0') {
          args.push_back(arg);
          arg.clear();
        } else {
          arg += c;
        }
      }
      if (!args.empty()) args.back() = FinalName(args.back());
      runs.push_back(args);
    }
    return runs;
  }

  // The copy of the file that run n read after "-i" ("" when there was none).
  std::string Input(int n) const {
    std::string path = dir_ + "/input." + std::to_string(n);
    return std::filesystem::exists(path) ? Read(path) : "";
  }

  // What run n (0: every run without its own file) prints and returns.
  void SetStdout(const std::string& text, int n = 0) { Write("stdout", n, text); }
  void SetStderr(const std::string& text, int n = 0) { Write("stderr", n, text); }
  void SetStatus(int status, int n = 0) { Write("status", n, std::to_string(status)); }

 private:
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void Write(const std::string& name, int n, const std::string& text) {
    std::ofstream(dir_ + "/" + name + (n ? "." + std::to_string(n) : ""), std::ios::binary) << text;
  }

  std::string dir_;
  std::string program_;
};

}  // namespace rw::testing
