#include "base/paths.h"

#include <gtest/gtest.h>

namespace rw {
namespace {

constexpr PathStyle kPosix = PathStyle::kPosix;
constexpr PathStyle kWindows = PathStyle::kWindows;

// Each row: a path, then what the POSIX rules and the Windows rules make of it.
struct Case {
  std::string_view path;
  std::string_view posix;
  std::string_view windows;
};

TEST(PathsTest, NativeStyle) {
#ifdef _WIN32
  EXPECT_EQ(kNativePathStyle, kWindows);
  EXPECT_EQ(CleanPath("C:/a/../b"), "C:\\b");
#else
  EXPECT_EQ(kNativePathStyle, kPosix);
  EXPECT_EQ(CleanPath("C:/a/../b"), "C:/b");
#endif
}

TEST(PathsTest, CleanPath) {
  const Case cases[] = {
      {"", ".", "."},
      {".", ".", "."},
      {"a//b/./c/", "a/b/c", "a\\b\\c"},
      {"a/b/../c", "a/c", "a\\c"},
      {"../../x", "../../x", "..\\..\\x"},
      {"/", "/", "\\"},
      {"/../x", "/x", "\\x"},
      {"a\\b\\..\\c", "a\\b\\..\\c", "a\\c"},
      {"C:\\a\\..\\b", "C:\\a\\..\\b", "C:\\b"},
      {"C:/a/b", "C:/a/b", "C:\\a\\b"},
      {"c:\\..", "c:\\..", "c:\\"},
      {"C:\\x\\", "C:\\x\\", "C:\\x"},
      {"C:/", "C:", "C:\\"},
      {"D:clip.mp4", "D:clip.mp4", "D:clip.mp4"},
      {"D:..\\x", "D:..\\x", "D:..\\x"},
      {"D:a/..", ".", "D:"},
      {"\\\\server\\share\\x.mp4", "\\\\server\\share\\x.mp4", "\\\\server\\share\\x.mp4"},
      {"\\\\server\\share\\..\\..\\x", "\\\\server\\share\\..\\..\\x", "\\\\server\\share\\x"},
      {"//server/share/a/./b", "/server/share/a/b", "\\\\server\\share\\a\\b"},
      {"\\\\server\\share\\", "\\\\server\\share\\", "\\\\server\\share"},
      {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\b"},
      {"\\\\?\\UNC\\srv\\sh\\..\\x", "\\\\?\\UNC\\srv\\sh\\..\\x", "\\\\?\\UNC\\srv\\sh\\x"},
      {"\\\\.\\COM1", "\\\\.\\COM1", "\\\\.\\COM1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanPath(c.path, kPosix), c.posix) << c.path;
    EXPECT_EQ(CleanPath(c.path, kWindows), c.windows) << c.path;
    // Cleaning twice changes nothing more.
    EXPECT_EQ(CleanPath(c.windows, kWindows), c.windows) << c.path;
  }
}

TEST(PathsTest, JoinPath) {
  struct JoinCase {
    std::string_view a, b, posix, windows;
  };
  const JoinCase cases[] = {
      {"", "", "", ""},
      {"", "a/", "a", "a"},
      {"a", "", "a", "a"},
      {"/data/out", "clip.mp4", "/data/out/clip.mp4", "\\data\\out\\clip.mp4"},
      {"/data/out", "../x", "/data/x", "\\data\\x"},
      {"/out", "/abs", "/out/abs", "\\abs"},
      {"C:\\out", "clip.mp4", "C:\\out/clip.mp4", "C:\\out\\clip.mp4"},
      {"C:\\out", "sub/out.mp4", "C:\\out/sub/out.mp4", "C:\\out\\sub\\out.mp4"},
      {"C:\\out", "..\\x.mp4", "C:\\out/..\\x.mp4", "C:\\x.mp4"},
      // Rooted on the current drive: the output directory's drive, not below it.
      {"C:\\out", "\\x.mp4", "C:\\out/\\x.mp4", "C:\\x.mp4"},
      {"C:\\out", "D:\\x.mp4", "C:\\out/D:\\x.mp4", "D:\\x.mp4"},
      {"C:\\out", "E:x.mp4", "C:\\out/E:x.mp4", "E:x.mp4"},
      {"C:\\out", "c:x.mp4", "C:\\out/c:x.mp4", "C:\\out\\x.mp4"},
      {"D:", "x", "D:/x", "D:x"},
      {"out", "\\x", "out/\\x", "\\x"},
      {"\\\\srv\\sh", "x", "\\\\srv\\sh/x", "\\\\srv\\sh\\x"},
      {"\\\\srv\\sh\\d", "\\x", "\\\\srv\\sh\\d/\\x", "\\\\srv\\sh\\x"},
      {"C:\\out", "\\\\srv\\sh\\x", "C:\\out/\\\\srv\\sh\\x", "\\\\srv\\sh\\x"},
      {"C:\\Users\\ann", ".config", "C:\\Users\\ann/.config", "C:\\Users\\ann\\.config"},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(JoinPath(c.a, c.b, kPosix), c.posix) << c.a << " + " << c.b;
    EXPECT_EQ(JoinPath(c.a, c.b, kWindows), c.windows) << c.a << " + " << c.b;
  }
}

TEST(PathsTest, IsAbsPath) {
  struct AbsCase {
    std::string_view path;
    bool posix, windows;
  };
  const AbsCase cases[] = {
      {"", false, false},
      {"x", false, false},
      {"/x", true, false},
      {"\\x", false, false},
      {"C:\\x", false, true},
      {"C:/x", false, true},
      {"c:\\", false, true},
      {"D:clip.mp4", false, false},
      {"D:", false, false},
      {"\\\\server\\share\\x", false, true},
      {"//server/share", true, true},
      {"\\\\?\\C:\\x", false, true},
  };
  for (const AbsCase& c : cases) {
    EXPECT_EQ(IsAbsPath(c.path, kPosix), c.posix) << c.path;
    EXPECT_EQ(IsAbsPath(c.path, kWindows), c.windows) << c.path;
  }
}

TEST(PathsTest, BaseName) {
  const Case cases[] = {
      {"", ".", "."},
      {"/", "/", "\\"},
      {"/a/b/", "b", "b"},
      {"a/b.mp4", "b.mp4", "b.mp4"},
      {"C:\\films\\a.b\\clip.mkv", "clip.mkv", "clip.mkv"},
      {"D:clip.mp4", "D:clip.mp4", "clip.mp4"},
      {"C:", "C:", "."},
      {"C:\\", "C:", "\\"},
      {"\\\\srv\\sh\\x.mp4", "x.mp4", "x.mp4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BaseName(c.path, kPosix), c.posix) << c.path;
    EXPECT_EQ(BaseName(c.path, kWindows), c.windows) << c.path;
  }
}

TEST(PathsTest, Extension) {
  const Case cases[] = {
      {"clip.final.mp4", ".mp4", ".mp4"},
      {"/my.videos/clip", "", ""},
      {".mp4", ".mp4", ".mp4"},
      {"a.b\\c", "", ""},
      {"a.b/", "", ""},
      {"D:clip.mp4", ".mp4", ".mp4"},
      {"C:.x\\y", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Extension(c.path, kPosix), c.posix) << c.path;
    EXPECT_EQ(Extension(c.path, kWindows), c.windows) << c.path;
  }
}

TEST(PathsTest, DirName) {
  const Case cases[] = {
      {"b", ".", "."},
      {"/a/b", "/a", "\\a"},
      {"/b", "/", "\\"},
      {"a\\b", ".", "a"},
      {"a/b\\c", "a", "a\\b"},
      {"C:\\a\\b", ".", "C:\\a"},
      {"C:\\b", ".", "C:\\"},
      {"D:b", ".", "D:"},
      {"\\\\srv\\sh\\x", ".", "\\\\srv\\sh"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DirName(c.path, kPosix), c.posix) << c.path;
    EXPECT_EQ(DirName(c.path, kWindows), c.windows) << c.path;
  }
}

TEST(PathsTest, PositionalPath) {
  EXPECT_EQ(PositionalPath("-x.mp4"), "./-x.mp4");
  EXPECT_EQ(PositionalPath("x-.mp4"), "x-.mp4");
  EXPECT_EQ(PositionalPath("C:\\-x.mp4"), "C:\\-x.mp4");
}

TEST(PathsTest, ReservedDeviceNames) {
  for (std::string_view name : {"NUL", "nul", "nul.mp4", "Com1.mp4", "LPT9", "com0", "con .mp4", "nul ", "nul.",
                                "aux.tar.gz", "con:x", "PRN", "COM\xC2\xB9", "lpt\xC2\xB3.txt", "conout$.txt",
                                "CONIN$"})
    EXPECT_TRUE(IsReservedDeviceName(name)) << name;
  for (std::string_view name :
       {"", "null.mp4", "com10", "com", "lpt", " nul", "nul_x.mp4", "mynul", "com1x.mp4", "coma", "COM\xC2\xB4"})
    EXPECT_FALSE(IsReservedDeviceName(name)) << name;
}

TEST(PathsTest, NamesDevice) {
  for (std::string_view path : {"C:\\out\\nul.mp4", "nul", "nul\\x.mp4", "C:/out/COM1.mkv", "D:con", "\\\\.\\COM1",
                                "//./pipe/x", "\\\\?\\nul", "\\\\?\\GLOBALROOT\\Device\\x", "\\\\srv\\sh\\aux.srt"}) {
    EXPECT_TRUE(NamesDevice(path, kWindows)) << path;
    EXPECT_FALSE(NamesDevice(path, kPosix)) << path;
  }
  for (std::string_view path : {"C:\\out\\clip.mp4", "\\\\?\\C:\\out\\x.mp4", "\\\\?\\UNC\\srv\\sh\\x.mp4",
                                "\\\\nul\\share\\x.mp4", "nullish\\x.mp4", ""})
    EXPECT_FALSE(NamesDevice(path, kWindows)) << path;
}

}  // namespace
}  // namespace rw
