// crossfade_clips and overlay_video with real ffmpeg: lengths, sizes, where
// the transition falls and that sound keeps to the picture across it, and
// bad arguments refused before anything runs.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings.h"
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

// The mean red, green and blue of a w x h box at (x, y) of the frame shown
// at `seconds`.
struct Colour {
  double r = -1, g = -1, b = -1;
};
Colour BoxColour(const std::string& path, double seconds, int x, int y, int w = 16, int h = 16) {
  std::string pixels = FramePixels(path, seconds, Format("crop=%d:%d:%d:%d", w, h, x, y), 4, 4, "rgb24");
  if (pixels.empty()) return {};
  return {MeanLevel(pixels, 0, 3), MeanLevel(pixels, 1, 3), MeanLevel(pixels, 2, 3)};
}
bool Red(const Colour& c) { return c.r > 200 && c.g < 60 && c.b < 60; }
bool Blue(const Colour& c) { return c.b > 200 && c.r < 60 && c.g < 60; }
bool Grey(const Colour& c) { return std::abs(c.r - 128) < 20 && std::abs(c.g - 128) < 20 && std::abs(c.b - 128) < 20; }
std::string Show(const Colour& c) { return Format("rgb(%.0f, %.0f, %.0f)", c.r, c.g, c.b); }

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
  // The clips' lengths as ffprobe gives them (a WebM's includes its sound).
  EXPECT_NEAR(r["duration"].get<double>(), row.seconds, 1.0 / row.fps) << r;
  EXPECT_EQ(DecodeErrors(out), "");
  Json probe = Probe(out);
  testing::Decoded decoded = testing::DecodeFrames(out);
  EXPECT_NEAR(decoded.spans["video"].end, row.seconds, 1.0 / row.fps + 0.002) << out;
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
    EXPECT_NEAR(decoded.spans["audio"].end, row.seconds, 0.05) << out;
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

// ---------------------------------------------------------------------------
// overlay_video

// A red square (64x64) at a quarter of a grey 320x240 picture: 80x80, placed
// with the default 20-pixel margin. Each row: where it must be red and where
// it must stay grey.
TEST(OverlayVideoTest, PlacesTheOverlayWhereAsked) {
  ToolFixture f;
  std::string main = ColourClip(f.dir.path(), "gray", true, 1, "320x240");
  std::string logo = testing::MakeLogo(f.dir.path());
  struct Case {
    const char* position;
    int red_x, red_y;    // inside the overlay's box
    int grey_x, grey_y;  // where it must not be
  } cases[] = {
      {"bottom_right", 250, 170, 30, 30}, {"bottom_left", 30, 170, 250, 170}, {"top_right", 250, 30, 250, 170},
      {"top_left", 30, 30, 250, 30},      {"center", 150, 110, 30, 30},
  };
  for (const Case& c : cases) {
    Json r = f.CallOk(kOverlayVideo, {{"input", main},
                                      {"overlay", logo},
                                      {"position", c.position},
                                      {"size", 0.25},
                                      {"output", std::string(c.position) + ".mp4"}});
    std::string out = r["output"];
    EXPECT_EQ(r["position"], c.position);
    Colour inside = BoxColour(out, 0.5, c.red_x, c.red_y), outside = BoxColour(out, 0.5, c.grey_x, c.grey_y);
    EXPECT_TRUE(Red(inside)) << c.position << " " << Show(inside);
    EXPECT_TRUE(Grey(outside)) << c.position << " " << Show(outside);
    // Just outside the margin's edge, the main picture.
    EXPECT_TRUE(Grey(BoxColour(out, 0.5, 0, 0, 16, 16))) << c.position;
    EXPECT_EQ(DecodeErrors(out), "");
    EXPECT_NEAR(testing::ProbeDuration(out), 1, 0.05);
  }
}

