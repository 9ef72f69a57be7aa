// export_timeline on real media: sources of different sizes and rates and a
// turned phone clip, named with quotes, "&", "<", letters beyond ASCII and
// blanks. The MLT project is rendered by the real melt, and its frames at
// every cut are those of the clip that starts there; render_edit renders
// the same plan to the same frames. The other formats carry the same media
// and times. Refusals of the plan name the clip.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "support/media_checks.h"
#include "support/test_support.h"
#include "tools/tools.h"

namespace rw {
namespace {

using testing::FramePixels;
using testing::MeanAbsDiff;
using testing::ProbeDuration;
using testing::RunCommand;
using testing::ToolFixture;

struct Source {
  std::string path;
  std::string picture;  // the lavfi source
  bool turned = false;
};

class ExportTimelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(f.dir.File("media"));
    wide = f.dir.File("media/wide it's & <a> é.mp4");
    four_three = f.dir.File("media/four \"three\".mp4");
    phone = f.dir.File("media/phone ü.mp4");
    Make(wide, "testsrc2=size=1280x720:rate=25:duration=4", true);
    Make(four_three, "testsrc=size=640x480:rate=30000/1001:duration=4", true);
    // Coded 480x272, shown 272x480: a phone held upright; no sound.
    std::string coded = f.dir.File("media/coded.mp4");
    Make(coded, "rgbtestsrc=size=480x272:rate=30:duration=3,hue=H=t", false);
    ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-y", "-i", coded, "-c", "copy", "-metadata:s:v:0", "rotate=90",
                          phone}),
              0);
    std::filesystem::remove(coded);
  }

  static void Make(const std::string& path, const std::string& picture, bool sound) {
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", picture};
    if (sound) argv.insert(argv.end(), {"-f", "lavfi", "-i", "sine=f=440:d=4", "-c:a", "aac", "-shortest"});
    argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-pix_fmt", "yuv420p", path});
    ASSERT_EQ(RunCommand(argv), 0) << path;
  }

  // The project rendered by melt to `output`; false (and a failed test)
  // when melt fails.
  static bool RenderWithMelt(const std::string& project, const std::string& output) {
    std::string err;
    int status = RunCommand({"melt", "-quiet", project, "-consumer", "avformat:" + output, "vcodec=libx264",
                             "preset=ultrafast", "crf=12", "acodec=aac"},
                            nullptr, &err);
    EXPECT_EQ(status, 0) << err;
    return status == 0;
  }

  ToolFixture f;
  std::string wide, four_three, phone;
};

TEST_F(ExportTimelineTest, MeltRendersTheEditWithEachClipsFirstFrameAtItsCut) {
  Json args = {{"clips",
                {{{"input", wide}, {"start", "1"}, {"end", "2.5"}},
                 {{"input", four_three}, {"start", "0.5"}, {"end", "1.5"}},
                 {{"input", phone}, {"end", "1"}},
                 {{"input", wide}, {"start", "0.2"}, {"end", "0.8"}, {"anchor", "left"}}}},
               {"aspect", "16:9"},
               {"size", 360}};
  Json result = f.CallOk(kExportTimeline, args);
  ASSERT_EQ(result["format"], "mlt");
  std::string project = result["output"];
  EXPECT_EQ(project, f.config.OutputDir + "/wide it's & <a> é.mlt");
  EXPECT_EQ(result["width"], 640);
  EXPECT_EQ(result["height"], 360);
  EXPECT_EQ(result["rate"], "25/1");
  // 1.5 + 1 + 1 + 0.6 seconds on the 25 fps grid, where each end and
  // start falls on the frame nearest to it: 2.5 s is frame 62.5, made 63,
  // and 0.5 s frame 13.
  EXPECT_DOUBLE_EQ(result["duration"].get<double>(), 4.12);
  ASSERT_EQ(result["clips"].size(), 4u);
  const double at[] = {0, 1.52, 2.52, 3.52};
  for (size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(result["clips"][i]["at"].get<double>(), at[i]) << i;

  std::string rendered = f.dir.File("melt.mp4");
  ASSERT_TRUE(RenderWithMelt(project, rendered));
  double duration = ProbeDuration(rendered);
  EXPECT_NEAR(duration, 4.1, 4 * 0.04) << "the sum of the clips, within a frame each";

  // Each cut shows its clip's frame at its start, cut and scaled as the
  // plan says: a portrait clip in a 16:9 edit is cut to a band across it
  // (centred), the last clip's crop of the wide picture is the whole of it.
  struct Cut {
    double at;
    std::string source;
    double start;
    std::string frame;  // the filter that brings the source frame to the edit's
  };
  const Cut cuts[] = {
      {0.0, wide, 1.0, ""},
      {1.52, four_three, 0.52, "crop=640:360:0:60"},
      {2.52, phone, 0.0, "crop=272:152:0:164"},
      {3.52, wide, 0.2, ""},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.at);
    // A little past the cut: the frame shown from there.
    // Compared in RGB: melt writes BT.709 where the small sources are BT.601.
    std::string got = FramePixels(rendered, cut.at + 0.005, "", 64, 36, "rgb24");
    std::string want = FramePixels(cut.source, cut.start + 0.005, cut.frame, 64, 36, "rgb24");
    ASSERT_FALSE(got.empty());
    ASSERT_FALSE(want.empty());
    EXPECT_LT(MeanAbsDiff(got, want), 12) << "the frame at the cut is its clip's";
    // And not the previous clip's last one.
    if (cut.at > 0) {
      std::string before = FramePixels(rendered, cut.at - 0.06, "", 64, 36, "rgb24");
      EXPECT_GT(MeanAbsDiff(before, want), 40) << "the frame before the cut is the previous clip's";
    }
  }
}

