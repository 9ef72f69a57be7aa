/*
 * Feeds literal JSON to ParseTranscript and compares the segments, words and error messages it
 * returns with fixed expectations. Valid input goes through Parsed, which unwraps the result,
 * while the refusal tests call the parser directly because they need its error. Rendering is
 * checked by a round trip through the parser, and phrase search runs on the flat word list that
 * AllWords makes of a parsed transcript. The last tests take plain values and cover how words join
 * into text and where transcripts are looked for.
 */
#include "media/transcript.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/paths.h"

namespace rw {
namespace {

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed parse
// the test goes on with an empty transcript, so callers should assert the sizes before they index.
Transcript Parsed(const std::string& text) {
  auto t = ParseTranscript(text, "t.words.json");
  EXPECT_TRUE(t) << (t ? "" : t.error());
  return t ? *t : Transcript{};
}

TEST(TranscriptTest, RendersAndReadsBack) {
  Transcript t;
  t.language = "en";
  t.engine = "cpp";
  t.source = "speech";
  t.duration = 12.4804;
  // The first word's end has four decimals on purpose, to show the rounding below. The other two
  // words cover a missing probability and an estimated time.
  t.segments.push_back({0.5, 2.1, "Thank you, all.", {{0.5, 0.8124, "Thank", 0.93, false},
                                                     {0.9, 1.2, "you,", std::nullopt, false},
                                                     {1.3, 2.1, "all.", std::nullopt, true}}});
  std::string text = RenderTranscript(t);
  // Times are rounded to three decimals and lose their trailing zeros: 12.4804 becomes 12.480,
  // written as 12.48.
  EXPECT_NE(text.find("\"duration\": 12.48,"), std::string::npos) << text;
  EXPECT_NE(text.find("{\"start\": 0.5, \"end\": 0.812, \"text\": \"Thank\", \"probability\": 0.93}"),
            std::string::npos)
      << text;
  // Optional fields are left out, not written as null or false: here "estimated" follows the text
  // directly, and the first word above closes right after its probability.
  EXPECT_NE(text.find("\"text\": \"all.\", \"estimated\": true}"), std::string::npos) << text;
  Transcript back = Parsed(text);
  EXPECT_EQ(back.language, "en");
  EXPECT_EQ(back.engine, "cpp");
  ASSERT_EQ(CountWords(back), 3u);
  EXPECT_DOUBLE_EQ(back.segments[0].words[0].end, 0.812);
  EXPECT_TRUE(back.segments[0].words[2].estimated);
  EXPECT_FALSE(back.segments[0].words[1].probability);
  // Rounding happens once. The values read back already fit three decimals, so a second rendering
  // gives the same bytes.
  EXPECT_EQ(RenderTranscript(back), text);
}

TEST(TranscriptTest, PutsWordsInOrderAndCutsOverlaps) {
  // The second segment has no times and its words are reversed. It takes 1 to 2.5 from its words,
  // so it sorts before the one starting at 3. The NUL inside "bee" and the blanks around "a" are
  // dropped.
  Transcript t = Parsed(R"({"segments": [
      {"start": 3, "end": 4, "words": [{"start": 3, "end": 4, "text": "later"}]},
      {"words": [{"start": 1.5, "end": 2.5, "text": "b\u0000ee"}, {"start": 1, "end": 1.8, "text": " a "}]}]})");
  ASSERT_EQ(t.segments.size(), 2u);
  EXPECT_EQ(t.segments[0].text, "a bee");
  EXPECT_DOUBLE_EQ(t.segments[0].start, 1);
  EXPECT_DOUBLE_EQ(t.segments[0].end, 2.5);
  EXPECT_DOUBLE_EQ(t.segments[0].words[0].end, 1.5);  // cut where the next begins
  EXPECT_EQ(t.segments[0].words[1].text, "bee");
}

TEST(TranscriptTest, RefusesWhatIsNotATranscript) {
  // Messages count segments and words from 1, so the bad word after a good one is word 2. A number
  // held in a string, as "1" here, is refused and not converted.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"not json", "t.words.json is not a transcript: it is not JSON"},
      {R"({"text": "hi"})", "t.words.json is not a transcript (.words.json): it has no \"segments\" list"},
      {R"({"segments": [{"words": [{"start": 1, "end": 2, "text": "ok"}, {"start": 3, "end": 2, "text": "bad"}]}]})",
       "t.words.json, segment 1, word 2 (\"bad\"): it ends before it starts"},
      {R"({"segments": [{"words": [{"start": -1, "end": 2, "text": "neg"}]}]})",
       "t.words.json, segment 1, word 1 (\"neg\"): its \"start\" is negative"},
      {R"({"segments": [{"words": [{"start": "1", "end": 2, "text": "str"}]}]})",
       "t.words.json, segment 1, word 1 (\"str\"): its \"start\" is not a number"},
      {R"({"segments": [{"words": [{"end": 2, "text": "half"}]}]})",
       "t.words.json, segment 1, word 1 (\"half\"): it has no \"start\" and \"end\""},
      {R"({"segments": [{"text": "no times"}]})", "t.words.json, segment 1: it has no \"start\""},
  };
  for (const Case& c : cases) {
    auto t = ParseTranscript(c.text, "t.words.json");
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error(), c.message);
  }
}

