#include "base/numbers.h"

#include <gtest/gtest.h>

namespace rw {
namespace {

TEST(NumbersTest, ParseFloatAndScanFloatPrefix) {
  struct Case {
    const char* text;
    const char* whole;   // ParseFloat: value as text, or "!" + error kind
    const char* prefix;  // ScanFloatPrefix, likewise
  } cases[] = {
      {"12.345000", "12.345", "12.345"},
      {"-3.5", "-3.5", "-3.5"},
      {"+2.25", "2.25", "2.25"},
      {".5", "0.5", "0.5"},
      {"5.", "5", "5"},
      {"1e2", "100", "100"},
      {"1.5E-1", "0.15", "0.15"},
      {"1e-999", "0", "0"},
      {"1e", "!invalid syntax", "1"},
      {"2e+", "!invalid syntax", "2"},
      {"42abc", "!invalid syntax", "42"},
      {"3.0 4.0", "!invalid syntax", "3"},
      {"1e999", "!value out of range", "!value out of range"},
      {"N/A", "!invalid syntax", "!invalid syntax"},
      {"", "!invalid syntax", "!invalid syntax"},
      {" 1", "!invalid syntax", "!invalid syntax"},
      {"-", "!invalid syntax", "!invalid syntax"},
      {".", "!invalid syntax", "!invalid syntax"},
      {"inf", "!invalid syntax", "!invalid syntax"},
      {"nan", "!invalid syntax", "!invalid syntax"},
      {"0x10", "!invalid syntax", "0"},
  };
  for (const Case& c : cases) {
    for (bool whole : {true, false}) {
      auto got = whole ? ParseFloat(c.text) : ScanFloatPrefix(c.text);
      std::string want = whole ? c.whole : c.prefix;
      if (want[0] == '!') {
        ASSERT_FALSE(got) << c.text;
        EXPECT_EQ(got.error(), "cannot read a number from \"" + std::string(c.text) + "\": " + want.substr(1));
      } else {
        ASSERT_TRUE(got) << c.text << (whole ? " whole: " : " prefix: ") << got.error();
        EXPECT_DOUBLE_EQ(*got, std::stod(want)) << c.text;
      }
    }
  }
}

}  // namespace
}  // namespace rw