TEST_F(ExportTimelineTest, RenderEditShowsTheFramesMeltRendersOfTheSamePlanAtEveryCut) {
  // The first clip starts a quarter of a frame past a frame of its 25 fps
  // source, and the edit's grid starts it on that frame (1 s); the grid
  // starts the 29.97 fps clip at 0.52 s, nearest to which is its frame at
  // 0.534 s.
  Json clips = {{{"input", wide}, {"start", "1.01"}, {"end", "2.5"}},
                {{"input", four_three}, {"start", "0.5"}, {"end", "1.5"}},
                {{"input", phone}, {"end", "1"}},
                {{"input", wide}, {"start", "0.2"}, {"end", "0.8"}, {"anchor", "left"}}};
  Json exported = f.CallOk(kExportTimeline, {{"clips", clips}, {"aspect", "16:9"}, {"size", 360}});
  std::string melted = f.dir.File("melt.mp4");
  ASSERT_TRUE(RenderWithMelt(exported["output"], melted));
  std::string edit = f.dir.File("edit.mp4");
  Json made = f.CallOk(kRenderEdit, {{"clips", clips},
                                     {"aspect", "16:9"},
                                     {"size", 360},
                                     {"preset", "web"},
                                     {"audio", {{"loudness", "off"}}},
                                     {"output", edit}});
  EXPECT_EQ(made["width"], 640);
  EXPECT_EQ(made["height"], 360);
  ASSERT_EQ(made["clips"].size(), 4u);
  for (size_t k = 0; k < 4; ++k)
    EXPECT_DOUBLE_EQ(made["clips"][k]["at"].get<double>(), exported["clips"][k]["at"].get<double>()) << k;
  EXPECT_NEAR(made["duration"].get<double>(), 1.49 + 1 + 1 + 0.6, 4 * 0.04)
      << "the sum of the clips, within a frame each";
  EXPECT_NEAR(ProbeDuration(edit), made["duration"].get<double>(), 0.04);

  // Each clip as the edit's grid holds it: its first frame's time in the
  // source, its frames, and how its source is brought to the edit's frame.
  struct Clip {
    std::string source;
    double rate;  // the source's frames per second
    double in;    // seconds
    int frames;
    std::string frame;
  };
  const Clip placed[] = {
      {wide, 25, 1.0, 38, ""},
      {four_three, 30000.0 / 1001, 0.52, 25, "crop=640:360:0:60"},
      {phone, 30, 0, 25, "crop=272:152:0:164"},
      {wide, 25, 0.2, 15, ""},
  };
  for (size_t k = 0; k < 4; ++k) {
    const Clip& clip = placed[k];
    double at = made["clips"][k]["at"].get<double>();
    // At the cut, a little past it, and the last frame before the next.
    for (int j : {0, 2, clip.frames - 1}) {
      SCOPED_TRACE(::testing::Message() << "clip " << k << ", its frame " << j);
      double t = at + j * 0.04 - 0.01;
      std::string got = FramePixels(edit, t, "", 64, 36, "rgb24");
      std::string melt = FramePixels(melted, t, "", 64, 36, "rgb24");
      ASSERT_FALSE(got.empty());
      ASSERT_FALSE(melt.empty());
      // Compared in RGB: melt writes BT.709, and takes the untagged 720p
      // source for BT.709 where ffmpeg takes it for BT.601.
      EXPECT_LT(MeanAbsDiff(got, melt), 12) << "render_edit shows the frame melt shows";
      // The source frame nearest to the frame's time, not the one before
      // or after it (melt's colours are too far off to tell them apart):
      // the first from half a source frame before.
      double seconds = clip.in + j * 0.04 - 0.5 / clip.rate;
      std::string want = FramePixels(clip.source, seconds, clip.frame, 64, 36, "rgb24");
      ASSERT_FALSE(want.empty());
      EXPECT_LT(MeanAbsDiff(got, want), 2) << "the clip's picture, framed as the plan says";
      for (double other : {seconds - 1 / clip.rate, seconds + 1 / clip.rate}) {
        if (other < 0) continue;
        std::string neighbour = FramePixels(clip.source, other, clip.frame, 64, 36, "rgb24");
        EXPECT_LT(MeanAbsDiff(got, want), MeanAbsDiff(got, neighbour)) << "not the frame at " << other;
      }
    }
  }
}