// Sizes and corners are those of the picture as shown: a phone clip stored
// landscape and shown portrait gets its overlay in the shown corner, and
// comes out upright with its own marker still top-left.
TEST(OverlayVideoTest, WorksOnThePictureAsShown) {
  ToolFixture f;
  std::string main = CorpusFile("rotated_marker.mp4");  // shown 240x320, white square top-left
  Json r = f.CallOk(kOverlayVideo, {{"input", main}, {"overlay", testing::MakeLogo(f.dir.path())}, {"size", 0.5}});
  std::string out = r["output"];
  EXPECT_TRUE(out.ends_with("/rotated_marker_overlay.mp4")) << out;
  EXPECT_EQ(DisplaySize(out), std::make_pair(240, 320));
  // 120x120 at x 100-220, y 180-300.
  EXPECT_TRUE(Red(BoxColour(out, 0.5, 150, 230))) << Show(BoxColour(out, 0.5, 150, 230));
  Colour marker = BoxColour(out, 0.5, 10, 10);
  EXPECT_GT(marker.r, 200) << Show(marker);
  EXPECT_GT(marker.b, 200) << Show(marker);
  EXPECT_EQ(testing::StreamTypes(out), (std::vector<std::string>{"video", "audio"}));
  EXPECT_NEAR(testing::ProbeDuration(out), 2, 0.05);
}

// When it shows: a 1-s video from 0.5 s on (its own length ends it), and an
// image between given times.
TEST(OverlayVideoTest, ShowsOnlyForItsSpan) {
  ToolFixture f;
  std::string main = ColourClip(f.dir.path(), "gray", true, 3, "320x240");
  std::string blue = ColourClip(f.dir.path(), "blue", true, 1, "160x120", 1000);
  std::string logo = testing::MakeLogo(f.dir.path());
  struct Case {
    Json args;  // besides input
    const char* start;
    const char* end;
    bool (*colour)(const Colour&);
    std::vector<double> inside, outside;
  } cases[] = {
      {{{"overlay", blue}, {"start", "0.5"}, {"output", "video.mp4"}}, "00:00:00.500", "00:00:01.500", Blue,
       {0.6, 1.4}, {0.3, 1.7, 2.8}},
      {{{"overlay", logo}, {"start", "1"}, {"end", "00:00:02.000"}, {"output", "image.mp4"}}, "00:00:01.000",
       "00:00:02.000", Red, {1.1, 1.9}, {0.5, 2.2, 2.8}},
  };
  for (const Case& c : cases) {
    Json args = c.args;
    args["input"] = main;
    Json r = f.CallOk(kOverlayVideo, args);
    std::string out = r["output"];
    EXPECT_EQ(r["start"], c.start);
    EXPECT_EQ(r["end"], c.end);
    for (double t : c.inside) EXPECT_TRUE(c.colour(BoxColour(out, t, 250, 190, 8, 8))) << out << " at " << t;
    for (double t : c.outside) EXPECT_TRUE(Grey(BoxColour(out, t, 250, 190, 8, 8))) << out << " at " << t;
    EXPECT_EQ(DecodeErrors(out), "");
    testing::Decoded decoded = testing::DecodeFrames(out);
    EXPECT_NEAR(decoded.spans["video"].end, 3, 0.05) << out;
    EXPECT_NEAR(decoded.spans["audio"].end, 3, 0.05) << out;
  }
}

