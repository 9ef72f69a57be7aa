#pragma once
// whisper as a typed runner. Filled in by the subtitle work.
#include <string>

namespace rw {

class WhisperRunner {
 public:
  WhisperRunner(std::string path, std::string model) : path_(std::move(path)), model_(std::move(model)) {}

 private:
  std::string path_;
  std::string model_;
};

}  // namespace rw
