#include "base/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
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

// For a well-formed number beyond the range of a double: true when it is
// too large, false when it is too close to zero. Its order of magnitude is
// the exponent plus the place of the first non-zero digit from the point.
bool TooLarge(std::string_view number) {
  size_t e = number.find_first_of("eE");
  std::string_view mantissa = number.substr(0, e);
  long long order = 0;
  if (e != std::string_view::npos) {
    std::string_view exp = number.substr(e + 1);
    bool negative = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.remove_prefix(1);
    for (char c : exp) order = std::min(order * 10 + (c - '0'), 1'000'000'000LL);
    if (negative) order = -order;
  }
  size_t point = mantissa.find('.');
  if (point == std::string_view::npos) point = mantissa.size();
  size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return false;
  return order + (first < point ? static_cast<long long>(point - first) : -static_cast<long long>(first - point - 1)) >
         0;
}

// Converts text already known to be one well-formed number. from_chars reads
// the point as the decimal separator whatever the process locale says.
Expected<double> Convert(std::string_view number, std::string_view whole) {
  std::string_view digits = number;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (end != digits.data() + digits.size())
    return Fail("cannot read a number from " + Quoted(whole) + ": invalid syntax");
  if (ec == std::errc::result_out_of_range) {
    if (TooLarge(digits)) return Fail("cannot read a number from " + Quoted(whole) + ": value out of range");
    value = digits[0] == '-' ? -0.0 : 0.0;
  }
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
