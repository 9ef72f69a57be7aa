#include <cstring>

#include "base/fs.h"

#include "base/random.h"

namespace rw {

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string RandomFileChars(size_t count) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string text;
  while (text.size() < count) {
    unsigned char byte = SecureRandomByte();
    // 248 = 4 * 62: bytes above it would favour the first letters.
    if (byte < 248) text += kChars[byte % 62];
  }
  return text;
}

std::string PasswdHome(std::string_view passwd, unsigned long uid) {
  const std::string wanted = std::to_string(uid);
  while (!passwd.empty()) {
    size_t end = passwd.find('\n');
    std::string_view line = passwd.substr(0, end);
    passwd = end == std::string_view::npos ? std::string_view() : passwd.substr(end + 1);
    // name:password:uid:gid:gecos:home:shell; a line of any other shape is skipped.
    std::string_view fields[7];
    size_t count = 0;
    for (; count < 7; ++count) {
      size_t colon = line.find(':');
      fields[count] = line.substr(0, colon);
      if (colon == std::string_view::npos) break;
      line.remove_prefix(colon + 1);
    }
    if (count == 6 && fields[2] == wanted) return std::string(fields[5]);
  }
  return "";
}

}  // namespace rw