TEST_F(ExportTimelineTest, EachFormatReferencesTheMediaWhereTheyAre) {
  struct Case {
    const char* format;
    const char* extension;
    std::string reference;  // how the first clip's media are named in it
  };
  const Case cases[] = {
      {"otio", ".otio", "file://" + f.dir.path() + "/media/wide%20it%27s%20%26%20%3Ca%3E%20%C3%A9.mp4"},
      {"fcpxml", ".fcpxml", "file://" + f.dir.path() + "/media/wide%20it%27s%20%26%20%3Ca%3E%20%C3%A9.mp4"},
      {"edl", ".edl", "* SOURCE FILE: " + wide},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    Json result = f.CallOk(kExportTimeline, {{"clips", {{{"input", wide}, {"start", "0:01"}, {"end", "0:02"}},
                                                        {{"input", four_three}}}},
                                             {"format", c.format}});
    EXPECT_EQ(result["format"], c.format);
    std::string output = result["output"];
    EXPECT_EQ(output, f.config.OutputDir + "/wide it's & <a> é" + c.extension);
    // The first clip's picture: 1280x720 at 25 fps, short side 1080.
    EXPECT_EQ(result["width"], 1920);
    EXPECT_EQ(result["height"], 1080);
    auto text = ReadFile(output);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(c.reference), std::string::npos) << *text;
  }
}

TEST_F(ExportTimelineTest, KeptWordsBecomeCaptionsAtTheirPlaceInTheEdit) {
  // The transcript beside the wide input, as the transcription writes it;
  // its last word lies beyond the 4 s input, as in a file of another video.
  ASSERT_TRUE(WriteFile(f.dir.File("media/wide it's & <a> é.words.json"),
                        R"({"language": "en", "engine": "cpp", "source": "speech", "duration": 4,
                            "segments": [{"start": 0.32, "end": 10.4, "text": "one two three four ghost",
                              "words": [{"start": 0.32, "end": 0.6, "text": "one"},
                                        {"start": 1.2, "end": 1.5, "text": "two"},
                                        {"start": 1.6, "end": 1.88, "text": "three"},
                                        {"start": 2.6, "end": 2.9, "text": "four"},
                                        {"start": 10.0, "end": 10.4, "text": "ghost"}]}]})"));
  // 1 to 2.5 s, then back to 0 to 1 s: "two three" at 0.2 s, "one" after
  // the cut at 1.52 s.
  Json clips = {{{"input", wide}, {"start", "1"}, {"end", "2.5"}}, {{"input", wide}, {"start", "0"}, {"end", "1"}}};
  Json result = f.CallOk(kExportTimeline, {{"clips", clips}, {"format", "edl"}});
  std::string srt = f.config.OutputDir + "/wide it's & <a> é.srt";
  EXPECT_EQ(result["captions"], srt);
  EXPECT_EQ(result["words"], 3);
  EXPECT_NE(result["warning"].get<std::string>().find("1 words of a transcript lie beyond"), std::string::npos);
  auto text = ReadFile(srt);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "1\n00:00:00,200 --> 00:00:00,880\ntwo three\n\n"
            "2\n00:00:01,840 --> 00:00:02,120\none\n\n");

  // OpenTimelineIO holds them as markers of the picture's track, in frames.
  result = f.CallOk(kExportTimeline, {{"clips", clips}, {"format", "otio"}});
  EXPECT_EQ(result["captions"], "markers");
  auto otio = ReadFile(result["output"].get<std::string>());
  ASSERT_TRUE(otio);
  Json markers = Json::parse(*otio)["tracks"]["children"][0]["markers"];
  ASSERT_EQ(markers.size(), 2u);
  EXPECT_EQ(markers[0]["OTIO_SCHEMA"], "Marker.2");
  EXPECT_EQ(markers[0]["name"], "two three");
  EXPECT_EQ(markers[0]["marked_range"]["start_time"]["value"], 5.0);
  EXPECT_EQ(markers[0]["marked_range"]["duration"]["value"], 17.0);
  EXPECT_EQ(markers[1]["marked_range"]["start_time"]["value"], 46.0);

  // A clip may name its own transcript: the four-third clip speaks too.
  std::string named = f.dir.File("four.words.json");
  ASSERT_TRUE(WriteFile(named, R"({"segments": [{"start": 0.7, "end": 1.0, "text": "five",
                                     "words": [{"start": 0.7, "end": 1.0, "text": "five"}]}]})"));
  result = f.CallOk(kExportTimeline,
                    {{"clips", {clips[0], {{"input", four_three}, {"start", "0.5"}, {"end", "1.5"}, {"transcript", named}}}},
                     {"format", "edl"},
                     {"output", "named.edl"}});
  EXPECT_EQ(result["words"], 3);
  text = ReadFile(f.config.OutputDir + "/named.srt");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("five"), std::string::npos) << *text;
}

