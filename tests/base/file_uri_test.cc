/*
 * Checks FileUri by a round trip: each path becomes a URL that is compared with the expected text,
 * then PathOfUri decodes it and the result is compared with the path it came from. The decoder
 * shares no code with FileUri, so the two directions check each other. A second test runs
 * MediaTypeOf over a table of extensions.
 */
#include "base/file_uri.h"

#include <cctype>

#include <gtest/gtest.h>

namespace rw {
namespace {

// The path a file:// URL names, read back as a client reads it: the
// percent escapes decoded, a host read as a share, a drive letter kept.
std::string PathOfUri(const std::string& uri, PathStyle style) {
  EXPECT_EQ(uri.substr(0, 7), "file://");
  std::string rest = uri.substr(7);
  std::string decoded;
  for (size_t i = 0; i < rest.size(); ++i) {
    // A '%' without two hex digits after it falls to the branch below, where it is not an allowed
    // character and fails the test.
    if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
      // "%20" becomes byte 32, a blank. A letter beyond ASCII comes back byte by byte: "%C3%A9"
      // gives the two UTF-8 bytes of "é".
      decoded += static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(rest[i])) || std::string("-._~/:").find(rest[i]) !=
                                                                              std::string::npos)
          << "unescaped " << rest[i] << " in " << uri;
      decoded += rest[i];
    }
  }
  if (style == PathStyle::kPosix) return decoded;
  std::string path;
  if (decoded[0] == '/') {
    path = decoded.substr(1);  // "/C:/x"
  } else {
    path = "//" + decoded;  // "server/share/x"
  }
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

TEST(FileUriTest, EncodesSoThatThePathReadsBack) {
  struct Case {
    PathStyle style;
    std::string path, uri;
  };
  const Case cases[] = {
      {PathStyle::kPosix, "/home/ann/clip.mp4", "file:///home/ann/clip.mp4"},
      {PathStyle::kPosix, "/home/ann/my clip 100%.mp4", "file:///home/ann/my%20clip%20100%25.mp4"},
      {PathStyle::kPosix, "/v/#1?x=2&y;z.mkv", "file:///v/%231%3Fx%3D2%26y%3Bz.mkv"},
      {PathStyle::kPosix, "/média/клип 🎬.webm", "file:///m%C3%A9dia/%D0%BA%D0%BB%D0%B8%D0%BF%20%F0%9F%8E%AC.webm"},
      {PathStyle::kPosix, "/a\\b:c'd.mp4", "file:///a%5Cb%3Ac%27d.mp4"},
      {PathStyle::kWindows, "C:\\Users\\ann\\Videos\\a b.mp4", "file:///C:/Users/ann/Videos/a%20b.mp4"},
      {PathStyle::kWindows, "D:/out/média clips/l'été #2.mp4",
       "file:///D:/out/m%C3%A9dia%20clips/l%27%C3%A9t%C3%A9%20%232.mp4"},
      {PathStyle::kWindows, "\\\\server\\share\\cuts\\x 1.mp4", "file://server/share/cuts/x%201.mp4"},
      {PathStyle::kWindows, "\\\\?\\C:\\long\\x.mp4", "file:///C:/long/x.mp4"},
      {PathStyle::kWindows, "\\\\?\\UNC\\server\\share\\x.mp4", "file://server/share/x.mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string uri = FileUri(c.path, c.style);
    EXPECT_EQ(uri, c.uri);
    std::string back = PathOfUri(uri, c.style);
    if (c.style == PathStyle::kWindows) {
      std::string want = c.path;
      // PathOfUri gives backslashes only, so "D:/out/..." has to be brought to the same form.
      for (char& ch : want)
        if (ch == '/') ch = '\\';
      // The longer prefix is tested first, since the shorter one matches it too. Dropping its 8
      // characters leaves "server\share\x.mp4", which needs its two leading backslashes back.
      if (want.starts_with("\\\\?\\UNC\\")) want = "\\\\" + want.substr(8);
      else if (want.starts_with("\\\\?\\")) want = want.substr(4);
      EXPECT_EQ(back, want);
    } else {
      EXPECT_EQ(back, c.path);
    }
  }
}

TEST(FileUriTest, MediaTypesByExtension) {
  // "a.MKV" shows that case does not matter; an unknown extension and a missing one both give the
  // general binary type.
  const std::pair<const char*, const char*> cases[] = {
      {"/o/a.mp4", "video/mp4"},          {"/o/a.MKV", "video/x-matroska"},    {"/o/a.webm", "video/webm"},
      {"/o/a.mp3", "audio/mpeg"},         {"/o/a.m4a", "audio/mp4"},           {"/o/a.jpg", "image/jpeg"},
      {"/o/a.png", "image/png"},          {"/o/a.srt", "application/x-subrip"}, {"/o/a.vtt", "text/vtt"},
      {"/o/a.xyz", "application/octet-stream"}, {"/o/noext", "application/octet-stream"},
  };
  for (auto [path, type] : cases) EXPECT_EQ(MediaTypeOf(path), type) << path;
}

}  // namespace
}  // namespace rw
