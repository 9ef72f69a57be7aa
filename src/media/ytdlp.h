#pragma once
// yt-dlp as a typed runner. Filled in by the online-video work.
#include <string>

namespace rw {

class YtdlpRunner {
 public:
  YtdlpRunner(std::string path, std::string cookie_browser, std::string cookie_file)
      : path_(std::move(path)), cookie_browser_(std::move(cookie_browser)), cookie_file_(std::move(cookie_file)) {}

 private:
  std::string path_;
  std::string cookie_browser_;
  std::string cookie_file_;
};

}  // namespace rw
