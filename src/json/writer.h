#pragma once
// Renders JSON by this server's rules:
// - floating-point numbers in the shortest form that reads back to the same
//   double, integral ones without a fraction, exponents only below 1e-6 or
//   from 1e21 on ("1e-7", "1e+21");
// - "<", ">", "&", U+2028 and U+2029 escaped; invalid UTF-8 as \ufffd;
// - compact, or indented by two spaces with keys in ascending byte order.
// A number that is not finite cannot be rendered.
#include <string>
#include <string_view>

#include "base/expected.h"
#include "json/json.h"

namespace rw {

enum class JsonStyle {
  kCompact,         // no white space, members in the order they were built
  kIndentedSorted,  // two-space indent, keys sorted at every level
  kIndentedAsBuilt, // two-space indent, members in the order they were built
  kCompactSorted,   // no white space, keys sorted at every level
};

Expected<std::string> RenderJson(const Json& value, JsonStyle style);

// Appends `s` as a quoted JSON string.
void AppendJsonString(std::string& out, std::string_view s);
std::string QuoteJson(std::string_view s);

// Shortest round-trip form of a double; fails for NaN and infinities with
// "json: unsupported value: NaN" (or "+Inf", "-Inf").
Expected<std::string> FormatJsonNumber(double v);

}  // namespace rw