TEST(TranscriptTest, RefusesTooManyWords) {
  std::string text = R"({"segments": [{"start": 0, "words": [)";
  // The <= writes one word more than the limit, 150001 for a limit of 150000.
  for (size_t i = 0; i <= kMaxTranscriptWords; ++i) text += R"({"start": 0, "end": 0, "text": "w"},)";
  // Turns the last comma into the bracket that closes the word list, so the text is valid JSON and
  // only the count can be refused.
  text.back() = ']';
  text += "}]}";
  auto t = ParseTranscript(text, "big.words.json");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "big.words.json holds more than 150000 words: too many for one transcript");
}

TEST(TranscriptTest, FindsPhrasesWordByWord) {
  // The raw string needs its own delimiter, j, because the word "(um)" contains the two characters
  // that would end a plain one.
  Transcript t = Parsed(R"j({"segments": [
      {"start": 0, "words": [{"start": 0, "end": 1, "text": "Well,"}, {"start": 1, "end": 2, "text": "thank"}]},
      {"start": 2, "words": [{"start": 2, "end": 3, "text": "You!"}, {"start": 3, "end": 4, "text": "-"},
                             {"start": 4, "end": 5, "text": "a.b*"}, {"start": 5, "end": 6, "text": "(um)"}]},
      {"start": 6, "words": [{"start": 6, "end": 6.2, "text": "ありが"}, {"start": 6.2, "end": 6.5, "text": "とう"}]}]})j");
  // Spans hold the first and last index into this flat list, both included. "thank" is 1 and
  // "You!" is 2, hence {1, 2}.
  std::vector<const TranscriptWord*> words = AllWords(t);
  using Spans = std::vector<std::pair<size_t, size_t>>;
  EXPECT_EQ(FindPhrase(words, "Thank you"), (Spans{{1, 2}}));    // across two segments
  EXPECT_EQ(FindPhrase(words, "you a.b*"), (Spans{{2, 4}}));     // punctuation-only words skipped, literal match
  EXPECT_EQ(FindPhrase(words, "a.c"), Spans{});
  EXPECT_EQ(FindPhrase(words, "UM"), (Spans{{5, 5}}));
  EXPECT_EQ(FindPhrase(words, "ありがとう"), (Spans{{6, 7}}));  // tokens of a script without blanks
  // A phrase of blanks has no words to look for and finds nothing, instead of matching at each
  // position.
  EXPECT_EQ(FindPhrase(words, "  "), Spans{});
  EXPECT_EQ(NormalizeWord("¿Qué?"), "qué");
  // Only punctuation at a word's edges is stripped, so the apostrophe inside stays.
  EXPECT_EQ(NormalizeWord("Don't"), "don't");
}

// A segment's text from its words: blanks where the script has them, none
// between the tokens of a script written without them, whichever engine
// made the words.
TEST(TranscriptTest, WordsTextPartsWordsAsTheirScriptDoes) {
  struct Case {
    std::vector<std::string> words;
    const char* text;
  };
  // Korean keeps its blanks, unlike the Japanese and Thai rows, so a rule of "not Latin, no blank"
  // would fail here.
  const Case cases[] = {
      {{"Hello,", "world"}, "Hello, world"},
      {{"こんにちは", "世界", "。"}, "こんにちは世界。"},
      {{"ครับ", "ผม"}, "ครับผม"},
      {{"안녕", "하세요"}, "안녕 하세요"},
      {{"Xin", "chào"}, "Xin chào"},
  };
  for (const Case& c : cases) {
    std::vector<TranscriptWord> words;
    for (const std::string& text : c.words) words.push_back({0, 0, text, std::nullopt, false});
    EXPECT_EQ(WordsText(words), c.text);
  }
}

TEST(TranscriptTest, DefaultPathIsBesideTheOutputs) {
  // In the system's own separators.
  EXPECT_EQ(DefaultTranscriptPath("/out", "/media/talk.take1.mp4"), JoinPath("/out", "talk.take1.words.json"));
  // A name without a dot is kept whole. In the case above only the last extension goes, so
  // "talk.take1" survives.
  EXPECT_EQ(DefaultTranscriptPath("/out", "noext"), JoinPath("/out", "noext.words.json"));
  // The order is part of the result: beside the media first, then the output directory.
  EXPECT_EQ(TranscriptPlaces("/out", "/media/talk.mp4"),
            (std::vector<std::string>{JoinPath("/media", "talk.words.json"), JoinPath("/out", "talk.words.json")}));
}

}  // namespace
}  // namespace rw
