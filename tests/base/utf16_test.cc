#include "base/utf16.h"

#include <gtest/gtest.h>

namespace rw {
namespace {

TEST(Utf16, RoundTripsEveryPlane) {
  for (std::string text : {std::string(""), std::string("clip.mp4"), std::string("Größe ñ 東京 \xF0\x9F\x8E\xAC.mp4"),
                           std::string("\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF")}) {
    auto wide = Utf8ToUtf16(text);
    ASSERT_TRUE(wide) << wide.error();
    auto back = Utf16ToUtf8(*wide);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, text);
  }
  EXPECT_EQ(*Utf8ToUtf16("\xF0\x9F\x8E\xAC"), std::u16string(u"\U0001F3AC"));
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x8E\xAC")->size(), 2u);
}

TEST(Utf16, RefusesWhatIsNotText) {
  struct Case {
    std::string text;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"ab\x80", "invalid UTF-8 at byte 2"},              // a lone continuation byte
           {"a\xC3", "invalid UTF-8 at byte 1"},               // truncated
           {"\xC0\xAF", "invalid UTF-8 at byte 0"},            // overlong "/"
           {"x\xE0\x80\xAF", "invalid UTF-8 at byte 1"},       // overlong, three bytes
           {"\xED\xA0\x80", "invalid UTF-8 at byte 0"},        // an encoded surrogate
           {"\xF4\x90\x80\x80", "invalid UTF-8 at byte 0"},    // beyond U+10FFFF
           {"\xFF", "invalid UTF-8 at byte 0"},
       }) {
    auto wide = Utf8ToUtf16(c.text);
    ASSERT_FALSE(wide) << c.error;
    EXPECT_EQ(wide.error(), c.error);
  }
  for (auto [text, error] : std::vector<std::pair<std::u16string, std::string>>{
           {u"a\xD800", "unpaired UTF-16 surrogate at unit 1"},
           {u"\xDC00z", "unpaired UTF-16 surrogate at unit 0"},
           {std::u16string(u"\xD83Cx"), "unpaired UTF-16 surrogate at unit 0"},
       }) {
    auto narrow = Utf16ToUtf8(text);
    ASSERT_FALSE(narrow);
    EXPECT_EQ(narrow.error(), error);
  }
}

}  // namespace
}  // namespace rw
