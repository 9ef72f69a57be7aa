#include "base/timestamps.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/numbers.h"
#include "base/strings.h"

namespace rw {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number of ASCII digits in `s` from `pos` on.
size_t DigitRun(std::string_view s, size_t pos) {
  size_t end = pos;
  while (end < s.size() && IsDigit(s[end])) ++end;
  return end - pos;
}

// "^\d+:\d{2}(\.\d+)?$" when `fields` is 2, "^\d+:\d{2}:\d{2}(\.\d+)?$"
// when it is 3. `*fraction` tells whether the seconds carry a fraction.
bool MatchesClock(std::string_view s, int fields, bool* fraction) {
  size_t lead = DigitRun(s, 0);
  if (lead == 0) return false;
  size_t pos = lead;
  for (int i = 1; i < fields; ++i) {
    if (pos >= s.size() || s[pos] != ':' || DigitRun(s, pos + 1) != 2) return false;
    pos += 3;
  }
  *fraction = pos < s.size();
  if (!*fraction) return true;
  if (s[pos] != '.') return false;
  size_t digits = DigitRun(s, pos + 1);
  return digits > 0 && pos + 1 + digits == s.size();
}

// "^\d+(\.\d+)?$".
bool MatchesSeconds(std::string_view s) {
  size_t whole = DigitRun(s, 0);
  if (whole == 0) return false;
  if (whole == s.size()) return true;
  if (s[whole] != '.') return false;
  size_t fraction = DigitRun(s, whole + 1);
  return fraction > 0 && whole + 1 + fraction == s.size();
}

// 2^63 as a double: the first value that no longer fits in an int64_t.
constexpr double kInt64Limit = 9223372036854775808.0;
// Seconds below which a double still tells every millisecond apart (2^53 ms).
constexpr double kExactMillisecondsLimit = 9007199254740.992;

}  // namespace

Expected<std::string> ParseTimestamp(std::string_view ts) {
  std::string_view t = TrimSpace(ts);
  if (t.empty()) return std::string("00:00:00");
  // Whole seconds keep the text they always had; a time with a fraction is
  // written out in full to the millisecond, so that ffmpeg, the range checks
  // and the result all see the same instant.
  bool fraction = false;
  if (MatchesClock(t, 3, &fraction) || MatchesClock(t, 2, &fraction)) {
    if (!fraction) return t.find(':') == t.rfind(':') ? "00:" + std::string(t) : std::string(t);
  } else if (MatchesSeconds(t)) {
    fraction = t.find('.') != std::string_view::npos;
  } else {
    return Fail("invalid timestamp format: " + std::string(t) + " (use MM:SS or HH:MM:SS)");
  }
  auto seconds = TimestampToSeconds(t);
  // Whole seconds must fit the integer the fields are computed in.
  if (!seconds || !(*seconds < kInt64Limit)) return Fail("invalid timestamp: " + std::string(t));
  if (fraction) {
    // Milliseconds are counted exactly only while a double holds them.
    if (!(*seconds < kExactMillisecondsLimit)) return Fail("invalid timestamp: " + std::string(t));
    return FormatTimestamp(*seconds);
  }
  auto total = static_cast<int64_t>(*seconds);
  return Format("%02lld:%02lld:%02lld", static_cast<long long>(total / 3600),
                static_cast<long long>(total % 3600 / 60), static_cast<long long>(total % 60));
}

std::string FormatTimestamp(double seconds) {
  if (!(seconds > 0)) seconds = 0;
  if (seconds >= kExactMillisecondsLimit) seconds = kExactMillisecondsLimit;
  auto ms = static_cast<int64_t>(std::llround(seconds * 1000));
  return Format("%02lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
}

Expected<double> TimestampToSeconds(std::string_view ts) {
  std::string_view t = TrimSpace(ts);
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t colon = t.find(':', start);
    parts.push_back(t.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() > 3) return Fail("invalid timestamp: " + std::string(t));
  double values[3];
  for (size_t i = 0; i < parts.size(); ++i) {
    auto value = ParseFloat(parts[i]);
    if (!value) return value;
    values[i] = *value;
  }
  switch (parts.size()) {
    case 1:
      return values[0];
    case 2:
      return values[0] * 60 + values[1];
    default:
      return values[0] * 3600 + values[1] * 60 + values[2];
  }
}

std::string FormatDuration(double seconds) {
  // Not-a-number reads as 0; values beyond the integer range are held at its ends.
  int64_t n = 0;
  if (std::isnan(seconds))
    n = 0;
  else if (seconds >= kInt64Limit)
    n = std::numeric_limits<int64_t>::max();
  else if (seconds <= -kInt64Limit)
    n = std::numeric_limits<int64_t>::min();
  else
    n = static_cast<int64_t>(seconds);
  return Format("%lld:%02lld", static_cast<long long>(n / 60), static_cast<long long>(n % 60));
}

double FormatSizeMB(double bytes) { return std::trunc(bytes / 1024 / 1024 * 10) / 10; }

std::string SanitizeFilename(std::string_view name) {
  constexpr size_t kMaxBytes = 200;
  std::string out(name.substr(0, kMaxBytes));
  for (char& c : out) {
    switch (c) {
      case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
        c = '_';
        break;
      default:
        break;
    }
  }
  // A character cut in two by the limit is dropped whole, so the name stays valid UTF-8.
  if (name.size() > kMaxBytes) {
    size_t lead = kMaxBytes;
    while (lead > 0 && kMaxBytes - lead < 3 && (static_cast<unsigned char>(name[lead]) & 0xC0) == 0x80) --lead;
    uint32_t rune;
    if (lead < kMaxBytes && DecodeRune(name, lead, &rune) > kMaxBytes - lead) out.resize(lead);
  }
  return std::string(TrimSpace(out));
}

}  // namespace rw
