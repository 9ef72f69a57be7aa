// crossfade_clips with real ffmpeg: lengths, sizes, where
// the transition falls and that sound keeps to the picture across it, and
// bad arguments refused before anything runs.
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

using testing::CorpusFile;
using testing::DecodeErrors;
using testing::DisplaySize;
using testing::FlashTimes;
using testing::FramePixels;
using testing::MeanLevel;
using testing::MeanVolume;
using testing::Probe;
using testing::RunCommand;
using testing::SoundOnsets;
using testing::ToolFixture;

// The duration ffprobe gives the first stream of `type` ("video", "audio").
double StreamSeconds(const Json& probe, const std::string& type) {
  for (const Json& s : probe.value("streams", Json::array()))
    if (s.value("codec_type", "") == type) return std::stod(s.value("duration", "-1"));
  return -1;
}

const Json* FirstStream(const Json& probe, const std::string& type) {
  for (const Json& s : probe["streams"])
    if (s.value("codec_type", "") == type) return &s;
  return nullptr;
}

// A plain clip of one colour, with a tone (at `volume`) or without sound.
std::string ColourClip(const std::string& dir, const std::string& colour, bool sound, double seconds = 2,
                       const std::string& size = "160x120", int frequency = 440, double volume = 1) {
  std::string path = dir + "/" + colour + ".mp4";
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "color=c=" + colour + ":size=" + size + ":rate=25:duration=" +
                                       std::to_string(seconds)};
  if (sound)
    argv.insert(argv.end(), {"-f", "lavfi", "-i",
                             "sine=frequency=" + std::to_string(frequency) + ":sample_rate=48000:duration=" +
                                 std::to_string(seconds) + ",volume=" + std::to_string(volume)});
  argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  if (sound) argv.insert(argv.end(), {"-c:a", "aac"});
  argv.push_back(path);
  EXPECT_EQ(RunCommand(argv), 0) << path;
  return path;
}

// ---------------------------------------------------------------------------
// crossfade_clips

struct CrossfadeRow {
  std::vector<const char*> clips;  // corpus files
  Json args;                       // besides inputs
  double seconds;                  // the output's length
  int width, height;               // as shown
  double fps;                      // the first clip's
  int sample_rate;                 // 0: no sound
  const char* ext;
};

class CrossfadeTest : public ::testing::TestWithParam<CrossfadeRow> {};

// Clips that differ in size, frame rate, rotation and sound join into one
// file of the first clip's format, as long as the clips less the overlaps.
TEST_P(CrossfadeTest, JoinsInTheFirstClipsFormat) {
  const CrossfadeRow& row = GetParam();
  ToolFixture f;
  Json inputs = Json::array();
  for (const char* clip : row.clips) inputs.push_back(CorpusFile(clip));
  Json args = row.args;
  args["inputs"] = inputs;
  Json r = f.CallOk(kCrossfadeClips, args);
  std::string out = r["output"];
  std::string base = row.clips[0];
  base = base.substr(0, base.rfind('.'));
  EXPECT_TRUE(out.ends_with("/" + base + "_crossfaded" + row.ext)) << out;
  EXPECT_NEAR(r["duration"].get<double>(), row.seconds, 0.001) << r;
  EXPECT_EQ(DecodeErrors(out), "");
  Json probe = Probe(out);
  EXPECT_NEAR(StreamSeconds(probe, "video"), row.seconds, 1.0 / row.fps + 0.002) << out;
  EXPECT_EQ(DisplaySize(probe), std::make_pair(row.width, row.height));
  const Json* picture = FirstStream(probe, "video");
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ((*picture)["pix_fmt"], "yuv420p");
  const Json* sound = FirstStream(probe, "audio");
  if (row.sample_rate == 0) {
    EXPECT_EQ(sound, nullptr) << out;
  } else {
    ASSERT_NE(sound, nullptr) << out;
    EXPECT_EQ((*sound)["sample_rate"], std::to_string(row.sample_rate));
    EXPECT_NEAR(StreamSeconds(probe, "audio"), row.seconds, 0.05) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, CrossfadeTest,
    ::testing::Values(
        // 320x240 30 fps; a 640x400 clip without sound; 25 fps mono 44.1 kHz.
        CrossfadeRow{{"flash_beep.mp4", "screen.mp4", "mono44.mp4"},
                     {{"transition", "wipeleft"}, {"duration", 1}},
                     9, 320, 240, 30, 48000, ".mp4"},
        // Shown upright 240x320: the landscape clip is fitted inside.
        CrossfadeRow{{"rotated_marker.mp4", "mono44.mp4"}, Json::object(), 4.5, 240, 320, 25, 48000, ".mp4"},
        // Sound only from the second clip, in its rate.
        CrossfadeRow{{"screen.mp4", "mono44.mp4"}, {{"transition", "slideup"}, {"duration", 0.4}}, 6.6, 640, 400,
                     15, 44100, ".mp4"},
        // WebM: VP9 and Opus at 48 kHz.
        CrossfadeRow{{"vp9.webm", "h264_gop2.mp4"}, {{"transition", "circleopen"}}, 8.5, 320, 180, 25, 48000,
                     ".webm"},
        // No sound anywhere: none in the output.
        CrossfadeRow{{"screen.mp4", "screen.mp4"}, {{"transition", "dissolve"}, {"duration", 2}}, 6, 640, 400, 15, 0,
                     ".mp4"}),
    [](const ::testing::TestParamInfo<CrossfadeRow>& info) { return std::to_string(info.index); });

// A fade from a black clip with a tone into a white clip without sound: the
// picture is black before the transition, half-way through its middle and
// white after it, and the tone fades out over the same second.
TEST(CrossfadeClipsTest, TransitionFallsWhereTheClipsOverlap) {
  ToolFixture f;
  std::string black = ColourClip(f.dir.path(), "black", true);
  std::string white = ColourClip(f.dir.path(), "white", false);
  Json r = f.CallOk(kCrossfadeClips, {{"inputs", {black, white}}, {"duration", 1}, {"output", "fade.mp4"}});
  std::string out = r["output"];
  EXPECT_EQ(r["transition"], "fade");
  EXPECT_DOUBLE_EQ(r["duration"].get<double>(), 3);
  struct Moment {
    double at;
    double low, high;  // mean luma
  } moments[] = {{0.8, 0, 30}, {1.5, 100, 160}, {2.2, 220, 255}};
  for (const Moment& m : moments) {
    double luma = MeanLevel(FramePixels(out, m.at, "", 16, 12));
    EXPECT_GE(luma, m.low) << m.at;
    EXPECT_LE(luma, m.high) << m.at;
  }
  double before = MeanVolume(out, 0.2, 0.8), during = MeanVolume(out, 1.4, 1.6), after = MeanVolume(out, 2.2, 2.8);
  EXPECT_GT(before, -30);
  EXPECT_LT(during, before - 3);
  EXPECT_GT(during, after + 10);
  EXPECT_LT(after, -80);
}

// Flash and beep every second: after each join every flash still comes
// with its beep, within a frame.
TEST(CrossfadeClipsTest, SoundKeepsToThePictureAcrossJoins) {
  ToolFixture f;
  std::string clip = CorpusFile("flash_beep.mp4");  // 4 s at 30 fps
  Json r = f.CallOk(kCrossfadeClips, {{"inputs", {clip, clip, clip}}, {"duration", 0.5}, {"output", "sync.mp4"}});
  std::string out = r["output"];
  EXPECT_DOUBLE_EQ(r["duration"].get<double>(), 11);
  std::vector<double> flashes = FlashTimes(out), beeps = SoundOnsets(out);
  // The second clip's flashes at 4.5, 5.5, 6.5; the third's at 8, 9, 10.
  std::vector<double> expected = {1, 2, 3, 4.5, 5.5, 6.5, 8, 9, 10};
  std::vector<double> seen;
  for (double t : flashes)
    if (t > 0.5) seen.push_back(t);
  ASSERT_EQ(seen.size(), expected.size()) << ::testing::PrintToString(flashes);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(seen[i], expected[i], 0.002) << i;
    double nearest = 1e9;
    for (double b : beeps)
      if (std::abs(b - seen[i]) < std::abs(nearest - seen[i])) nearest = b;
    EXPECT_NEAR(nearest, seen[i], 1.0 / 30) << "flash at " << seen[i];
  }
}

