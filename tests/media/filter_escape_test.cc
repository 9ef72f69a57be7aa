#include "media/filter_escape.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace rw {
namespace {

TEST(FilterEscapeTest, Cases) {
  struct Case {
    std::string value;
    std::string escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"Reelwright", "Reelwright"},
      {"two words", "two\\ words"},
      {"it's", "it\\'\\''s"},
      {"'", "\\'\\''"},
      {"''", "\\'\\''\\'\\''"},
      {"\"double\"", "\"double\""},
      {"12:30", "12\\:30"},
      {"a=b", "a\\=b"},
      {"a,b;c", "a,b;c"},
      {"[in][out]", "[in][out]"},
      {"50%", "50%"},
      {"%{pts}", "%{pts}"},
      {"back\\slash", "back\\\\slash"},
      {"\\'", "\\\\\\'\\''"},
      {"C:\\clips\\a=b.srt", "C\\:\\\\clips\\\\a\\=b.srt"},
      {"/tmp/x'y/sub.srt", "/tmp/x\\'\\''y/sub.srt"},
      {"Zoë ünïcödé ✓", "Zoë\\ ünïcödé\\ ✓"},
      {" edges ", "\\ edges\\ "},
      {"tab\tcr\rlf\n", "tab\\\tcr\\\rlf\\\n"},
      {std::string("nul\0byte", 8), "nulbyte"},
      // An attempt to end the value and add options and a filter.
      {"x':fontsize=99,drawbox", "x\\'\\''\\:fontsize\\=99,drawbox"},
      {"x'[out];movie=/etc/passwd", "x\\'\\''[out];movie\\=/etc/passwd"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeFilterValue(c.value), c.escaped) << "value: " << c.value;
}

// A positional value passes through both of ffmpeg's unquoting passes: the
// subtitles filter opens a file whose name holds every special character.
TEST(FilterEscapeTest, SubtitlesFilterOpensEscapedPath) {
  testing::TempDir dir;
  std::string clip = dir.File("clip.mp4");
  testing::MakeClip(clip, {.seconds = 0.5, .audio = false});
  std::string srt = dir.File("a=b:c's [x],d;e%f\\g ü .srt");
  std::ofstream(srt) << "1\n00:00:00,000 --> 00:00:05,000\nHello\n";

  std::string err;
  int rc = testing::RunCommand({"ffmpeg", "-v", "error", "-i", clip, "-vf", "subtitles='" + EscapeFilterValue(srt) + "'",
                                "-f", "null", "-"},
                               nullptr, &err);
  EXPECT_EQ(rc, 0) << err;

  // Quoting alone is not enough: the path up to "=" is then read as an option name.
  std::string plain = dir.File("a=b.srt");
  std::ofstream(plain) << "1\n00:00:00,000 --> 00:00:05,000\nHello\n";
  rc = testing::RunCommand({"ffmpeg", "-v", "error", "-i", clip, "-vf", "subtitles='" + plain + "'", "-f", "null", "-"},
                           nullptr, &err);
  EXPECT_NE(rc, 0);
  EXPECT_NE(err.find("not found"), std::string::npos) << err;
  rc = testing::RunCommand({"ffmpeg", "-v", "error", "-i", clip, "-vf",
                            "subtitles='" + EscapeFilterValue(plain) + "'", "-f", "null", "-"},
                           nullptr, &err);
  EXPECT_EQ(rc, 0) << err;
}

// Windows separators become "/" before the escaping; POSIX keeps the path
// exactly, a backslash included.
TEST(FilterEscapeTest, SubtitlesPathInBothStyles) {
  struct Case {
    std::string path;
    std::string posix;
    std::string windows;
  };
  const Case cases[] = {
      {"D:\\out\\talk.vi.srt", "D\\:\\\\out\\\\talk.vi.srt", "D\\:/out/talk.vi.srt"},
      {"C:/mixed\\dir/x.srt", "C\\:/mixed\\\\dir/x.srt", "C\\:/mixed/dir/x.srt"},
      {"\\\\srv\\share\\a b.srt", "\\\\\\\\srv\\\\share\\\\a\\ b.srt", "//srv/share/a\\ b.srt"},
      {"/tmp/it's.srt", "/tmp/it\\'\\''s.srt", "/tmp/it\\'\\''s.srt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeSubtitlesPath(c.path, PathStyle::kPosix), c.posix) << c.path;
    EXPECT_EQ(EscapeSubtitlesPath(c.path, PathStyle::kWindows), c.windows) << c.path;
  }
  EXPECT_EQ(EscapeSubtitlesPath("a\\b.srt"), EscapeSubtitlesPath("a\\b.srt", kNativePathStyle));
}

// After both of ffmpeg's unquoting passes the filter is handed
// D:/out/talk.vi.srt, which it names when it cannot open it.
TEST(FilterEscapeTest, SubtitlesFilterReadsWindowsPath) {
  std::string err;
  int rc = testing::RunCommand(
      {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=black:s=64x64:d=0.2", "-vf",
       "subtitles='" + EscapeSubtitlesPath("D:\\out\\talk.vi.srt", PathStyle::kWindows) + "'", "-f", "null", "-"},
      nullptr, &err);
  EXPECT_NE(rc, 0);
  EXPECT_NE(err.find("Unable to open D:/out/talk.vi.srt\n"), std::string::npos) << err;
}

}  // namespace
}  // namespace rw
