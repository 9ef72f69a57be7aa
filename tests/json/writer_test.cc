#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace rw {
namespace {

TEST(RenderJsonTest, Table) {
  struct Case {
    const char* name;
    Json value;
    JsonStyle style;
    const char* want;
  };
  const Case cases[] = {
      {"integral double", 2.0, JsonStyle::kCompact, "2"},
      {"large exponent", 1e21, JsonStyle::kCompact, "1e+21"},
      {"just below exponent", 1e20, JsonStyle::kCompact, "100000000000000000000"},
      {"beyond 2^53, shortest digits", 12345678901234567890.0, JsonStyle::kCompact, "12345678901234567000"},
      {"beyond 2^53, negative", -12345678901234567890.0, JsonStyle::kCompact, "-12345678901234567000"},
      {"2^63 as a double", 9223372036854775808.0, JsonStyle::kCompact, "9223372036854776000"},
      {"2^53 as a double", 9007199254740992.0, JsonStyle::kCompact, "9007199254740992"},
      {"largest exact integer", 9007199254740991.0, JsonStyle::kCompact, "9007199254740991"},
      {"just below 1e21", 999999999999999900000.0, JsonStyle::kCompact, "999999999999999900000"},
      {"64-bit integer keeps its digits", Json(uint64_t{12345678901234567890u}), JsonStyle::kCompact,
       "12345678901234567890"},
      {"small exponent", 1e-7, JsonStyle::kCompact, "1e-7"},
      {"smallest plain", 0.000001, JsonStyle::kCompact, "0.000001"},
      {"shortest round trip", 0.1 + 0.2, JsonStyle::kCompact, "0.30000000000000004"},
      {"negative fraction", -2.5, JsonStyle::kCompact, "-2.5"},
      {"integer", Json(42), JsonStyle::kCompact, "42"},
      {"html escapes", "<a & b>", JsonStyle::kCompact, R"("\u003ca \u0026 b\u003e")"},
      {"line separators", "\xE2\x80\xA8x\xE2\x80\xA9", JsonStyle::kCompact, R"("\u2028x\u2029")"},
      {"invalid utf-8", "a\xFF" "b\xC3", JsonStyle::kCompact, R"("a\ufffdb\ufffd")"},
      {"control characters", "\"\\\n\t\x01", JsonStyle::kCompact, R"("\"\\\n\t\u0001")"},
      {"non-ascii kept", "h\xC3\xA9", JsonStyle::kCompact, "\"h\xC3\xA9\""},
      {"unfilled list", Json(nullptr), JsonStyle::kIndentedSorted, "null"},
      {"empty containers", Json{{"a", Json::array()}, {"b", Json::object()}}, JsonStyle::kIndentedSorted,
       "{\n  \"a\": [],\n  \"b\": {}\n}"},
      {"sorted at every level",
       Json{{"status", "ok"}, {"output", "o"}, {"nested", {{"z", 1}, {"a", Json::array({1, 2})}}}},
       JsonStyle::kIndentedSorted,
       "{\n  \"nested\": {\n    \"a\": [\n      1,\n      2\n    ],\n    \"z\": 1\n  },\n  \"output\": \"o\",\n"
       "  \"status\": \"ok\"\n}"},
      {"byte order, not case order", Json{{"b", 1}, {"B", 2}, {"_", 3}}, JsonStyle::kCompactSorted,
       R"({"B":2,"_":3,"b":1})"},
      {"as built", Json{{"id", "j"}, {"tool", "t"}}, JsonStyle::kIndentedAsBuilt,
       "{\n  \"id\": \"j\",\n  \"tool\": \"t\"\n}"},
      {"compact keeps order", Json{{"z", true}, {"a", false}}, JsonStyle::kCompact, R"({"z":true,"a":false})"},
  };
  for (const Case& c : cases) {
    auto got = RenderJson(c.value, c.style);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(RenderJsonTest, NonFiniteNumbersFail) {
  EXPECT_EQ(RenderJson(Json{{"x", std::nan("")}}, JsonStyle::kIndentedSorted).error(),
            "json: unsupported value: NaN");
  EXPECT_EQ(RenderJson(std::numeric_limits<double>::infinity(), JsonStyle::kCompact).error(),
            "json: unsupported value: +Inf");
}

}  // namespace
}  // namespace rw
