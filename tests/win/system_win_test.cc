// The Windows file system, environment and configuration pieces, run under
// Wine: names in any script, both separators, drive letters, the user's
// folders.
#include <windows.h>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/paths.h"
#include "base/scratch_dir.h"
#include "base/system.h"
#include "base/win_error.h"
#include "config/config.h"

namespace rw {
namespace {

// A fresh directory under the system temp folder, removed at the end.
class WinTemp {
 public:
  WinTemp() {
    auto dir = ScratchDir::Create(SystemTempDir());
    EXPECT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
  }
  std::string File(std::string_view name) const { return dir_->File(name); }
  const std::string& path() const { return dir_->path(); }

 private:
  std::optional<ScratchDir> dir_;
};

TEST(FsWin, NamesInAnyScriptSurviveEveryCall) {
  WinTemp temp;
  std::string dir = temp.File("Видео 東京 \xF0\x9F\x8E\xAC/sub dir");
  ASSERT_TRUE(MkdirAll(dir));
  EXPECT_TRUE(IsDirectory(dir));
  std::string file = JoinPath(dir, "клип é.srt");
  ASSERT_TRUE(WriteFile(file, "1\r\n00:00:00,000 --> 00:00:01,000\r\nПривет\r\n"));
  auto text = ReadFile(file);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "1\r\n00:00:00,000 --> 00:00:01,000\r\nПривет\r\n");  // bytes, no text-mode translation
  EXPECT_TRUE(IsRegularFile(file));
  EXPECT_FALSE(PathMissing(file));
  EXPECT_TRUE(PathMissing(JoinPath(dir, "nothing.mp4")));
  EXPECT_TRUE(PathMissing(JoinPath(dir, "nothing\\deeper.mp4")));
  FileStamp stamp = StampOf(file);
  EXPECT_TRUE(stamp.exists);
  EXPECT_GT(stamp.size, 0u);
  RemoveAll(temp.File("Видео 東京 \xF0\x9F\x8E\xAC"));
  EXPECT_TRUE(PathMissing(file));
}

TEST(FsWin, SameFileSeesThroughCaseAndSeparators) {
  WinTemp temp;
  std::string file = temp.File("Clip.MP4");
  ASSERT_TRUE(WriteFile(file, "x"));
  std::string other = temp.path();
  for (char& c : other)
    if (c == '\\') c = '/';
  EXPECT_TRUE(SameFile(file, other + "/clip.mp4"));
  EXPECT_TRUE(SameFile(file, temp.File("sub\\..\\Clip.MP4")));
  EXPECT_FALSE(SameFile(file, temp.File("clip2.mp4")));
}

TEST(FsWin, AbsolutePathsUseTheCurrentDirectoryAndDrive) {
  wchar_t cwd[MAX_PATH];
  ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, cwd), 0u);
  std::string abs = AbsolutePath("a\\..\\b.mp4");
  EXPECT_TRUE(IsAbsPath(abs)) << abs;
  EXPECT_EQ(BaseName(abs), "b.mp4");
  EXPECT_EQ(abs.find('/'), std::string::npos) << abs;
  EXPECT_EQ(AbsolutePath("C:\\x\\..\\y.mp4"), "C:\\y.mp4");
}

TEST(FsWin, ErrorsReadAsOnOtherSystems) {
  auto missing = ReadFile("C:\\no such dir\\x.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "open C:\\no such dir\\x.txt: no such file or directory");
  WinTemp temp;
  ASSERT_TRUE(WriteFile(temp.File("plain"), "x"));
  auto under_file = MkdirAll(temp.File("plain\\sub"));
  ASSERT_FALSE(under_file);
  EXPECT_NE(under_file.error().find("mkdir "), std::string::npos);
}

// A failed call that has no counterpart elsewhere names itself, its code and
// the system's words for it, whose wording varies between systems.
TEST(FsWin, FailedCallsNameTheCallAndTheCode) {
  std::string internal = WinCallError("CreateProcessW", ERROR_INTERNAL_ERROR);
  const std::string head = "CreateProcessW failed (code 1359): ";
  ASSERT_EQ(internal.rfind(head, 0), 0u) << internal;
  std::string words = internal.substr(head.size());
  EXPECT_NE(words.find("internal error"), std::string::npos) << internal;
  EXPECT_TRUE(words.back() != '.' && words.back() != '\n') << internal;
  EXPECT_EQ(WinCallError("CreateFileW", ERROR_FILE_NOT_FOUND), "CreateFileW failed (code 2): no such file or directory");
}

TEST(ScratchDirWin, UnpredictableNamesRemovedWithTheirContents) {
  std::string temp = SystemTempDir();
  std::string first_path;
  {
    auto a = ScratchDir::Create(temp);
    auto b = ScratchDir::Create(temp);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->path(), b->path());
    EXPECT_EQ(BaseName(a->path()).rfind("call-", 0), 0u);
    ASSERT_TRUE(WriteFile(a->File("list.txt"), "file 'a.mp4'\n"));
    first_path = a->path();
  }
  EXPECT_TRUE(PathMissing(first_path));
  auto nowhere = ScratchDir::Create("C:\\no such dir\\deeper");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().rfind("cannot create scratch directory in 'C:\\no such dir\\deeper': ", 0), 0u)
      << nowhere.error();
}

TEST(ConfigWin, UserFoldersComeFromTheProfile) {
  std::string profile = GetEnv("USERPROFILE");
  ASSERT_FALSE(profile.empty());
  EXPECT_EQ(HomeDir(), profile);
  std::string temp = SystemTempDir();
  EXPECT_TRUE(IsAbsPath(temp)) << temp;
  EXPECT_NE(temp.back(), '\\');
  ConfigSources sources = SystemConfigSources();
  EXPECT_EQ(ConfigFilePath(sources), profile + "\\.config\\kinoroll\\config.json");
  EXPECT_EQ(DefaultOutputDir(sources), profile + "\\Downloads\\kinoroll-output");
  EXPECT_EQ(DefaultTempDir(sources), temp + "\\kinoroll");
}

TEST(SystemWin, EnvironmentIsReadAsUtf8) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"REELWRIGHT_TEST_VALUE", L"D:\\Видео\\東京"));
  EXPECT_EQ(GetEnv("REELWRIGHT_TEST_VALUE"), "D:\\Видео\\東京");
  EXPECT_EQ(GetEnv("REELWRIGHT_TEST_UNSET_VALUE"), "");
}

}  // namespace
}  // namespace rw
