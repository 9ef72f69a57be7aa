// speed_change keeps sound and picture together: measured on a clip with a
// white frame and a beep at the start of every second.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/media_checks.h"
#include "support/media_corpus.h"
#include "support/test_support.h"
#include "tools/tools.h"

namespace rw {
namespace {

using testing::BeepOnsets;
using testing::CorpusFile;
using testing::DecodeErrors;
using testing::FrameValues;
using testing::ProbeDuration;
using testing::StreamTypes;
using testing::ToolFixture;

// Times of the white frames (black frames have an average luma of 16).
std::vector<double> FlashTimes(const std::string& path) {
  std::vector<double> times;
  for (const auto& [time, luma] : FrameValues(path, "v", "signalstats", "lavfi.signalstats.YAVG"))
    if (luma > 128) times.push_back(time);
  return times;
}

TEST(SpeedChangeSyncTest, FixtureIsInSync) {
  std::string input = CorpusFile("flash_beep.mp4");
  EXPECT_EQ(FlashTimes(input), (std::vector<double>{0, 1, 2, 3}));
  std::vector<double> beeps = BeepOnsets(input);
  ASSERT_EQ(beeps.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(beeps[i], i, 0.002);
}

TEST(SpeedChangeSyncTest, SoundStaysWithinOneFrameOfThePicture) {
  std::string input = CorpusFile("flash_beep.mp4");
  for (double speed : {2.0, 3.0}) {
    SCOPED_TRACE(speed);
    ToolFixture f;
    std::string output = f.CallOk(kSpeedChange, {{"input", input}, {"speed", speed}})["output"];
    EXPECT_EQ(StreamTypes(output), (std::vector<std::string>{"video", "audio"}));
    EXPECT_EQ(DecodeErrors(output), "");
    EXPECT_NEAR(ProbeDuration(output), 4 / speed, 0.1);

    // Every white frame survives, at its new time, and each beep comes
    // within one frame (30 fps) of its flash.
    std::vector<double> flashes = FlashTimes(output);
    std::vector<double> beeps = BeepOnsets(output);
    ASSERT_EQ(flashes.size(), 4u);
    ASSERT_EQ(beeps.size(), 4u);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_NEAR(flashes[i], i / speed, 0.5 / 30);
      EXPECT_LT(std::fabs(beeps[i] - flashes[i]), 1.0 / 30);
    }
  }
}

}  // namespace
}  // namespace rw