TEST_F(ExportTimelineTest, RefusesClipsPastTheirInputOrWithoutLengthNamingThem) {
  struct Case {
    Json clips;
    const char* code;
    const char* says;
  };
  const Case cases[] = {
      {{{{"input", wide}}, {{"input", four_three}, {"start", "5"}}}, "INVALID_TIMESTAMP", "clips[1]: start"},
      {{{{"input", wide}, {"start", "1"}, {"end", "9"}}}, "INVALID_TIMESTAMP", "clips[0]: end 00:00:09.000 is past"},
      {{{{"input", wide}, {"start", "1"}, {"end", "1"}}}, "INVALID_TIMESTAMP", "clips[0]: end"},
      {{{{"input", wide}, {"start", "1"}, {"end", "1.01"}}}, "INVALID_TIMESTAMP", "shorter than one frame"},
      {{{{"input", wide}, {"anchor", "middle"}}}, "INVALID_INPUT", "clips[0].anchor must be one of"},
      {{{{"input", wide}, {"anchor", "left"}, {"x", 4}}}, "INVALID_INPUT", "anchor or x, not both"},
      {{{{"input", f.dir.File("none.mp4")}}}, "FILE_NOT_FOUND", "none.mp4"},
      {Json::array(), "INVALID_INPUT", "1 to 500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clips.dump());
    Json error = f.CallError(kExportTimeline, {{"clips", c.clips}, {"aspect", "9:16"}});
    EXPECT_EQ(error["code"], c.code);
    EXPECT_NE(error["message"].get<std::string>().find(c.says), std::string::npos) << error["message"];
  }
  Json many = Json::array();
  for (int i = 0; i < 501; ++i) many.push_back({{"input", wide}});
  Json error = f.CallError(kExportTimeline, {{"clips", many}});
  EXPECT_EQ(error["message"], "clips holds 501 pieces; an edit takes at most 500");
  // An x beyond the room the crop leaves.
  error = f.CallError(kExportTimeline, {{"clips", {{{"input", wide}, {"x", 900}}}}, {"aspect", "9:16"}});
  EXPECT_EQ(error["code"], "INVALID_INPUT");
  EXPECT_NE(error["message"].get<std::string>().find("clips[0].x must be from 0 to 876"), std::string::npos)
      << error["message"];
  // Repeated, overlapping and backward clips make an edit too.
  Json result = f.CallOk(kExportTimeline, {{"clips",
                                            {{{"input", wide}, {"start", "2"}, {"end", "3"}},
                                             {{"input", wide}, {"start", "0"}, {"end", "2.5"}},
                                             {{"input", wide}, {"start", "2"}, {"end", "3"}, {"x", 0}}}},
                                           {"aspect", "9:16"},
                                           {"format", "edl"}});
  // 25 + 63 + 25 frames: 2.5 s is frame 62.5, made 63.
  EXPECT_DOUBLE_EQ(result["duration"].get<double>(), 4.52);
  EXPECT_EQ(result["width"], 1080);
  EXPECT_EQ(result["height"], 1920);
}

}  // namespace
}  // namespace rw
