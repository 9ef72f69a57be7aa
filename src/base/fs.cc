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

}  // namespace rw
