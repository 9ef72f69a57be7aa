#include "base/file_uri.h"

#include <cctype>
#include <map>

#include "base/strings.h"

namespace rw {

namespace {

bool Unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

void AppendEncoded(std::string& out, std::string_view text, char separator) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if (Unreserved(c) || c == separator) {
      out += c == separator ? '/' : static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

bool IsDrive(std::string_view s) {
  return s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

}  // namespace

std::string FileUri(std::string_view path, PathStyle style) {
  std::string out = "file://";
  if (style == PathStyle::kPosix) {
    AppendEncoded(out, path, '/');
    return out;
  }
  std::string windows = ReplaceAll(std::string(path), "/", "\\");
  std::string_view rest = windows;
  if (rest.substr(0, 8) == "\\\\?\\UNC\\") {
    rest.remove_prefix(8);
    AppendEncoded(out, rest, '\\');
    return out;
  }
  if (rest.substr(0, 4) == "\\\\?\\") rest.remove_prefix(4);
  if (rest.substr(0, 2) == "\\\\") {
    // A share: the server is the URL's host.
    rest.remove_prefix(2);
    AppendEncoded(out, rest, '\\');
    return out;
  }
  out += '/';
  if (IsDrive(rest)) {
    out += rest.substr(0, 2);
    rest.remove_prefix(2);
  }
  AppendEncoded(out, rest, '\\');
  return out;
}

std::string MediaTypeOf(std::string_view path) {
  static const std::map<std::string, std::string> kTypes = {
      {"aac", "audio/aac"},       {"ass", "text/x-ssa"},         {"avi", "video/x-msvideo"},
      {"flac", "audio/flac"},     {"gif", "image/gif"},          {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},      {"json", "application/json"},  {"m4a", "audio/mp4"},
      {"m4v", "video/mp4"},       {"mkv", "video/x-matroska"},   {"mka", "audio/x-matroska"},
      {"mov", "video/quicktime"}, {"mp3", "audio/mpeg"},         {"mp4", "video/mp4"},
      {"ogg", "audio/ogg"},       {"opus", "audio/ogg"},         {"png", "image/png"},
      {"srt", "application/x-subrip"}, {"ssa", "text/x-ssa"},    {"ts", "video/mp2t"},
      {"txt", "text/plain"},      {"vtt", "text/vtt"},           {"wav", "audio/wav"},
      {"webm", "video/webm"},     {"webp", "image/webp"},
  };
  std::string ext = AsciiLower(Extension(path));
  auto it = kTypes.find(ext.empty() ? ext : ext.substr(1));
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

}  // namespace rw