// The sound: the main video's, both mixed, or the overlay's alone (silence
// where it does not play). A quiet main tone, a loud overlay tone from 1 s
// to 2 s.
TEST(OverlayVideoTest, TakesTheSoundAsAsked) {
  ToolFixture f;
  std::string main = ColourClip(f.dir.path(), "gray", true, 3, "320x240", 440, 0.05);
  std::string blue = ColourClip(f.dir.path(), "blue", true, 1, "160x120", 1000, 1);
  double main_level = MeanVolume(main, 0.2, 0.8);
  struct Case {
    const char* audio;
    double inside_above_main;   // dB over the main level, at least
    double outside_low, outside_high;  // dB, outside the overlay's span
  } cases[] = {
      {"main", -1, -1e9, 1e9},
      {"mix", 6, -1e9, 1e9},
      {"overlay", 6, -1e9, -80},
  };
  for (const Case& c : cases) {
    Json r = f.CallOk(kOverlayVideo, {{"input", main},
                                      {"overlay", blue},
                                      {"start", "1"},
                                      {"audio", c.audio},
                                      {"output", std::string(c.audio) + ".mp4"}});
    std::string out = r["output"];
    EXPECT_EQ(r["audio"], c.audio);
    double inside = MeanVolume(out, 1.2, 1.8), before = MeanVolume(out, 0.2, 0.8), after = MeanVolume(out, 2.2, 2.8);
    if (std::string(c.audio) == "main") {
      EXPECT_NEAR(inside, main_level, 1.5) << c.audio;
    } else {
      EXPECT_GT(inside, main_level + c.inside_above_main) << c.audio;
    }
    if (std::string(c.audio) == "overlay") {
      EXPECT_LT(before, c.outside_high) << c.audio;
      EXPECT_LT(after, c.outside_high) << c.audio;
    } else {
      EXPECT_GT(before, main_level - 7) << c.audio;
      EXPECT_GT(after, main_level - 7) << c.audio;
    }
    EXPECT_EQ(testing::StreamTypes(out), (std::vector<std::string>{"video", "audio"})) << c.audio;
    EXPECT_NEAR(testing::DecodeFrames(out).spans["audio"].end, 3, 0.05) << c.audio;
  }
}

TEST(OverlayVideoTest, RefusesBeforeRunningAnything) {
  ToolFixture f;
  std::string main = CorpusFile("mono44.mp4");  // 3 s
  std::string logo = testing::MakeLogo(f.dir.path());
  struct Case {
    Json args;  // besides input, unless given
    const char* code;
    const char* says;
  } cases[] = {
      {{{"overlay", logo}, {"size", 0.01}}, "INVALID_INPUT", "size must be between 0.05 and 1"},
      {{{"overlay", logo}, {"size", 1.5}}, "INVALID_INPUT", "size must be between 0.05 and 1"},
      {{{"overlay", logo}, {"size", "big"}}, "INVALID_INPUT", "size must be a number"},
      {{{"overlay", logo}, {"margin", -5}}, "INVALID_INPUT", "margin"},
      {{{"overlay", logo}, {"position", "middle"}}, "INVALID_INPUT", "position must be one of"},
      {{{"overlay", logo}, {"position", "W/2:0"}}, "INVALID_INPUT", "position must be one of"},
      {{{"overlay", logo}, {"audio", "both"}}, "INVALID_INPUT", "audio must be one of"},
      {{{"overlay", logo}, {"audio", "overlay"}}, "INVALID_INPUT", "has no sound"},
      {{{"overlay", CorpusFile("mono44.mp3")}}, "INVALID_INPUT", "mono44.mp3 has no picture"},
      {{{"input", CorpusFile("stereo48.m4a")}, {"overlay", logo}}, "INVALID_INPUT", "has no video stream"},
      {{{"overlay", logo}, {"start", "2"}, {"end", "1"}}, "INVALID_TIMESTAMP", "not after start"},
      {{{"overlay", logo}, {"start", "9"}}, "INVALID_TIMESTAMP", "past the end"},
      {{{"overlay", logo}, {"end", "soon"}}, "INVALID_TIMESTAMP", "end"},
      {{{"overlay", f.dir.File("missing.png")}}, "FILE_NOT_FOUND", "missing.png"},
      {Json::object(), "INVALID_INPUT", "overlay are required"},
      {{{"overlay", logo}, {"output", main}}, "INVALID_INPUT", "overwrite"},
      {{{"overlay", logo}, {"output", logo}}, "INVALID_INPUT", "overwrite"},
  };
  for (const Case& c : cases) {
    Json args = c.args;
    if (!args.contains("input")) args["input"] = main;
    Json e = f.CallError(kOverlayVideo, args);
    EXPECT_EQ(e["code"], c.code) << args;
    EXPECT_NE(e["message"].get<std::string>().find(c.says), std::string::npos) << e;
  }
  EXPECT_TRUE(testing::ListTree(f.config.OutputDir).empty());
}

}  // namespace
}  // namespace rw
