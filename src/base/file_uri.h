#pragma once
// Links to local files: file:// URLs and media types by file name.
#include <string>
#include <string_view>

#include "base/paths.h"

namespace rw {

// The file:// URL of an absolute path, each byte other than a letter, a
// digit, "-", ".", "_", "~" and the separators percent-encoded (UTF-8 bytes
// one by one), so that it reads back to the exact path:
//   POSIX    /home/ann/a b.mp4          file:///home/ann/a%20b.mp4
//   Windows  C:\Users\ann\a b.mp4       file:///C:/Users/ann/a%20b.mp4
//            \\server\share\x.mp4       file://server/share/x.mp4
//            \\?\C:\x.mp4, \\?\UNC\server\share\x.mp4 as C:\x.mp4 and
//            \\server\share\x.mp4
std::string FileUri(std::string_view path, PathStyle style = kNativePathStyle);

// The media type a file's extension names (any letter case): video/mp4 for
// .mp4, application/x-subrip for .srt, ...; application/octet-stream for
// an extension not known here.
std::string MediaTypeOf(std::string_view path);

}  // namespace rw
