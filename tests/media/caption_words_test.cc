#include "media/caption_words.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace rw {
namespace {

struct Want {
  std::string text;
  double start, end;
  bool estimated;
};

void ExpectWords(const Transcript& t, const std::vector<Want>& want) {
  std::vector<const TranscriptWord*> got = AllWords(t);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].text);
    EXPECT_EQ(got[i]->text, want[i].text);
    EXPECT_NEAR(got[i]->start, want[i].start, 1e-6);
    EXPECT_NEAR(got[i]->end, want[i].end, 1e-6);
    EXPECT_EQ(got[i]->estimated, want[i].estimated);
  }
}

// Automatic captions as the big platform writes them: each cue shows the
// line just said above the new one, with word tags only on the new one, and
// 10-ms cues that hold the text on screen between.
constexpr char kRolling[] =
    "WEBVTT\nKind: captions\nLanguage: en\n\n"
    "00:00:00.500 --> 00:00:02.330 align:start position:0%\n"
    " \n"
    "thank<00:00:00.810><c> you</c><00:00:01.300><c> all</c>\n\n"
    "00:00:02.330 --> 00:00:02.340 align:start position:0%\n"
    "thank you all\n \n\n"
    "00:00:02.340 --> 00:00:04.000 align:start position:0%\n"
    "thank you all\n"
    "for<00:00:02.900><c> coming&amp;</c><00:00:03.500><c> so far</c>\n\n"
    "00:00:04.000 --> 00:00:05.000 align:start position:0%\n"
    "for coming& so far\n"
    "bye\n";

TEST(CaptionWordsTest, RollingCaptionsGiveEachWordItsTimeOnce) {
  EXPECT_TRUE(CaptionsHaveWordTimes(kRolling));
  Transcript t = TranscriptFromCaptions(kRolling, "en");
  EXPECT_EQ(t.engine, "platform");
  EXPECT_EQ(t.source, "captions");
  EXPECT_EQ(t.language, "en");
  ASSERT_EQ(t.segments.size(), 3u);
  EXPECT_EQ(t.segments[1].text, "for coming& so far");
  // A tagged piece of two words shares its time by length; a new line
  // without tags (one word said alone) fills its cue.
  ExpectWords(t, {{"thank", 0.5, 0.81, false},
                  {"you", 0.81, 1.3, false},
                  {"all", 1.3, 2.33, false},
                  {"for", 2.34, 2.9, false},
                  {"coming&", 2.9, 3.5, false},
                  {"so", 3.5, 3.5 + 0.5 * 2 / 5, true},
                  {"far", 3.5 + 0.5 * 2 / 5, 4.0, true},
                  {"bye", 4.0, 5.0, true}});
  EXPECT_DOUBLE_EQ(t.duration, 5.0);
  // What the transcript reader makes of it is the same transcript.
  auto back = ParseTranscript(RenderTranscript(t), "c.words.json");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(CountWords(*back), 8u);
}

TEST(CaptionWordsTest, CaptionsWithoutWordTimesAreSpreadByLength) {
  constexpr char kSrt[] =
      "1\r\n00:00:01,000 --> 00:00:03,000\r\n<i>Hi</i> there,\r\nfriend\r\n\r\n"
      "2\r\n00:00:03,000 --> 00:00:04,000\r\n東京へ行きます\r\n\r\n"
      "3\r\n00:00:05,000 --> 00:00:06,000\r\n \r\n";
  EXPECT_FALSE(CaptionsHaveWordTimes(kSrt));
  Transcript t = TranscriptFromCaptions(kSrt, "");
  ASSERT_EQ(t.segments.size(), 2u);  // the lines of a cue are one caption; an empty cue none
  EXPECT_EQ(t.segments[0].text, "Hi there, friend");
  // 2, 6 and 6 letters over two seconds; a script without blanks is one word.
  ExpectWords(t, {{"Hi", 1.0, 1.0 + 2.0 * 2 / 14, true},
                  {"there,", 1.0 + 2.0 * 2 / 14, 1.0 + 2.0 * 8 / 14, true},
                  {"friend", 1.0 + 2.0 * 8 / 14, 3.0, true},
                  {"東京へ行きます", 3.0, 4.0, true}});
}

TEST(CaptionWordsTest, NothingToReadGivesNoSegments) {
  for (const char* text : {"", "WEBVTT\n\n", "not captions at all", "00:00:01.000 --> 00:00:00.500\nback\n"}) {
    SCOPED_TRACE(text);
    Transcript t = TranscriptFromCaptions(text, "en");
    EXPECT_TRUE(t.segments.empty());
    EXPECT_EQ(t.duration, 0);
  }
}

}  // namespace
}  // namespace rw
