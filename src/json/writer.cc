#include "json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "base/strings.h"

namespace rw {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, uint32_t cp) {
  out += "\\u";
  out += kHex[(cp >> 12) & 0xF];
  out += kHex[(cp >> 8) & 0xF];
  out += kHex[(cp >> 4) & 0xF];
  out += kHex[cp & 0xF];
}

struct Writer {
  JsonStyle style;
  std::string out;
  std::string error;

  bool indent() const {
    return style == JsonStyle::kIndentedSorted || style == JsonStyle::kIndentedAsBuilt;
  }
  bool sorted() const {
    return style == JsonStyle::kIndentedSorted || style == JsonStyle::kCompactSorted;
  }

  void Newline(int depth) {
    out += '\n';
    out.append(static_cast<size_t>(depth) * 2, ' ');
  }

  bool Write(const Json& v, int depth) {
    switch (v.type()) {
      case Json::value_t::null:
      case Json::value_t::discarded:
        out += "null";
        return true;
      case Json::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        return true;
      case Json::value_t::number_integer:
        out += std::to_string(v.get<int64_t>());
        return true;
      case Json::value_t::number_unsigned:
        out += std::to_string(v.get<uint64_t>());
        return true;
      case Json::value_t::number_float: {
        auto text = FormatJsonNumber(v.get<double>());
        if (!text) {
          error = text.error();
          return false;
        }
        out += *text;
        return true;
      }
      case Json::value_t::string:
        AppendJsonString(out, v.get_ref<const std::string&>());
        return true;
      case Json::value_t::binary:
        out += "null";
        return true;
      case Json::value_t::array: {
        if (v.empty()) {
          out += "[]";
          return true;
        }
        out += '[';
        bool first = true;
        for (const auto& item : v) {
          if (!first) out += ',';
          first = false;
          if (indent()) Newline(depth + 1);
          if (!Write(item, depth + 1)) return false;
        }
        if (indent()) Newline(depth);
        out += ']';
        return true;
      }
      case Json::value_t::object: {
        if (v.empty()) {
          out += "{}";
          return true;
        }
        std::vector<std::pair<const std::string*, const Json*>> members;
        members.reserve(v.size());
        for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
        if (sorted())
          std::stable_sort(members.begin(), members.end(),
                           [](const auto& a, const auto& b) { return *a.first < *b.first; });
        out += '{';
        bool first = true;
        for (const auto& [key, value] : members) {
          if (!first) out += ',';
          first = false;
          if (indent()) Newline(depth + 1);
          AppendJsonString(out, *key);
          out += indent() ? ": " : ":";
          if (!Write(*value, depth + 1)) return false;
        }
        if (indent()) Newline(depth);
        out += '}';
        return true;
      }
    }
    return true;
  }
};

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<':
        case '>':
        case '&': AppendUnicodeEscape(out, c); break;
        default:
          if (c < 0x20)
            AppendUnicodeEscape(out, c);
          else
            out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    uint32_t rune;
    size_t n = DecodeRune(s, i, &rune);
    if (rune == kRuneError && n == 1) {
      out += "\\ufffd";
    } else if (rune == 0x2028 || rune == 0x2029) {
      AppendUnicodeEscape(out, rune);
    } else {
      out.append(s.data() + i, n);
    }
    i += n;
  }
  out += '"';
}

std::string QuoteJson(std::string_view s) {
  std::string out;
  AppendJsonString(out, s);
  return out;
}

namespace {

// An integral double from 2^53 up to 1e21, in the shortest digits that read
// back to it followed by zeros: 12345678901234567890 -> 12345678901234567000.
// (Fixed notation alone would print every digit of the binary value,
// 12345678901234567168.)
std::string PlainDigits(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);  // "-1.2345678901234567e+19"
  size_t e = sci.find('e');
  int exp10 = std::stoi(sci.substr(e + 1));
  std::string sign = sci[0] == '-' ? "-" : "";
  std::string digits;
  for (char c : sci.substr(sign.size(), e - sign.size()))
    if (c != '.') digits += c;
  // The value is a whole number of exp10 + 1 digits, so its shortest form
  // never has more; zeros fill the rest.
  digits.append(static_cast<size_t>(exp10) + 1 - digits.size(), '0');
  return sign + digits;
}

}  // namespace

Expected<std::string> FormatJsonNumber(double v) {
  if (std::isnan(v)) return Fail("json: unsupported value: NaN");
  if (std::isinf(v)) return Fail(v > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
  char buf[64];
  double a = std::fabs(v);
  bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  if (!exponent && a >= 0x1p53) return PlainDigits(v);
  auto res = std::to_chars(buf, buf + sizeof buf, v,
                           exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buf, res.ptr);
  if (exponent) {
    // "1e-07" -> "1e-7": no leading zeros in the exponent.
    size_t e = text.find('e');
    if (e != std::string::npos && e + 2 < text.size() && text[e + 2] == '0') {
      size_t digits = e + 2;
      while (digits + 1 < text.size() && text[digits] == '0') text.erase(digits, 1);
    }
  }
  return text;
}

Expected<std::string> RenderJson(const Json& value, JsonStyle style) {
  Writer w{style, {}, {}};
  if (!w.Write(value, 0)) return Fail(w.error);
  return std::move(w.out);
}

}  // namespace rw
