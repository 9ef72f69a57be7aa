/*
 * Feeds subtitle text held in memory to ParseSubtitleCues and compares the cues that come back, in
 * seconds and plain text, with expected lists through ExpectCues. Besides the cues, the result
 * carries a count of skipped timings and a flag saying whether the text had timing lines, which
 * separates a damaged subtitle file from something that is no subtitle file. Cue time parsing and
 * the case-folding search are checked directly with tables of inputs.
 */
#include "media/subtitle_cues.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings.h"
#include "base/utf16.h"

namespace rw {
namespace {

// Times are in seconds. The tables fill this by position, so the order of the fields matters.
struct Want {
  double start, end;
  std::string text;
};

// The size is asserted first because the loop indexes both lists. A failed ASSERT leaves only this
// helper; the calling test goes on. Times are compared with a tolerance since fractions such as
// 0.004 are not exact in binary.
void ExpectCues(const SubtitleCues& got, const std::vector<Want>& want) {
  ASSERT_EQ(got.cues.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(got.cues[i].start, want[i].start, 1e-9);
    EXPECT_NEAR(got.cues[i].end, want[i].end, 1e-9);
    EXPECT_EQ(got.cues[i].text, want[i].text);
  }
}

TEST(SubtitleCuesTest, SubRipAsWritten) {
  SubtitleCues got = ParseSubtitleCues(
      "1\n00:00:00,500 --> 00:00:01,800\nFirst line of the talk\n\n"
      "2\n00:00:02,000 --> 00:00:03,500\n<i>Second</i> line,\n<b>with</b> a <font color=\"#ff0000\">comma</font>\n\n"
      "3\n01:02:03,004 --> 01:02:05,000 X1:10 X2:20 Y1:5 Y2:9\n{\\an8}On top & &lt;quoted&gt;\n");
  // 01:02:03,004 is 3600 + 120 + 3.004 = 3723.004. The coordinates after the end time are ignored,
  // and a bare & survives next to decoded entities.
  ExpectCues(got, {{0.5, 1.8, "First line of the talk"},
                   {2.0, 3.5, "Second line,\nwith a comma"},
                   {3723.004, 3725.0, "On top & <quoted>"}});
  EXPECT_EQ(got.skipped, 0u);
  EXPECT_TRUE(got.timed);
}

TEST(SubtitleCuesTest, WebVttWithHeaderNotesStylesAndInlineTimes) {
  SubtitleCues got = ParseSubtitleCues(
      "WEBVTT - a talk\nKind: captions\nLanguage: en\n\n"
      "STYLE\n::cue { color: yellow }\n\n"
      "NOTE this is a comment\nthat runs --> over two lines\n\n"
      "intro\n00:01.000 --> 00:02.250 align:start position:10%\n<v Bob>Hello <c.yellow>there</c></v>\n\n"
      "00:00:03.000 --> 00:00:04.000\nkaraoke <00:00:03.500>words&nbsp;here&lrm;\n\n");
  // Neither the arrow inside the NOTE nor the identifier "intro" leaves a trace in the cues. Times
  // may omit the hours, and an inline time is dropped without splitting its cue.
  ExpectCues(got, {{1.0, 2.25, "Hello there"}, {3.0, 4.0, "karaoke words here"}});
}

// Files as editors, converters and old tools leave them.
TEST(SubtitleCuesTest, LenientReading) {
  struct Case {
    std::string name, text;
    std::vector<Want> want;
    size_t skipped;
  };
  // A number counts as a cue number only when a timing follows: "2" after "One" is dropped, while
  // the closing "42" stays as text. A cue with only markup is kept with empty text and is not
  // counted as skipped. The NUL case passes its length, since a plain literal would end at the
  // NUL. In the Latin-1 case each undecodable byte becomes one U+FFFD and the letters after it
  // survive.
  const Case cases[] = {
      {"CRLF and a byte-order mark",
       "\xEF\xBB\xBF" "1\r\n00:00:01,000 --> 00:00:02,000\r\nOne\r\nline two\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\nTwo\r\n",
       {{1, 2, "One\nline two"}, {3, 4, "Two"}}, 0},
      {"old Mac line ends", "1\r00:00:01,000 --> 00:00:02,000\rOne\r\r", {{1, 2, "One"}}, 0},
      {"no numbers, no blank line between cues",
       "00:00:01,000 --> 00:00:02,000\nOne\n00:00:03,000 --> 00:00:04,000\nTwo\n",
       {{1, 2, "One"}, {3, 4, "Two"}}, 0},
      {"number right after the text", "1\n00:00:01,000 --> 00:00:02,000\nOne\n2\n00:00:03,000 --> 00:00:04,000\n42\n",
       {{1, 2, "One"}, {3, 4, "42"}}, 0},
      {"short fractions and points", "1\n0:00:01.5 --> 0:00:02.25\nx\n\n2\n00:00:03 --> 00:00:04\ny\n",
       {{1.5, 2.25, "x"}, {3, 4, "y"}}, 0},
      {"broken timings are skipped",
       "1\n00:00:01,000 --> 00:00:xx,000\nlost\n\n2\n00:00:05,000 --> 00:00:04,000\nbackwards\n\n"
       "3\n00:61:00,000 --> 00:62:00,000\nbad minutes\n\n4\n00:00:06,000 --> 00:00:07,000\nkept\n",
       {{6, 7, "kept"}}, 3},
      {"an arrow inside cue text is text", "1\n00:00:01,000 --> 00:00:02,000\nwait --> go\n",
       {{1, 2, "wait --> go"}}, 0},
      {"markup-only lines and empty cues", "1\n00:00:01,000 --> 00:00:02,000\n<i></i>\n{\\an8}\n\n"
       "2\n00:00:03,000 --> 00:00:04,000\nx <3 y, a < b\n",
       {{1, 2, ""}, {3, 4, "x <3 y, a < b"}}, 0},
      {"NUL bytes", std::string("1\n00:00:01,000 --> 00:00:02,000\nnu\0l\n", 36), {{1, 2, "nul"}}, 0},
      {"Latin-1 bytes", "1\n00:00:01,000 --> 00:00:02,000\nCaf\xE9 cr\xE8me\n",
       {{1, 2, "Caf\xEF\xBF\xBD cr\xEF\xBF\xBD" "me"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SubtitleCues got = ParseSubtitleCues(c.text);
    ExpectCues(got, c.want);
    EXPECT_EQ(got.skipped, c.skipped);
  }
}

TEST(SubtitleCuesTest, Utf16WithByteOrderMark) {
  // The last character lies outside the basic plane, so it becomes a surrogate pair in UTF-16 and
  // tests the joining of two units.
  std::string srt = "1\r\n00:00:01,000 --> 00:00:02,000\r\nПривет, мир \xF0\x9F\x8E\xAC\r\n";
  auto u16 = Utf8ToUtf16(srt);
  ASSERT_TRUE(u16);
  std::string le = "\xFF\xFE", be = "\xFE\xFF";
  // Each unit is written low byte first after FF FE and high byte first after FE FF, matching the
  // mark.
  for (char16_t unit : *u16) {
    le += static_cast<char>(unit & 0xFF);
    le += static_cast<char>(unit >> 8);
    be += static_cast<char>(unit >> 8);
    be += static_cast<char>(unit & 0xFF);
  }
  ExpectCues(ParseSubtitleCues(le), {{1, 2, "Привет, мир \xF0\x9F\x8E\xAC"}});
  ExpectCues(ParseSubtitleCues(be), {{1, 2, "Привет, мир \xF0\x9F\x8E\xAC"}});
}

TEST(SubtitleCuesTest, WhatIsNoSubtitleFile) {
  // The PNG signature is given its length of 10 so that the trailing NUL bytes are part of the
  // input.
  for (std::string text : {std::string(""), std::string("just some text\n\nmore\n"), std::string("\x89PNG\r\n\x1A\n\0\0", 10)}) {
    SubtitleCues got = ParseSubtitleCues(text);
    EXPECT_TRUE(got.cues.empty());
    EXPECT_FALSE(got.timed);
  }
  // An arrow line with an unreadable end time yields no cue, yet still marks the text as timed and
  // counts as skipped.
  SubtitleCues broken = ParseSubtitleCues("1\n00:00:01 --> soon\nx\n");
  EXPECT_TRUE(broken.cues.empty());
  EXPECT_TRUE(broken.timed);
  EXPECT_EQ(broken.skipped, 1u);
}

TEST(SubtitleCuesTest, LongCueTextIsHeld) {
  std::string line(300, 'a');
  line += "\xC3\xA9";  // a two-byte character across the limit somewhere
  std::string srt = "1\n00:00:01,000 --> 00:00:02,000\n";
  // 303 bytes a line with the line break, so about 606,000 bytes for one cue.
  for (int i = 0; i < 2000; ++i) srt += line + "\n";
  srt += "\n2\n00:00:03,000 --> 00:00:04,000\nnext\n";
  SubtitleCues got = ParseSubtitleCues(srt);
  ASSERT_EQ(got.cues.size(), 2u);
  const std::string& held = got.cues[0].text;
  // The limit applies to the text before the ellipsis, which adds three bytes in UTF-8.
  EXPECT_LE(held.size(), kMaxCueTextBytes + 3);
  EXPECT_TRUE(EndsWith(held, "\xE2\x80\xA6"));
  // Sanitizing changes nothing, so the cut did not leave half a character behind.
  EXPECT_EQ(SanitizeUtf8(held), held);
  EXPECT_EQ(got.cues[1].text, "next");
}

TEST(SubtitleCuesTest, CueTimes) {
  // -1 stands for unreadable. Minutes and seconds stop at 59 while hours may pass 99: 100 hours
  // are 360000 s. A separator needs digits after it, and the fraction may be longer than three
  // digits.
  const std::pair<const char*, double> cases[] = {
      {"00:00:01,000", 1},     {"00:00:01.5", 1.5},     {"01:00.250", 60.25},  {"100:00:00.000", 360000},
      {" 00:00:02,000 ", 2},   {"00:00:61,000", -1},    {"00:60:00,000", -1},  {"1", -1},
      {"", -1},                {"a:b:c", -1},           {"00:00:01,", -1},     {"1:2:3:4", -1},
      {"00:00:01,0001", 1.0001}, {"-00:00:01", -1},
  };
  for (const auto& [text, seconds] : cases) EXPECT_NEAR(ParseCueTime(text), seconds, 1e-9) << text;
}

TEST(SubtitleCuesTest, SearchFoldsCase) {
  const struct {
    const char* haystack;
    const char* needle;
    bool found;
  } cases[] = {
      {"Thank you so much", "THANK YOU", true}, {"Thank you", "thanks", false},   {"anything", "", true},
      {"ÉCOLE de Paris", "école", true},       {"Привет, МИР", "мир", true},    {"ΑΘΗΝΑ", "αθηνα", true},
      {"Straße", "STRASSE", false},             {"日本語のテキスト", "テキスト", true}, {"a\xEF\xBF\xBD" "b", "\xEF\xBF\xBD", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ContainsFolded(c.haystack, c.needle), c.found) << c.haystack << " / " << c.needle;
}

// A large file: every cue read, in order.
TEST(SubtitleCuesTest, HundredThousandCues) {
  std::string srt;
  for (int i = 0; i < 100000; ++i) {
    srt += std::to_string(i + 1) + "\n";
    // One cue a second, half a second long; the last, i = 99999, starts at 27:46:39.
    srt += Format("%02d:%02d:%02d,000 --> %02d:%02d:%02d,500\n", i / 3600, i / 60 % 60, i % 60, i / 3600, i / 60 % 60,
                  i % 60);
    srt += "line " + std::to_string(i) + "\n\n";
  }
  SubtitleCues got = ParseSubtitleCues(srt);
  ASSERT_EQ(got.cues.size(), 100000u);
  EXPECT_EQ(got.cues[99999].text, "line 99999");
  EXPECT_NEAR(got.cues[99999].start, 99999, 1e-9);
}

}  // namespace
}  // namespace rw
