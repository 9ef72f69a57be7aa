// Reading ebur128's summaries as ffmpeg 5.1 prints them when a stream ends
// (libavfilter/af_ebur128.c, uninit(): "Summary:", then the integrated
// loudness and its gate, the loudness range, the peak, each "%5.1f").
#include "media/loudness.h"

#include <cmath>

#include <gtest/gtest.h>

namespace rw {
namespace {

// Two meters of one graph; the second set up twice (ffmpeg printed an empty
// summary for the first set-up), and the ends printed out of order.
constexpr char kSummaries[] = R"([Parsed_ebur128_12 @ 0x5575ab485380] Summary:

  Integrated loudness:
    I:         -70.0 LUFS
    Threshold:   0.0 LUFS

  Loudness range:
    LRA:         0.0 LU
    Threshold:   0.0 LUFS
    LRA low:     0.0 LUFS
    LRA high:    0.0 LUFS

  True peak:
    Peak:       -inf dBFS
size=N/A time=00:00:05.50 bitrate=N/A speed= 180x
[Parsed_ebur128_12 @ 0x5575ab485380] Summary:

  Integrated loudness:
    I:         -31.5 LUFS
    Threshold: -41.5 LUFS

  Loudness range:
    LRA:         0.0 LU
    Threshold: -51.5 LUFS
    LRA low:   -31.6 LUFS
    LRA high:  -31.4 LUFS

  True peak:
    Peak:      -12.0 dBFS
[Parsed_ebur128_3 @ 0x5575ab4a0100] Summary:

  Integrated loudness:
    I:         -19.2 LUFS
    Threshold: -29.6 LUFS

  Loudness range:
    LRA:         6.1 LU
    Threshold: -39.7 LUFS
    LRA low:   -23.4 LUFS
    LRA high:  -17.3 LUFS

  True peak:
    Peak:       -2.0 dBFS
)";

TEST(LoudnessTest, SummariesComeInTheOrderOfTheirFilters) {
  std::vector<Loudness> figures = ParseLoudness(kSummaries);
  ASSERT_EQ(figures.size(), 2u);
  // ebur128 3 comes first in the graph, whatever order the ends print in.
  EXPECT_DOUBLE_EQ(figures[0].integrated, -19.2);
  EXPECT_DOUBLE_EQ(figures[0].threshold, -29.6) << "the integrated loudness's gate, not the range's";
  EXPECT_DOUBLE_EQ(figures[0].range, 6.1);
  EXPECT_DOUBLE_EQ(figures[0].true_peak, -2.0);
  EXPECT_DOUBLE_EQ(figures[1].integrated, -31.5) << "the last summary of a filter";
  EXPECT_DOUBLE_EQ(figures[1].true_peak, -12.0);
}

TEST(LoudnessTest, SilenceAndNoise) {
  std::vector<Loudness> silent = ParseLoudness(std::string(kSummaries).substr(0, 360));
  ASSERT_EQ(silent.size(), 1u);
  EXPECT_DOUBLE_EQ(silent[0].integrated, -70);
  EXPECT_TRUE(std::isinf(silent[0].true_peak) && silent[0].true_peak < 0);
  EXPECT_TRUE(ParseLoudness("").empty());
  EXPECT_TRUE(ParseLoudness("[Parsed_ebur128_0 @ 0x1] Summary:\n\n  Integrated loudness:\n    I: ").empty());
  EXPECT_TRUE(ParseLoudness("[Parsed_ebur128_0 @ 0x1] Invalid argument").empty());
}

}  // namespace
}  // namespace rw
