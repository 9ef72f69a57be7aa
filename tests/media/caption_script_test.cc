// The caption script's pure parts: how words are grouped into lines, what a
// script says about the frame, text that cannot reach the renderer as
// markup, capitals and colours. What the lines look like on a picture is
// checked with the real renderer in tests/tools/captions_test.cc.
#include "media/caption_script.h"

#include <gtest/gtest.h>

namespace rw {
namespace {

// Fields other than these three keep their defaults. The text is taken by value and moved in, so
// literals and temporaries both work.
TranscriptWord Word(double start, double end, std::string text) {
  TranscriptWord word;
  word.start = start;
  word.end = end;
  word.text = std::move(text);
  return word;
}

// Copies the words out so that a whole line can be compared, and printed on failure, as one list.
std::vector<std::string> Texts(const CaptionLine& line) {
  std::vector<std::string> texts;
  for (const CaptionWord& word : line.words) texts.push_back(word.text);
  return texts;
}

TEST(CaptionScriptTest, WordsAreGroupedIntoLines) {
  Transcript transcript;
  transcript.segments.push_back({0, 9, "", {Word(0.0, 0.2, "one"), Word(0.3, 0.5, "two"), Word(0.6, 0.8, "three"),
                                            Word(0.9, 1.1, "four"), Word(1.2, 1.4, "end."), Word(1.5, 1.7, "after"),
                                            Word(4.0, 4.2, "pause")}});
  transcript.segments.push_back({5, 6, "", {Word(5.0, 5.3, "next"), Word(5.4, 5.6, " ")}});
  // With at most three words to a line, "three" closes the first line although "four" follows 0.1
  // s later. "after" stands alone because 2.3 s pass before "pause".
  std::vector<CaptionLine> lines = LinesFromTranscript(transcript, 3);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(Texts(lines[0]), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(Texts(lines[1]), (std::vector<std::string>{"four", "end."})) << "a sentence ends a line";
  EXPECT_EQ(Texts(lines[2]), (std::vector<std::string>{"after"})) << "so does a long pause";
  EXPECT_EQ(Texts(lines[3]), (std::vector<std::string>{"pause"}));
  EXPECT_EQ(Texts(lines[4]), (std::vector<std::string>{"next"})) << "and a segment; blank words are left out";
  EXPECT_DOUBLE_EQ(lines[0].start, 0.0);
  EXPECT_DOUBLE_EQ(lines[0].end, 0.9) << "until the next line";
  EXPECT_DOUBLE_EQ(lines[2].end, 2.2) << "half a second after its last word";
  // 5.3 + 0.5: the blank word, which ends at 5.6, does not stretch the line to 6.1.
  EXPECT_DOUBLE_EQ(lines[4].end, 5.8);
}

TEST(CaptionScriptTest, ScriptOfTheFrameWithTextThatStaysText) {
  CaptionLine line;
  line.start = 1;
  line.end = 2;
  // An override block and a hard line break, as ASS would read them. The gap from 1.4 to 1.5 and
  // the tail from 1.9 to 2 each become an event of their own.
  line.words = {{"{\\b1}x", 1.0, 1.4}, {"a\\Nb", 1.5, 1.9}};
  CaptionOptions options;
  options.uppercase = true;
  CaptionScript script = RenderCaptionScript({line}, options, 1080, 1920);
  EXPECT_NE(script.text.find("PlayResX: 1080\nPlayResY: 1920\n"), std::string::npos) << script.text;
  EXPECT_EQ(script.size, 134) << "7% of a vertical frame";
  // Bottom-centred, above the bottom fifth: MarginV 22% of 1920.
  EXPECT_NE(script.text.find(",2,54,54,422,1\n"), std::string::npos) << script.text;
  // Searched with a capital B because uppercase is on; the lower-case form would be absent even if
  // the braces got through.
  EXPECT_EQ(script.text.find("{\\B1}"), std::string::npos) << "no override block from the words";
  // Full-width forms replace the ASCII brace and backslash. The literal is split before B1, which
  // the \xBC escape would otherwise swallow as hex digits.
  EXPECT_NE(script.text.find("\xEF\xBD\x9B\xEF\xBC\xBC" "B1\xEF\xBD\x9DX"), std::string::npos) << script.text;
  EXPECT_NE(script.text.find("A\xEF\xBC\xBCNB"), std::string::npos) << script.text;
  // Highlighted, nothing, highlighted, and the line's last moment.
  EXPECT_EQ(script.events, 4u);
  // ASS writes colours blue first, so 00FFFF is yellow.
  EXPECT_NE(script.text.find("Dialogue: 0,0:00:01.00,0:00:01.40,Caption,,0,0,0,,{\\c&H00FFFF&}"), std::string::npos)
      << script.text;
  // 5% of the 1080 height; the vertical frame's 7% would give 75.
  EXPECT_EQ(DefaultCaptionSize(1920, 1080), 54);
}

TEST(CaptionScriptTest, CapitalsAndColours) {
  // ß stays as it is instead of growing into SS, and characters without case pass through.
  const std::pair<const char*, const char*> capitals[] = {
      {"hello, world", "HELLO, WORLD"}, {"đường phố ơi", "ĐƯỜNG PHỐ ƠI"}, {"ça va où", "ÇA VA OÙ"},
      {"привет ёж", "ПРИВЕТ ЁЖ"},       {"λόγος", "ΛΌΓΟΣ"},               {"straße 東京", "STRAßE 東京"},
  };
  for (const auto& [text, upper] : capitals) EXPECT_EQ(UpperCaseText(text), upper);
  EXPECT_EQ(ParseCaptionColor("Yellow"), 0xFFFF00u);
  EXPECT_EQ(ParseCaptionColor("#12ab9F"), 0x12AB9Fu);
  for (const char* bad : {"", "#12345", "#1234567", "#12345g", "sunset", "0xFFFFFF"})
    EXPECT_EQ(ParseCaptionColor(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace rw
