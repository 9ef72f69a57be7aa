#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace rw {

// Removes ASCII white space (space, \t, \n, \v, \f, \r) from both ends.
std::string_view TrimSpace(std::string_view s);

bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);

// Decodes one UTF-8 sequence at s[pos]. Returns its length and sets *rune;
// an invalid or truncated sequence yields length 1 and *rune = kRuneError.
constexpr uint32_t kRuneError = 0xFFFD;
size_t DecodeRune(std::string_view s, size_t pos, uint32_t* rune);

// Appends `rune` to `out` as UTF-8 (one to four bytes).
void AppendRune(std::string& out, uint32_t rune);

// Replaces every invalid UTF-8 byte with U+FFFD.
std::string SanitizeUtf8(std::string_view s);

// `text` with every occurrence of `from` replaced by `to` (nothing for an
// empty `from`).
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);

// Lower-cases ASCII letters only.
std::string AsciiLower(std::string_view s);

// Renders like printf, for the fixed number formats of filters and messages.
#ifdef __MINGW32__
// The C99 printf of the mingw runtime (built with __USE_MINGW_ANSI_STDIO).
std::string Format(const char* fmt, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
#endif

}  // namespace rw
