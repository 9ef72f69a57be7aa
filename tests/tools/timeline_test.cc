// timeline_view on a clip whose every mark is known: real speech with a long
// pause in it, two shots (green, then blue) with the cut at a known time,
// and the transcript of the speech beside the clip.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/timestamps.h"
#include "mcp/base64.h"
#include "media/transcript.h"
#include "support/media_checks.h"
#include "support/speech.h"
#include "support/test_support.h"
#include "tools/timeline.h"
#include "tools/tools.h"

namespace rw {
namespace {

using testing::FramePixels;
using testing::MakeSpeech;
using testing::RunCommand;
using testing::Speech;
using testing::TempDir;
using testing::ToolFixture;

constexpr double kCut = 2.0;

struct Talk {
  TempDir dir;
  Speech speech = MakeSpeech(dir.File("talk.wav"), {"thank", "you", "all", "for", "coming"}, {0, 0.1, 1.5, 0.1, 0.1});
  std::string clip = dir.File("talk.mp4");
  std::string silent = dir.File("silent.mp4");
  std::string sound_only = dir.File("talk.m4a");
  Talk() {
    std::string err;
    std::string rest = std::to_string(speech.duration - kCut);
    int status = RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x00C000:s=640x360:r=25:d=2",
                             "-f", "lavfi", "-i", "color=c=0x0000E0:s=640x360:r=25:d=" + rest, "-i", speech.wav,
                             "-filter_complex", "[0:v][1:v]concat=n=2:v=1:a=0,format=yuv420p[v]", "-map", "[v]",
                             "-map", "2:a", "-c:v", "libx264", "-preset", "ultrafast", "-g", "30", "-c:a", "aac",
                             clip},
                            nullptr, &err);
    EXPECT_EQ(status, 0) << err;
    status = RunCommand({"ffmpeg", "-v", "error", "-y", "-i", clip, "-an", "-c", "copy", silent}, nullptr, &err);
    EXPECT_EQ(status, 0) << err;
    status = RunCommand({"ffmpeg", "-v", "error", "-y", "-i", clip, "-vn", "-c", "copy", sound_only}, nullptr, &err);
    EXPECT_EQ(status, 0) << err;
    // The transcript beside the clip, with the words' true times.
    EXPECT_TRUE(WriteFile(dir.File("talk.words.json"),
                          RenderTranscript(testing::TrueTranscript(speech.words, speech.duration)))
                    .has_value());
  }
};

const Talk& Media() {
  static Talk talk;
  return talk;
}

double Seconds(const Json& text) { return TimestampToSeconds(text.get<std::string>()).value_or(-1); }

// The image of a result, and the mean colour of a box of it.
struct Image {
  std::string path;
  double Mean(int x, int y, int w, int h, int channel) const {
    std::string px = FramePixels(path, 0, "crop=" + std::to_string(w) + ":" + std::to_string(h) + ":" +
                                              std::to_string(x) + ":" + std::to_string(y),
                                 w, h, "rgb24");
    return testing::MeanLevel(px, channel, 3);
  }
};

Image SaveImage(const ToolResult& result, const std::string& path) {
  EXPECT_EQ(result.images.size(), 1u);
  if (result.images.empty()) return {path};
  EXPECT_EQ(result.images[0].mime_type, "image/jpeg");
  auto bytes = DecodeBase64(result.images[0].data);
  EXPECT_TRUE(bytes && WriteFile(path, *bytes).has_value());
  EXPECT_EQ(result.text.find(result.images[0].data.substr(0, 64)), std::string::npos);
  return {path};
}

TEST(TimelinePieces, TimesFallOnTheirColumns) {
  TimelineLayout layout{10, 20, 1000};
  EXPECT_EQ(TimelineX(layout, 10), 0);
  EXPECT_EQ(TimelineX(layout, 12.5), 250);
  EXPECT_EQ(TimelineX(layout, 25), 1000);  // held inside
  EXPECT_EQ(TickStep(10, 1000), 1);
  EXPECT_EQ(TickStep(3 * 3600, 1280), 900);
  EXPECT_EQ(TickStep(0.8, 640), 0.2);
  EXPECT_EQ(TickLabel(75, 5), "1:15");
  EXPECT_EQ(TickLabel(3725.4, 0.2), "1:02:05.4");

  // Words that would run into the one before go to the next row, then out.
  std::vector<TranscriptWord> words;
  for (auto [start, text] : std::vector<std::pair<double, const char*>>{
           {10.0, "a"}, {10.05, "bb"}, {10.1, "cc"}, {15.0, "dd"}, {25.0, "late"}}) {
    TranscriptWord word;
    word.start = start;
    word.end = start + 0.1;
    word.text = text;
    words.push_back(word);
  }
  std::vector<const TranscriptWord*> all;
  for (const auto& w : words) all.push_back(&w);
  std::vector<PlacedWord> placed = PlaceWords(layout, all, 12, 2);
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[0].word->text, "a");
  EXPECT_EQ(placed[1].row, 1);
  EXPECT_EQ(placed[2].word->text, "dd");
  EXPECT_EQ(placed[2].x, 500);
  EXPECT_GT(LabelWidth("東京", 12), LabelWidth("ab", 12));
}

// Lanes of an 800-pixel image of four frames at 16:9: a ruler of 20 rows,
// the frames' strip of 112, the waveform of 80, two rows of words of 19.
constexpr int kRuler = 20, kStrip = 112, kWave = 80;

