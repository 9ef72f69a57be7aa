#include "support/fake_ytdlp.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace rw::testing {

namespace {

void Write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

}  // namespace

FakeYtdlp::FakeYtdlp() : path_(dir_.File("yt-dlp")) {
  std::error_code ec;
  std::filesystem::copy_file(REELWRIGHT_FIXTURES "/fake-ytdlp.sh", path_, ec);
  if (ec) ADD_FAILURE() << "cannot copy the yt-dlp stand-in: " << ec.message();
  ::chmod(path_.c_str(), 0755);
}

void FakeYtdlp::SetStdout(const std::string& text) { Write(dir_.File("stdout"), text); }
void FakeYtdlp::SetStderr(const std::string& text) { Write(dir_.File("stderr"), text); }
void FakeYtdlp::SetExit(int status) { Write(dir_.File("exit"), std::to_string(status)); }

void FakeYtdlp::AddOutputFile(const std::string& name, const std::string& content) {
  std::filesystem::create_directories(dir_.File("files"));
  Write(dir_.File("files/" + name), content);
}

std::vector<std::string> FakeYtdlp::Args() const {
  std::ifstream in(dir_.File("args"), std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1)
    args.push_back(text.substr(start, nul - start));
  return args;
}

void MakeSite(const std::string& dir) {
  MakeClip(dir + "/clip.mp4");
  ClipSpec video_only;
  video_only.audio = false;
  MakeClip(dir + "/vonly.mp4", video_only);
  ClipSpec audio_only;
  audio_only.video = false;
  MakeClip(dir + "/a.m4a", audio_only);
  std::filesystem::copy_file(dir + "/clip.mp4", dir + "/c360.mp4");
  std::filesystem::copy_file(dir + "/clip.mp4", dir + "/c720.mp4");
  Write(dir + "/x.vtt",
        "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nHello\n\n00:00:01.000 --> 00:00:02.000\nWorld\n");
  Write(dir + "/page.html",
        "<html><head><title>My Clip</title></head><body>"
        "<video src=\"clip.mp4\"><track kind=\"subtitles\" srclang=\"en\" src=\"x.vtt\"></video>"
        "</body></html>\n");
  Write(dir + "/audio.html",
        "<html><head><title>Song</title></head><body><audio src=\"a.m4a\"></audio></body></html>\n");
  Write(dir + "/multi.html",
        "<html><head><title>Multi Res</title></head><body><video>"
        "<source src=\"c360.mp4\" type=\"video/mp4\" res=\"360\">"
        "<source src=\"c720.mp4\" type=\"video/mp4\" res=\"720\">"
        "<source src=\"c360.mp4\" type=\"video/mp4\" label=\"360p\">"
        "<track kind=\"subtitles\" srclang=\"en\" src=\"x.vtt\">"
        "<track kind=\"subtitles\" srclang=\"de\" src=\"x.vtt\">"
        "</video></body></html>\n");
  Write(dir + "/nomedia.html", "<html><head><title>Nothing</title></head><body>hello</body></html>\n");
}

ServedSite::ServedSite() {
  MakeSite(dir_.path());
  server_ = std::make_unique<HttpServer>(dir_.path());
}

}  // namespace rw::testing
