#include "base/numbers.h"

#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

namespace rw {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the longest number at the start of `text`, 0 when there is none.
size_t NumberLength(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && IsDigit(text[j])) {
      while (j < text.size() && IsDigit(text[j])) ++j;
      i = j;
    }
  }
  return i;
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Converts text already known to be one well-formed number.
Expected<double> Convert(std::string_view number, std::string_view whole) {
  // The "C" locale, so that the point is the decimal separator whatever the
  // process locale says.
  static locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  std::string copy(number);
  errno = 0;
  char* end = nullptr;
  double value = ::strtod_l(copy.c_str(), &end, c_locale);
  if (end != copy.c_str() + copy.size())
    return Fail("cannot read a number from " + Quoted(whole) + ": invalid syntax");
  if (errno == ERANGE && std::isinf(value))
    return Fail("cannot read a number from " + Quoted(whole) + ": value out of range");
  return value;
}

}  // namespace

Expected<double> ParseFloat(std::string_view text) {
  size_t n = NumberLength(text);
  if (n == 0 || n != text.size()) return Fail("cannot read a number from " + Quoted(text) + ": invalid syntax");
  return Convert(text, text);
}

Expected<double> ScanFloatPrefix(std::string_view text) {
  size_t n = NumberLength(text);
  if (n == 0) return Fail("cannot read a number from " + Quoted(text) + ": invalid syntax");
  return Convert(text.substr(0, n), text);
}

}  // namespace rw