TEST(CrossfadeClipsTest, RefusesBeforeRunningAnything) {
  ToolFixture f;
  std::string clip = CorpusFile("mono44.mp4");  // 3 s
  std::string other = CorpusFile("flash_beep.mp4");
  struct Case {
    Json args;
    const char* code;
    const char* says;
  } cases[] = {
      {Json::object(), "INVALID_INPUT", "inputs must be an array of at least 2"},
      {{{"inputs", Json::array({clip})}}, "INVALID_INPUT", "inputs must be an array of at least 2"},
      {{{"inputs", clip}}, "INVALID_INPUT", "inputs must be an array"},
      {{{"inputs", {clip, 7}}}, "INVALID_INPUT", "inputs[1]"},
      {{{"inputs", {clip, other}}, {"transition", "spin"}}, "INVALID_INPUT", "dissolve"},
      {{{"inputs", {clip, other}}, {"transition", "fade,scale=2:2"}}, "INVALID_INPUT", "unknown transition"},
      {{{"inputs", {clip, other}}, {"transition", 3}}, "INVALID_INPUT", "transition"},
      {{{"inputs", {clip, other}}, {"duration", 0}}, "INVALID_INPUT", "duration"},
      {{{"inputs", {clip, other}}, {"duration", -1}}, "INVALID_INPUT", "duration"},
      {{{"inputs", {clip, other}}, {"duration", "1s"}}, "INVALID_INPUT", "duration must be a number"},
      {{{"inputs", {clip, other}}, {"duration", 3}}, "INVALID_INPUT", "mono44.mp4 lasts 3"},
      {{{"inputs", {clip, CorpusFile("mono44.mp3")}}}, "INVALID_INPUT", "mono44.mp3 has no video stream"},
      {{{"inputs", {clip, f.dir.File("missing.mp4")}}}, "FILE_NOT_FOUND", "missing.mp4"},
      {{{"inputs", {clip, other}}, {"output", other}}, "INVALID_INPUT", "overwrite"},
  };
  for (const Case& c : cases) {
    Json e = f.CallError(kCrossfadeClips, c.args);
    EXPECT_EQ(e["code"], c.code) << c.args;
    EXPECT_NE(e["message"].get<std::string>().find(c.says), std::string::npos) << e;
  }
  EXPECT_TRUE(testing::ListTree(f.config.OutputDir).empty());
}

}  // namespace
}  // namespace rw
