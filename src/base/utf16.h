#pragma once
// Text is UTF-8 everywhere inside the server; Windows takes and gives UTF-16
// at its system calls. Both directions refuse what does not stand for
// characters (an ill-formed byte sequence, an unpaired surrogate) rather than
// passing on a name that would open something else.
#include <string>
#include <string_view>

#include "base/expected.h"

namespace rw {

// Fails with "invalid UTF-8 at byte N" for a truncated or overlong sequence,
// a surrogate code point (U+D800..U+DFFF) or anything beyond U+10FFFF.
Expected<std::u16string> Utf8ToUtf16(std::string_view text);

// Fails with "unpaired UTF-16 surrogate at unit N".
Expected<std::string> Utf16ToUtf8(std::u16string_view text);

#ifdef _WIN32
// The same for the system's wide strings (UTF-16 on Windows).
inline Expected<std::wstring> ToWide(std::string_view text) {
  auto u16 = Utf8ToUtf16(text);
  if (!u16) return Fail(u16.error());
  return std::wstring(reinterpret_cast<const wchar_t*>(u16->data()), u16->size());
}
inline Expected<std::string> FromWide(std::wstring_view text) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}
#endif

}  // namespace rw
