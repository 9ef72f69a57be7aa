#pragma once
// A recording stand-in for yt-dlp (tests/fixtures/fake-ytdlp.sh copied into
// a private directory): it writes down its argument list and answers with
// the standard output, standard error and exit status a test sets up.
#include <string>
#include <vector>

#include <memory>

#include "support/http_server.h"
#include "support/test_support.h"

namespace rw::testing {

class FakeYtdlp {
 public:
  FakeYtdlp();
  // The program to give a YtdlpRunner or Config.YtdlpPath.
  const std::string& path() const { return path_; }
  void SetStdout(const std::string& text);
  void SetStderr(const std::string& text);
  void SetExit(int status);
  // A file the stand-in copies into the directory of its -o template
  // (a subtitle it "downloaded", a partial download it leaves behind).
  void AddOutputFile(const std::string& name, const std::string& content);
  // The arguments of the last run (empty when it never ran).
  std::vector<std::string> Args() const;

 private:
  TempDir dir_;
  std::string path_;
};

// A directory of small media served on 127.0.0.1 for the real yt-dlp:
//   clip.mp4   video and audio (2 s, 160x120)
//   vonly.mp4  video only
//   a.m4a      audio only
//   x.vtt      a two-cue WebVTT file
//   page.html  "My Clip": <video src=clip.mp4> with an English track
//   audio.html "Song": <audio src=a.m4a>
//   multi.html "Multi Res": sources at 360 and 720, tracks en and de
//   nomedia.html  a page without media
void MakeSite(const std::string& dir);

// MakeSite's files served on 127.0.0.1; tests make one per suite.
class ServedSite {
 public:
  ServedSite();
  std::string Url(const std::string& name) const { return server_->Url(name); }
  const std::string& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace rw::testing
