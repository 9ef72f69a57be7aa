// Frame-exact cuts: trim_video, cut_and_keep and split_video with precise
// set start on the first frame at or after each start, hold every frame
// before each end, and cut the sound at the same instants. Real ffmpeg on
// corpus files with B-frames and keyframes far from the cut points.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/timestamps.h"
#include "support/media_checks.h"
#include "support/media_corpus.h"
#include "support/test_support.h"
#include "tools/tools.h"

namespace rw {
namespace {

using testing::CorpusFile;
using testing::DecodeErrors;
using testing::DecodeFrames;
using testing::FlashTimes;
using testing::FramePixels;
using testing::MeanAbsDiff;
using testing::SoundOnsets;
using testing::ToolFixture;

// The presentation times of the picture's frames, counted from the file's
// start as cuts count them, in order (read from the packets).
std::vector<double> FrameTimes(const std::string& path) {
  std::string out;
  testing::RunCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                       "packet=pts_time:format=start_time", "-of", "json", path},
                      &out);
  Json probe = Json::parse(out);
  double origin = std::stod(probe["format"].value("start_time", "0"));
  std::vector<double> times;
  for (const Json& packet : probe["packets"]) times.push_back(std::stod(packet["pts_time"].get<std::string>()) - origin);
  std::sort(times.begin(), times.end());
  return times;
}

// True when the first frame of `cut` shows the source's frame at `at`
// (and not its neighbours).
void ExpectFirstFrameIs(const std::string& cut, const std::string& source, double at, double frame) {
  std::string first = FramePixels(cut, 0, "", 64, 48);
  ASSERT_FALSE(first.empty()) << cut;
  // Frames are looked up half a frame ahead of their times, which a
  // rounded time would otherwise put on either side.
  std::string previous = FramePixels(source, at - frame * 1.5, "", 64, 48);
  std::string next = FramePixels(source, at + frame / 2, "", 64, 48);
  if (MeanAbsDiff(previous, next) < 1) return;  // a still picture: every frame would do
  double same = MeanAbsDiff(first, FramePixels(source, at - frame / 2, "", 64, 48));
  double before = MeanAbsDiff(first, previous);
  double after = MeanAbsDiff(first, next);
  EXPECT_LT(same, before) << cut << " starts before the frame at " << at;
  EXPECT_LT(same, after) << cut << " starts after the frame at " << at;
}

struct TrimRow {
  const char* file;
  double fps;  // 0: no picture
  const char* start;
  const char* end;
};

class PreciseTrimTest : public ::testing::TestWithParam<TrimRow> {};

