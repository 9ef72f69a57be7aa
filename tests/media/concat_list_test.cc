#include "media/concat_list.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/fs.h"
#include "media/ffmpeg.h"
#include "support/test_support.h"

namespace rw {
namespace {

using testing::ClipSpec;
using testing::MakeClip;
using testing::TempDir;

TEST(ConcatListTest, Safety) {
  struct Case {
    std::string path;
    bool safe;
  } cases[] = {
      {"/media/clip.mp4", true},
      {"/media/it's a clip: 1.mp4", true},
      {"C:\\media\\clip.mp4", true},
      {"", true},
      {"/media/a\nfile '/etc/passwd'", false},
      {"/media/a\r.mp4", false},
      {std::string("/media/a\0b.mp4", 14), false},
  };
  for (const Case& c : cases) EXPECT_EQ(ConcatListSafe(c.path), c.safe) << c.path;
}

TEST(ConcatListTest, Text) {
  EXPECT_EQ(ConcatListText({}), "");
  EXPECT_EQ(ConcatListText({"/a/b.mp4", "/x/it's.mp4", "a''b", "'", "back\\slash #1.mp4"}),
            "file '/a/b.mp4'\n"
            "file '/x/it'\\''s.mp4'\n"
            "file 'a'\\'''\\''b'\n"
            "file ''\\'''\n"
            "file 'back\\slash #1.mp4'\n");
}

TEST(ConcatListTest, WriteWholeWithMode0644) {
  TempDir dir;
  std::string list = dir.File("list.txt");
  mode_t old_mask = ::umask(022);
  auto written = WriteConcatList(list, {"/a.mp4", "/b's.mp4"});
  ::umask(old_mask);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(ReadFile(list).value_or(""), "file '/a.mp4'\nfile '/b'\\''s.mp4'\n");
  struct stat st;
  ASSERT_EQ(::stat(list.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // A longer file already there is replaced, not written into.
  ASSERT_TRUE(WriteFile(list, std::string(1000, 'x')));
  ASSERT_TRUE(WriteConcatList(list, {"/c.mp4"}));
  EXPECT_EQ(ReadFile(list).value_or(""), "file '/c.mp4'\n");

  std::string refused = dir.File("refused.txt");
  auto bad = WriteConcatList(refused, {"/ok.mp4", "/evil\nfile '/etc/passwd'"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "cannot write concat list " + refused +
                             ": a clip path holds a line feed, carriage return or NUL byte");
  EXPECT_TRUE(PathMissing(refused));

  auto unwritable = WriteConcatList(dir.File("missing/list.txt"), {"/a.mp4"});
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error(), "open " + dir.File("missing/list.txt") + ": no such file or directory");
}

TEST(ConcatListTest, FfmpegReadsQuotedPaths) {
  TempDir dir;
  std::string first = dir.File("it's clip: one.mp4");
  std::string second = dir.File("two 'b' \\ #.mp4");
  MakeClip(first, ClipSpec{.seconds = 1.0});
  MakeClip(second, ClipSpec{.seconds = 1.0});
  std::string list = dir.File("list.txt");
  ASSERT_TRUE(WriteConcatList(list, {first, second, first}));

  FfmpegRunner ffmpeg("ffmpeg", "ffprobe");
  Context ctx;
  std::string out = dir.File("joined.mp4");
  auto run = ffmpeg.RunOverwrite(ctx, {"-f", "concat", "-safe", "0", "-i", list, "-c", "copy", out});
  ASSERT_TRUE(run) << run.error();
  EXPECT_NEAR(testing::ProbeDuration(out), 3.0, 0.2);
  EXPECT_EQ(testing::StreamTypes(out), (std::vector<std::string>{"video", "audio"}));
}

}  // namespace
}  // namespace rw