TEST(TimelineView, MarksSitAtTheirTimes) {
  const Talk& m = Media();
  ToolFixture f;
  ToolResult result = f.Call(kTimelineView, {{"input", m.clip}, {"frames", 4}, {"width", 800}});
  ASSERT_FALSE(result.is_error) << result.text;
  Json r = Json::parse(result.text);
  EXPECT_EQ(r["width"], 800);
  EXPECT_EQ(r["height"], kRuler + kStrip + kWave + 38);
  EXPECT_EQ(r["transcript"], m.dir.File("talk.words.json"));
  ASSERT_EQ(r["frames"].size(), 4u);
  ASSERT_EQ(r["words"].size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(r["words"][i]["text"], m.speech.words[i].text);
    EXPECT_NEAR(Seconds(r["words"][i]["start"]), m.speech.words[i].start, 0.001);
  }
  ASSERT_EQ(r["changes"].size(), 1u) << r.dump();
  EXPECT_NEAR(Seconds(r["changes"][0]["time"]), kCut, 0.041);
  const auto& w = m.speech.words;
  bool pause_found = false;
  for (const Json& s : r["silences"])
    pause_found = pause_found || (std::fabs(Seconds(s["start"]) - w[1].end) < 0.1 &&
                                  std::fabs(Seconds(s["end"]) - w[2].start) < 0.1);
  EXPECT_TRUE(pause_found) << r["silences"].dump();

  Image image = SaveImage(result, f.dir.File("timeline.jpg"));
  TimelineLayout layout{0, Seconds(r["end"]), 800};
  auto x = [&](double t) { return TimelineX(layout, t); };
  // The cut: a red line across the strip; the frames before it green, the
  // first after it (the third tile, from 2.4 s) blue.
  int cut = x(kCut);
  EXPECT_GT(image.Mean(cut, kRuler + 10, 2, kStrip - 20, 0), 180);
  EXPECT_LT(image.Mean(cut, kRuler + 10, 2, kStrip - 20, 1), 90);
  EXPECT_GT(image.Mean(cut - 30, kRuler + 30, 8, 40, 1), 140);
  EXPECT_GT(image.Mean(500, kRuler + 30, 8, 40, 2), 140);
  // The pause: shaded grey on the waveform; a word: the wave's blue, unshaded.
  int pause = x((w[1].end + w[2].start) / 2);
  int wave_top = kRuler + kStrip;
  double grey = image.Mean(pause - 4, wave_top + 10, 8, kWave - 20, 0);
  EXPECT_GT(grey, 40);
  EXPECT_NEAR(image.Mean(pause - 4, wave_top + 10, 8, kWave - 20, 2), grey, 25);
  int word = x((w[0].start + w[0].end) / 2);
  EXPECT_GT(image.Mean(word - 2, wave_top + kWave / 2 - 4, 4, 8, 2),
            image.Mean(word - 2, wave_top + kWave / 2 - 4, 4, 8, 0) + 40);
  // Each word's tick at its start in the words' rows, none in the pause.
  int words_top = wave_top + kWave;
  EXPECT_GT(image.Mean(x(w[3].start), words_top, 1, 38, 0), 100);
  EXPECT_LT(image.Mean(pause - 10, words_top, 20, 38, 0), 60);
}

TEST(TimelineView, WithoutSoundOrMarksOrWords) {
  const Talk& m = Media();
  ToolFixture f;
  // No sound: no silences, the waveform's lane empty; no transcript beside.
  Json r = f.CallOk(kTimelineView, {{"input", m.silent}, {"frames", 2}, {"width", 640}});
  EXPECT_TRUE(r["silences"].empty());
  EXPECT_EQ(r["changes"].size(), 1u);
  EXPECT_TRUE(r["words"].empty());
  EXPECT_FALSE(r.contains("transcript"));
  // marks false: nothing read to find them; a range: only its words.
  r = f.CallOk(kTimelineView, {{"input", m.clip}, {"marks", false}, {"start", "0"}, {"end", "1.5"}});
  EXPECT_TRUE(r["changes"].empty());
  EXPECT_TRUE(r["silences"].empty());
  EXPECT_EQ(r["frames"].size(), 8u);
  for (const Json& word : r["words"]) EXPECT_LT(Seconds(word["start"]), 1.5);
  EXPECT_EQ(Seconds(r["end"]), 1.5);
}

TEST(TimelineView, RefusesWhatItCannotDraw) {
  const Talk& m = Media();
  ToolFixture f;
  std::string not_json = f.dir.File("bad.words.json");
  ASSERT_TRUE(WriteFile(not_json, "{\"segments\": [").has_value());
  struct Case {
    const char* name;
    Json args;
    const char* code;
    const char* message;
  } cases[] = {
      {"too few frames", {{"input", m.clip}, {"frames", 1}}, "INVALID_INPUT", "frames must be between 2 and 24"},
      {"too many frames", {{"input", m.clip}, {"frames", 25}}, "INVALID_INPUT", "frames must be between 2 and 24"},
      {"too narrow", {{"input", m.clip}, {"width", 600}}, "INVALID_INPUT", "width must be between 640 and 2048"},
      {"no picture", {{"input", m.sound_only}}, "INVALID_INPUT", "has no video stream"},
      {"backwards", {{"input", m.clip}, {"start", "2"}, {"end", "1"}}, "INVALID_TIMESTAMP", "is not after start"},
      {"missing transcript", {{"input", m.clip}, {"transcript", f.dir.File("none.words.json")}}, "FILE_NOT_FOUND",
       "none.words.json"},
      {"transcript not JSON", {{"input", m.clip}, {"transcript", not_json}}, "INVALID_INPUT", "bad.words.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json error = f.CallError(kTimelineView, c.args);
    EXPECT_EQ(error["code"], c.code);
    EXPECT_NE(error["message"].get<std::string>().find(c.message), std::string::npos) << error["message"];
  }
}

}  // namespace
}  // namespace rw
