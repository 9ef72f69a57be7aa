// Reading loudnorm's measurements as ffmpeg 5.1 prints them at the end of a
// run with print_format=json: a "[Parsed_loudnorm_<n> @ 0x...]" line, then
// a JSON object of strings (libavfilter/af_loudnorm.c, uninit()).
#include "media/loudness.h"

#include <cmath>

#include <gtest/gtest.h>

namespace rw {
namespace {

constexpr char kTwoMeasurements[] = R"([Parsed_loudnorm_12 @ 0x55d0c8a0e4c0] 
{
	"input_i" : "-31.52",
	"input_tp" : "-12.01",
	"input_lra" : "0.00",
	"input_thresh" : "-41.52",
	"output_i" : "-24.11",
	"output_tp" : "-4.60",
	"output_lra" : "0.00",
	"output_thresh" : "-34.11",
	"normalization_type" : "dynamic",
	"target_offset" : "0.11"
}
size=N/A time=00:00:05.50 bitrate=N/A speed= 180x
[Parsed_loudnorm_3 @ 0x55d0c8a0b100] 
{
	"input_i" : "-19.20",
	"input_tp" : "-2.03",
	"input_lra" : "6.10",
	"input_thresh" : "-29.60",
	"output_i" : "-24.00",
	"output_tp" : "-6.80",
	"output_lra" : "5.20",
	"output_thresh" : "-34.40",
	"normalization_type" : "dynamic",
	"target_offset" : "-0.02"
}
)";

TEST(LoudnessTest, MeasurementsComeInTheOrderOfTheirFilters) {
  std::vector<Loudness> figures = ParseLoudnorm(kTwoMeasurements);
  ASSERT_EQ(figures.size(), 2u);
  // loudnorm 3 comes first in the graph, whatever order the ends print in.
  EXPECT_DOUBLE_EQ(figures[0].integrated, -19.2);
  EXPECT_DOUBLE_EQ(figures[0].true_peak, -2.03);
  EXPECT_DOUBLE_EQ(figures[0].range, 6.1);
  EXPECT_DOUBLE_EQ(figures[0].threshold, -29.6);
  EXPECT_DOUBLE_EQ(figures[0].offset, -0.02);
  EXPECT_DOUBLE_EQ(figures[1].integrated, -31.52);
}

TEST(LoudnessTest, SilenceAndNoise) {
  std::vector<Loudness> silent = ParseLoudnorm(
      "[Parsed_loudnorm_0 @ 0x1] \n{\n\t\"input_i\" : \"-inf\",\n\t\"input_tp\" : \"-inf\",\n\t\"input_lra\" : "
      "\"0.00\",\n\t\"input_thresh\" : \"-70.00\",\n\t\"target_offset\" : \"inf\"\n}\n");
  ASSERT_EQ(silent.size(), 1u);
  EXPECT_TRUE(std::isinf(silent[0].integrated) && silent[0].integrated < 0);
  EXPECT_TRUE(ParseLoudnorm("").empty());
  EXPECT_TRUE(ParseLoudnorm("[Parsed_loudnorm_0 @ 0x1] cut short {\n\t\"input_i\" : ").empty());
  EXPECT_TRUE(ParseLoudnorm("[Parsed_loudnorm_0 @ 0x1] Invalid argument").empty());
}

}  // namespace
}  // namespace rw
