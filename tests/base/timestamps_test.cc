#include "base/timestamps.h"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string_view>

#include <gtest/gtest.h>

namespace rw {
namespace {

constexpr const char* kFormatHelp = " (use MM:SS or HH:MM:SS)";

TEST(TimestampsTest, ParseTimestamp) {
  std::string huge = "1" + std::string(400, '0');
  struct Case {
    std::string ts;
    std::string want;   // the normalised text, or
    std::string error;  // the failure
  } cases[] = {
      {" 1:30 ", "00:1:30", ""},
      {"01:02:03", "01:02:03", ""},
      {"90", "00:01:30", ""},
      {"90.9", "00:01:30.900", ""},
      {"59.999", "00:00:59.999", ""},
      {"67.48", "00:01:07.480", ""},
      {"1:07.48", "00:01:07.480", ""},
      {"00:01:07.480", "00:01:07.480", ""},
      {"1:30:45.5", "01:30:45.500", ""},
      {"0.0004", "00:00:00.000", ""},
      {"59.9996", "00:01:00.000", ""},
      {"99:99.5", "01:40:39.500", ""},
      {"3725", "01:02:05", ""},
      {"360000", "100:00:00", ""},
      {"007", "00:00:07", ""},
      {"9000000000000000000", "2500000000000000:00:00", ""},
      {"", "00:00:00", ""},
      {" \t\n ", "00:00:00", ""},
      {"99:99", "00:99:99", ""},
      {"123:45:67", "123:45:67", ""},
      {"1:5", "", "invalid timestamp format: 1:5" + std::string(kFormatHelp)},
      {"1:30.", "", "invalid timestamp format: 1:30." + std::string(kFormatHelp)},
      {"1:30.5.5", "", "invalid timestamp format: 1:30.5.5" + std::string(kFormatHelp)},
      {"1.5:30", "", "invalid timestamp format: 1.5:30" + std::string(kFormatHelp)},
      {"-5", "", "invalid timestamp format: -5" + std::string(kFormatHelp)},
      {".5", "", "invalid timestamp format: .5" + std::string(kFormatHelp)},
      {"5.", "", "invalid timestamp format: 5." + std::string(kFormatHelp)},
      {"1e3", "", "invalid timestamp format: 1e3" + std::string(kFormatHelp)},
      {" 1:2:3:4 ", "", "invalid timestamp format: 1:2:3:4" + std::string(kFormatHelp)},
      {"01:02:003", "", "invalid timestamp format: 01:02:003" + std::string(kFormatHelp)},
      {"1 :30", "", "invalid timestamp format: 1 :30" + std::string(kFormatHelp)},
      {"abc", "", "invalid timestamp format: abc" + std::string(kFormatHelp)},
      // Only ASCII digits count: fullwidth and Arabic-Indic digits do not.
      {"\xEF\xBC\x91\xEF\xBC\x92", "", "invalid timestamp format: \xEF\xBC\x91\xEF\xBC\x92" + std::string(kFormatHelp)},
      {"1:\xD9\xA1\xD9\xA2", "", "invalid timestamp format: 1:\xD9\xA1\xD9\xA2" + std::string(kFormatHelp)},
      // Beyond the double range, and beyond the whole seconds that can be counted.
      {huge, "", "invalid timestamp: " + huge},
      {"99999999999999999999", "", "invalid timestamp: 99999999999999999999"},
  };
  for (const Case& c : cases) {
    auto got = ParseTimestamp(c.ts);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << "'" << c.ts << "': " << got.error();
      EXPECT_EQ(*got, c.want) << "'" << c.ts << "'";
    } else {
      ASSERT_FALSE(got) << "'" << c.ts << "' gave " << *got;
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(TimestampsTest, TimestampToSeconds) {
  struct Case {
    std::string ts;
    double want;
    std::string error;
  } cases[] = {
      {"90", 90, ""},
      {"1:30", 90, ""},
      {"1:02:03", 3723, ""},
      {"1:30.5", 90.5, ""},
      {" 1:30\n", 90, ""},
      {"2.25", 2.25, ""},
      {"-5", -5, ""},
      {"+1:1e1", 70, ""},
      {"0.5:0:0", 1800, ""},
      {"1:-30", 30, ""},
      {"1: 30", 0, "cannot read a number from \" 30\": invalid syntax"},
      {"", 0, "cannot read a number from \"\": invalid syntax"},
      {"   ", 0, "cannot read a number from \"\": invalid syntax"},
      {"1::2", 0, "cannot read a number from \"\": invalid syntax"},
      {"1:", 0, "cannot read a number from \"\": invalid syntax"},
      {"abc", 0, "cannot read a number from \"abc\": invalid syntax"},
      {"inf", 0, "cannot read a number from \"inf\": invalid syntax"},
      {"1e999", 0, "cannot read a number from \"1e999\": value out of range"},
      {"1:2:3:4", 0, "invalid timestamp: 1:2:3:4"},
      {" 1:x:3:4 ", 0, "invalid timestamp: 1:x:3:4"},
  };
  for (const Case& c : cases) {
    auto got = TimestampToSeconds(c.ts);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << "'" << c.ts << "': " << got.error();
      EXPECT_DOUBLE_EQ(*got, c.want) << "'" << c.ts << "'";
    } else {
      ASSERT_FALSE(got) << "'" << c.ts << "' gave " << *got;
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

TEST(TimestampsTest, FormatTimestampIsReadBackToTheMillisecond) {
  struct Case {
    double seconds;
    const char* want;
  } cases[] = {
      {0, "00:00:00.000"},          {67.48, "00:01:07.480"},  {0.0415, "00:00:00.042"},
      {3599.9996, "01:00:00.000"},  {360000.5, "100:00:00.500"}, {-3, "00:00:00.000"},
      {std::nan(""), "00:00:00.000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatTimestamp(c.seconds), c.want) << c.seconds;
    auto back = ParseTimestamp(c.want);
    ASSERT_TRUE(back) << c.want;
    EXPECT_EQ(*back, c.want);
  }
}

TEST(TimestampsTest, FormatDuration) {
  struct Case {
    double seconds;
    const char* want;
  } cases[] = {
      {0, "0:00"},         {59.9, "0:59"},   {60, "1:00"},
      {61.5, "1:01"},      {3599.99, "59:59"}, {3725, "62:05"},
      {86400, "1440:00"},  {std::nan(""), "0:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.seconds), c.want) << c.seconds;
  // Out-of-range values must not crash; their text is not fixed.
  EXPECT_FALSE(FormatDuration(std::numeric_limits<double>::infinity()).empty());
  EXPECT_FALSE(FormatDuration(-1e300).empty());
}

TEST(TimestampsTest, FormatSizeMB) {
  struct Case {
    double bytes;
    double want;
  } cases[] = {
      {0, 0},
      {1048576, 1},
      {1048576 * 1.5, 1.5},
      {1153433, 1},  // 1.0999994 MB: cut off, not rounded up to 1.1
      {10485759, 9.9},
      {123456789, 117.7},
      {524288, 0.5},
      {1000, 0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(FormatSizeMB(c.bytes), c.want) << c.bytes;
}

// Joins the parts (appending, rather than chains of operator+ on temporaries).
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

TEST(TimestampsTest, SanitizeFilename) {
  const std::string a196(196, 'a'), a197(197, 'a'), a198(198, 'a'), a199(199, 'a');
  struct Case {
    std::string name;
    std::string want;
  } cases[] = {
      {"My Video: Part 1?", "My Video_ Part 1_"},
      {"a<b>c:d\"e/f\\g|h?i*j", "a_b_c_d_e_f_g_h_i_j"},
      {"  padded title \t\n", "padded title"},
      {"日本語/テスト", "日本語_テスト"},
      {"", ""},
      {std::string(300, 'a'), std::string(200, 'a')},
      // Cut to 200 bytes first, then trimmed.
      {Cat({a199, " ", std::string(100, 'b')}), a199},
      {Cat({std::string(5, ' '), std::string(300, 'x')}), std::string(195, 'x')},
      {Cat({std::string(150, '?'), std::string(100, 'z')}), Cat({std::string(150, '_'), std::string(50, 'z')})},
      // A character cut in two by the limit is dropped whole.
      {Cat({a199, "é", "tail"}), a199},
      {Cat({a198, "é", "tail"}), Cat({a198, "é"})},
      {Cat({a197, "😀", "tail"}), a197},
      {Cat({a196, "😀", "tail"}), Cat({a196, "😀"})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SanitizeFilename(c.name), c.want) << c.name;
    EXPECT_LE(SanitizeFilename(c.name).size(), 200u);
  }
}

}  // namespace
}  // namespace rw