TEST_P(PreciseTrimTest, StartsOnTheFrameAndHoldsEveryFrameBeforeTheEnd) {
  const TrimRow& row = GetParam();
  ToolFixture f;
  std::string input = CorpusFile(row.file);
  Json r = f.CallOk(kTrimVideo, {{"input", input}, {"start", row.start}, {"end", row.end}, {"precise", true}});
  std::string out = r["output"];
  EXPECT_EQ(DecodeErrors(out), "");
  double from = *TimestampToSeconds(row.start), to = *TimestampToSeconds(row.end);
  testing::Decoded decoded = DecodeFrames(out);
  if (row.fps > 0) {
    ASSERT_TRUE(decoded.spans.count("video")) << out;
    const testing::Span& video = decoded.spans["video"];
    // Matroska starts the picture after the sound encoder's priming.
    EXPECT_NEAR(video.first, 0, 1 / row.fps);
    std::vector<double> times = FrameTimes(input);
    auto first = std::lower_bound(times.begin(), times.end(), from - 1e-6);
    auto end = std::lower_bound(times.begin(), times.end(), to - 1e-6);
    ASSERT_NE(first, times.end());
    EXPECT_EQ(video.frames, end - first) << row.start << "-" << row.end;
    ExpectFirstFrameIs(out, input, *first, 1 / row.fps);
    // The sound covers the same time as the picture, to a frame.
    ASSERT_TRUE(decoded.spans.count("audio")) << out;
    EXPECT_NEAR(decoded.spans["audio"].end - decoded.spans["audio"].first, video.end - video.first, 1 / row.fps);
  } else {
    ASSERT_TRUE(decoded.spans.count("audio")) << out;
    EXPECT_NEAR(decoded.spans["audio"].end - decoded.spans["audio"].first, to - from, 0.03);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, PreciseTrimTest,
    ::testing::Values(TrimRow{"h264_gop2.mp4", 30, "1.23", "00:00:03.456"},  // between keyframes, B-frames
                      TrimRow{"h264_gop2.mp4", 30, "0:02.5", "4"},             // an end on a frame's time
                      TrimRow{"vp9.webm", 25, "00:00:00.930", "2.07"},
                      TrimRow{"subs.mkv", 25, "1.1", "3.3"},
                      TrimRow{"mono44.mp3", 0, "0.75", "2.25"}),
    [](const ::testing::TestParamInfo<TrimRow>& info) { return std::to_string(info.index); });

// Ranges cut out of a clip with a flash and a beep at the start of every
// second, keyframes a second apart: a lossless cut would start each range
// on the keyframe before it; the precise one keeps exactly the ranges, and
// each flash still sounds with its beep.
TEST(PreciseCutTest, KeptRangesAreExactAndInSync) {
  ToolFixture f;
  std::string input = CorpusFile("flash_beep.mp4");
  Json keep = Json::array({Json{{"start", "0.5"}, {"end", "1.5"}}, Json{{"start", "00:00:02.500"}, {"end", "3.5"}}});
  Json r = f.CallOk(kCutAndKeep, {{"input", input}, {"keep", keep}, {"precise", true}});
  std::string out = r["output"];
  EXPECT_EQ(DecodeErrors(out), "");
  testing::Decoded decoded = DecodeFrames(out);
  EXPECT_EQ(decoded.spans["video"].frames, 60);
  EXPECT_NEAR(decoded.spans["audio"].end, 2.0, 0.05);
  // The flashes of seconds 1 and 3 land at 0.5 and 1.5, each with its beep.
  std::vector<double> flashes = FlashTimes(out), beeps = SoundOnsets(out);
  ASSERT_EQ(flashes.size(), 2u) << out;
  ASSERT_EQ(beeps.size(), 2u) << out;
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(flashes[i], 0.5 + i, 1.0 / 30);
    EXPECT_NEAR(beeps[i], flashes[i], 1.0 / 30);
  }
}

// A split point between keyframes gives an empty first part when copied;
// the refusal says how to split there, and precise does.
TEST(PreciseSplitTest, SplitsBetweenKeyframes) {
  ToolFixture f;
  std::string input = CorpusFile("h264_gop2.mp4");  // 6 s at 30 fps, keyframes every 2 s
  Json refused = f.CallError(kSplitVideo, {{"input", input}, {"at", {"1.5"}}});
  EXPECT_EQ(refused["code"], "INVALID_TIMESTAMP");
  EXPECT_NE(refused["message"].get<std::string>().find("precise"), std::string::npos) << refused;

  Json r = f.CallOk(kSplitVideo, {{"input", input}, {"at", {"1.5", "00:00:04.010"}}, {"precise", true}});
  ASSERT_EQ(r["outputs"].size(), 3u);
  const int want[] = {45, 76, 59};  // [0, 1.5), [1.5, 4.033), [4.033, 6)
  int total = 0;
  for (size_t k = 0; k < 3; ++k) {
    std::string part = r["outputs"][k];
    EXPECT_EQ(DecodeErrors(part), "");
    int frames = DecodeFrames(part).spans["video"].frames;
    EXPECT_EQ(frames, want[k]) << part;
    total += frames;
  }
  EXPECT_EQ(total, 180);
  ExpectFirstFrameIs(r["outputs"][1], input, 1.5, 1.0 / 30);
  ExpectFirstFrameIs(r["outputs"][2], input, 121.0 / 30, 1.0 / 30);

  // Two points on one frame leave nothing between them.
  Json same = f.CallError(kSplitVideo, {{"input", input}, {"at", {"1.49", "1.495"}}, {"precise", true}});
  EXPECT_EQ(same["code"], "INVALID_TIMESTAMP");
}

}  // namespace
}  // namespace rw
