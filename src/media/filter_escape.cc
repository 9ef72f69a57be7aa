/*
 * Copies text byte by byte with the escapes an ffmpeg filter graph needs; the path variant settles
 * the separators first and then uses the same escaping.
 */
#include "media/filter_escape.h"

#include <algorithm>

namespace rw {

std::string EscapeFilterValue(std::string_view value) {
  std::string out;
  out.reserve(value.size() + value.size() / 4 + 4);
  for (char c : value) {
    switch (c) {
      case '\0':
        break;
      case '\'':
        // \' for the option list; the graph level sees ' and needs '\'' for it.
        out += "\\'\\''";
        break;
      case '\\':
      case ':':
      case '=':
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        out += '\\';
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string EscapeSubtitlesPath(std::string_view path, PathStyle style) {
  std::string text(path);
  // Comes before the escaping: afterwards it would also turn the escapes' own backslashes into
  // "/".
  if (style == PathStyle::kWindows) std::replace(text.begin(), text.end(), '\\', '/');
  return EscapeFilterValue(text);
}

}  // namespace rw
