/*
 * Measures the made WAV's loudness inside and between the words, then checks a rotated clip's
 * streams and display size.
 */
#include "support/speech.h"

#include <gtest/gtest.h>

#include "support/media_checks.h"
#include "support/test_support.h"

namespace rw::testing {
namespace {

// The fixture's own promise: sound exactly where it says the words are.
TEST(SpeechFixtureTest, WordsSoundWhereTheySay) {
  TempDir dir;
  // The first pause is unused; 0.1, 0.6 and 0.3 s come before "you", "um" and "all".
  Speech speech = MakeSpeech(dir.File("s.wav"), {"thank", "you", "um", "all"}, {0, 0.1, 0.6, 0.3});
  ASSERT_EQ(speech.words.size(), 4u);
  EXPECT_NEAR(ProbeDuration(speech.wav), speech.duration, 0.01);
  EXPECT_NEAR(speech.words[0].start, 0.5, 1e-9);
  for (size_t i = 0; i < speech.words.size(); ++i) {
    const SpokenWord& w = speech.words[i];
    SCOPED_TRACE(w.text);
    EXPECT_GT(w.end - w.start, 0.08);
    EXPECT_GT(MeanVolume(speech.wav, w.start, w.end), -40);
    if (i > 0) {
      // 10 ms is left out at both ends; even the 0.1 s pause keeps 0.08 s to measure.
      EXPECT_LT(MeanVolume(speech.wav, speech.words[i - 1].end + 0.01, w.start - 0.01), -80);
    }
  }
  MakeSpeechClip(dir.File("portrait.mp4"), speech, 180, 320, 90);
  EXPECT_EQ(StreamTypes(dir.File("portrait.mp4")), (std::vector<std::string>{"video", "audio"}));
  // Stored as 180x320, the picture shows as 320x180 after the quarter turn.
  EXPECT_EQ(DisplaySize(dir.File("portrait.mp4")), std::make_pair(320, 180));
}

}  // namespace
}  // namespace rw::testing
