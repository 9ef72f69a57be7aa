// burn_captions with the real ffmpeg (libass with Debian's fonts) on clips
// whose sound is real speech with known word times, checked in the pictures
// it makes: the highlight on each word while it is said, lines inside the
// frame, the bottom fifth of a vertical video left clear.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "media/transcript.h"
#include "support/media_checks.h"
#include "support/media_corpus.h"
#include "support/speech.h"
#include "support/test_support.h"
#include "tools/common.h"
#include "tools/tools.h"

namespace rw {
namespace {

using testing::MakeClip;
using testing::RunCommand;
using testing::Speech;
using testing::ToolFixture;

constexpr int kFps = 25;

size_t FrameIndex(double seconds) { return static_cast<size_t>(std::max(0.0, seconds) * kFps + 0.5); }

// The frames of the first picture of `path` shown at `times`, as a player
// shows them (turned), RGB, one string each; fewer when the file is shorter.
std::vector<std::string> Frames(const std::string& path, const std::vector<double>& times, int width, int height) {
  std::string pick;
  for (double t : times) pick += (pick.empty() ? "" : "+") + std::string("eq(n\\,") + std::to_string(FrameIndex(t)) + ")";
  std::string out;
  EXPECT_EQ(RunCommand({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-vf", "select=" + pick, "-fps_mode",
                        "passthrough", "-pix_fmt", "rgb24", "-f", "rawvideo", "-"},
                       &out),
            0)
      << path;
  size_t bytes = static_cast<size_t>(width) * height * 3;
  std::vector<std::string> frames;
  for (size_t at = 0; at + bytes <= out.size(); at += bytes) frames.push_back(out.substr(at, bytes));
  return frames;
}

// The source's and the output's frames at the same moments.
struct Pair {
  std::vector<std::string> before, after;
};

Pair FramesOf(const std::string& input, const std::string& output, std::vector<double> times, int width,
              int height) {
  std::sort(times.begin(), times.end());
  Pair pair{Frames(input, times, width, height), Frames(output, times, width, height)};
  EXPECT_EQ(pair.before.size(), times.size());
  EXPECT_EQ(pair.after.size(), times.size());
  return pair;
}

struct Spot {
  int count = 0;
  double x = 0, y = 0;          // centre of the pixels found
  int top = 1 << 30, bottom = -1;  // rows
  int left = 1 << 30, right = -1;  // columns
};

// Pixels of the caption highlight (yellow) in `after` that were not yellow in
// `before`, the same moment of the source.
bool Yellow(const std::string& rgb, size_t i) {
  auto c = [&](size_t k) { return static_cast<unsigned char>(rgb[i + k]); };
  return c(0) > 190 && c(1) > 190 && c(2) < 110;
}
// Far from any yellow, so that the pattern's own yellow, moved a little by
// encoding, is never taken for the highlight.
bool FarFromYellow(const std::string& rgb, size_t i) {
  auto c = [&](size_t k) { return static_cast<unsigned char>(rgb[i + k]); };
  return c(0) < 120 || c(1) < 120 || c(2) > 170;
}

template <typename Pred>
Spot Find(const std::string& before, const std::string& after, int width, Pred pred) {
  Spot spot;
  double sx = 0, sy = 0;
  for (int y = 0; y * width * 3 < static_cast<int>(after.size()); ++y)
    for (int x = 0; x < width; ++x) {
      size_t i = (static_cast<size_t>(y) * width + x) * 3;
      if (!pred(before, after, i)) continue;
      ++spot.count;
      sx += x;
      sy += y;
      spot.top = std::min(spot.top, y);
      spot.bottom = std::max(spot.bottom, y);
      spot.left = std::min(spot.left, x);
      spot.right = std::max(spot.right, x);
    }
  if (spot.count) spot.x = sx / spot.count, spot.y = sy / spot.count;
  return spot;
}

Spot NewYellow(const std::string& before, const std::string& after, int width) {
  return Find(before, after, width,
              [](const std::string& b, const std::string& a, size_t i) { return Yellow(a, i) && FarFromYellow(b, i); });
}

// Pixels the captions changed: far from the source in some channel (text is
// white or yellow with a black outline; encoding noise stays well below).
Spot Drawn(const std::string& before, const std::string& after, int width) {
  return Find(before, after, width, [](const std::string& b, const std::string& a, size_t i) {
    for (size_t k = 0; k < 3; ++k)
      if (std::abs(static_cast<unsigned char>(a[i + k]) - static_cast<unsigned char>(b[i + k])) > 110) return true;
    return false;
  });
}

TranscriptWord Word(double start, double end, std::string text) {
  TranscriptWord word;
  word.start = start;
  word.end = end;
  word.text = std::move(text);
  return word;
}


// Each word is highlighted while it is said, on a landscape clip and on a
// phone's portrait clip stored turned: the highlight is there at the word's
// middle, nowhere 150 ms before its start, moves right word by word along a
// line, and stays out of the bottom fifth of the portrait picture.
TEST(BurnCaptionsTest, EachWordHighlightedWhileSpoken) {
  struct Case {
    const char* name;
    int coded_w, coded_h, rotation, shown_w, shown_h;
  };
  const Case cases[] = {{"landscape", 480, 270, 0, 480, 270}, {"portrait", 480, 270, 90, 270, 480}};
  const std::vector<std::string> said = {"one", "two", "three", "four", "five", "six"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolFixture f;
    Speech speech = testing::MakeSpeech(f.dir.File("talk.wav"), said, std::vector<double>(said.size(), 0.35));
    std::string input = f.dir.File(std::string(c.name) + ".mp4");
    testing::MakeSpeechClip(input, speech, c.coded_w, c.coded_h, c.rotation);
    // Where transcribe leaves the words: the tool finds them there itself.
    ASSERT_TRUE(MkdirAll(f.config.OutputDir));
    ASSERT_TRUE(WriteFile(DefaultTranscriptPath(f.config.OutputDir, input),
                          RenderTranscript(testing::TrueTranscript(speech.words, speech.duration))));

    Json result = f.CallOk(kBurnCaptions, {{"input", input}});
    std::string output = f.config.OutputDir + "/" + c.name + "_captioned.mp4";
    ASSERT_EQ(result["output"], output);
    EXPECT_EQ(result["ass"], f.config.OutputDir + "/" + c.name + "_captioned.ass");
    EXPECT_TRUE(IsRegularFile(result["ass"].get<std::string>()));
    EXPECT_EQ(result["style"], "highlight");
    EXPECT_EQ(result["lines"], 2);
    EXPECT_EQ(result["width"], c.shown_w);
    EXPECT_EQ(result["height"], c.shown_h);
    EXPECT_EQ(testing::DecodeErrors(output), "");
    EXPECT_EQ(testing::DisplaySize(output), std::make_pair(c.shown_w, c.shown_h));
    EXPECT_EQ(testing::PacketMd5(output, "a"), testing::PacketMd5(input, "a")) << "sound copied";
    EXPECT_NEAR(testing::ProbeDuration(output), testing::ProbeDuration(input), 0.1);

    // The same captions all in white are what the highlight is found
    // against: the highlighted word is where they turn yellow, whatever the
    // picture behind (the test pattern has yellow of its own).
    std::string white = f.CallOk(kBurnCaptions, {{"input", input}, {"style", "plain"}, {"output", "white.mp4"}})
                            ["output"].get<std::string>();
    std::vector<double> times;
    for (const auto& word : speech.words) times.insert(times.end(), {word.start - 0.15, (word.start + word.end) / 2});
    Pair frames = FramesOf(white, output, times, c.shown_w, c.shown_h);
    ASSERT_EQ(frames.after.size(), times.size());
    Spot last;
    for (size_t i = 0; i < speech.words.size(); ++i) {
      const auto& word = speech.words[i];
      SCOPED_TRACE(word.text);
      Spot early = NewYellow(frames.before[2 * i], frames.after[2 * i], c.shown_w);
      EXPECT_LE(early.count, 2) << "nothing highlighted at " << word.start - 0.15;
      Spot lit = NewYellow(frames.before[2 * i + 1], frames.after[2 * i + 1], c.shown_w);
      EXPECT_GT(lit.count, 20) << "highlighted at " << (word.start + word.end) / 2;
      if (lit.count == 0) continue;
      if (i % 3 != 0) {
        bool next_row = lit.y > last.y + 5;
        EXPECT_TRUE(next_row || (std::abs(lit.y - last.y) <= 5 && lit.x > last.x))
            << "the highlight moves on along the line: from " << last.x << "," << last.y << " to " << lit.x << ","
            << lit.y;
      }
      last = lit;
      EXPECT_GT(lit.top, c.shown_h / 2) << "in the lower half";
      if (c.shown_h > c.shown_w) {
        EXPECT_LT(lit.bottom, c.shown_h * 0.8) << "clear of the bottom fifth";
      }
    }
  }
}

// Lines too wide for the frame are wrapped, and a word too wide even alone
// is drawn smaller: no caption pixel in the outermost columns, on 16:9 and
// 9:16, with many long words, a big size and the widest letters.
TEST(BurnCaptionsTest, NoLinePastTheFrameEdge) {
  struct Case {
    const char* name;
    int width, height;
    Json args;
    std::vector<std::string> words;
  };
  const std::vector<std::string> long_words = {"Extraordinarily", "wonderful", "MOMENTS", "happening",
                                               "everywhere",      "simultaneously", "tonight", "WOW"};
  const Case cases[] = {
      {"landscape_eight_words", 320, 180, {{"words", 8}, {"size", 40}}, long_words},
      {"portrait_eight_words", 180, 320, {{"words", 8}, {"size", 40}, {"uppercase", true}}, long_words},
      {"portrait_one_wide_word", 180, 320, {{"words", 1}, {"size", 120}, {"font", "DejaVu Sans"}},
       {"MWMWMWMWMW"}},
      {"landscape_top_big", 320, 180, {{"words", 4}, {"size", 90}, {"position", "top"}, {"style", "plain"}},
       {"WWWW", "mmmm", "MMMM", "wwww"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolFixture f;
    std::string input = f.dir.File("clip.mp4");
    MakeClip(input, {.seconds = 2.0, .audio = true, .video = true, .width = c.width, .height = c.height});
    Transcript transcript;
    TranscriptSegment segment;
    double step = 1.6 / static_cast<double>(c.words.size());
    for (size_t i = 0; i < c.words.size(); ++i)
      segment.words.push_back(Word(0.1 + i * step, 0.1 + (i + 0.8) * step, c.words[i]));
    transcript.segments.push_back(segment);
    std::string words_path = f.dir.File("clip.words.json");
    ASSERT_TRUE(WriteFile(words_path, RenderTranscript(transcript)));
    Json args = c.args;
    args["input"] = input;
    args["transcript"] = words_path;
    Json result = f.CallOk(kBurnCaptions, args);
    EXPECT_GT(result["wrapped"].get<int>() + result["shrunk"].get<int>(), 0) << result.dump();

    Pair frames = FramesOf(input, result["output"].get<std::string>(), {1.75}, c.width, c.height);
    ASSERT_EQ(frames.after.size(), 1u);
    Spot drawn = Drawn(frames.before[0], frames.after[0], c.width);
    EXPECT_GT(drawn.count, 100) << "the caption is drawn";
    EXPECT_GE(drawn.left, 3) << "inside the left edge";
    EXPECT_LE(drawn.right, c.width - 4) << "inside the right edge";
    EXPECT_GE(drawn.top, 1) << "inside the top edge";
    EXPECT_LE(drawn.bottom, c.height - 2) << "inside the bottom edge";
  }
}

// A .srt as the transcript: its lines, shown while their cues last, in one
// colour; pop shows a line's words one by one.
TEST(BurnCaptionsTest, SubtitleLinesAndWordsThatPop) {
  ToolFixture f;
  std::string input = f.dir.File("clip.mp4");
  MakeClip(input, {.seconds = 3.0, .width = 320, .height = 180});
  const Json size = 20;  // big enough to count its pixels on a small frame
  std::string srt = f.dir.File("clip.srt");
  ASSERT_TRUE(WriteFile(srt, "1\n00:00:00,500 --> 00:00:01,500\nHello there\n\n"));
  Json plain = f.CallOk(kBurnCaptions, {{"input", input}, {"transcript", srt}, {"size", size}, {"output", "lines.mp4"}});
  EXPECT_EQ(plain["style"], "plain");
  Pair lines = FramesOf(input, plain["output"].get<std::string>(), {1.0, 2.0}, 320, 180);
  ASSERT_EQ(lines.after.size(), 2u);
  EXPECT_GT(Drawn(lines.before[0], lines.after[0], 320).count, 100) << "shown during its cue";
  EXPECT_EQ(NewYellow(lines.before[0], lines.after[0], 320).count, 0) << "nothing highlighted";
  EXPECT_EQ(Drawn(lines.before[1], lines.after[1], 320).count, 0) << "gone after it";

  Transcript transcript;
  transcript.segments.push_back({0.2, 2.4, "", {Word(0.2, 0.6, "first"), Word(1.0, 1.4, "second"), Word(1.8, 2.2, "third")}});
  std::string words_path = f.dir.File("clip.words.json");
  ASSERT_TRUE(WriteFile(words_path, RenderTranscript(transcript)));
  Json pop = f.CallOk(kBurnCaptions, {{"input", input}, {"transcript", words_path}, {"size", size}, {"style", "pop"}});
  Pair popped = FramesOf(input, pop["output"].get<std::string>(), {0.4, 1.2, 2.0}, 320, 180);
  ASSERT_EQ(popped.after.size(), 3u);
  Spot one = Drawn(popped.before[0], popped.after[0], 320);
  Spot two = Drawn(popped.before[1], popped.after[1], 320);
  Spot three = Drawn(popped.before[2], popped.after[2], 320);
  EXPECT_GT(one.count, 30);
  EXPECT_GT(two.count, one.count * 3 / 2) << "the second word has appeared";
  EXPECT_GT(three.count, two.count * 5 / 4) << "the third word has appeared";
  EXPECT_NEAR(one.left, three.left, 2) << "the words keep their places as others appear";
}

TEST(BurnCaptionsTest, BadArguments) {
  ToolFixture f;
  std::string input = f.dir.File("clip.mp4"), sound = f.dir.File("voice.m4a");
  MakeClip(input, {.seconds = 1.0});
  MakeClip(sound, {.seconds = 1.0, .video = false});
  std::string words = f.dir.File("clip.words.json"), junk = f.dir.File("junk.words.json");
  std::string empty = f.dir.File("empty.words.json"), backwards = f.dir.File("backwards.words.json");
  ASSERT_TRUE(WriteFile(words, R"({"segments":[{"words":[{"start":0.1,"end":0.5,"text":"hi"}]}]})"));
  ASSERT_TRUE(WriteFile(junk, "this is not json"));
  ASSERT_TRUE(WriteFile(empty, R"({"segments":[]})"));
  ASSERT_TRUE(WriteFile(backwards, R"({"segments":[{"words":[{"start":0.5,"end":0.1,"text":"hello"}]}]})"));
  struct Case {
    Json args;
    std::string code, message;  // message: a part of it
  };
  const Case cases[] = {
      {{}, "INVALID_INPUT", "input is required"},
      {{{"input", input}, {"transcript", words}, {"style", "karaoke"}}, "INVALID_INPUT",
       "style must be highlight, pop or plain"},
      {{{"input", input}, {"transcript", words}, {"words", 0}}, "INVALID_INPUT", "words must be between 1 and 8"},
      {{{"input", input}, {"transcript", words}, {"words", 9}}, "INVALID_INPUT", "words must be between 1 and 8"},
      {{{"input", input}, {"transcript", words}, {"size", 2}}, "INVALID_INPUT", "size must be between 4 and 2000"},
      {{{"input", input}, {"transcript", words}, {"highlight_color", "sunset"}}, "INVALID_INPUT",
       "highlight_color must be a colour name"},
      {{{"input", input}, {"transcript", words}, {"color", "#12345"}}, "INVALID_INPUT", "color must be a colour"},
      {{{"input", input}, {"transcript", words}, {"position", "left"}}, "INVALID_INPUT",
       "position must be bottom, center or top"},
      {{{"input", input}}, "FILE_NOT_FOUND", "No transcript of " + input + " at " + f.config.OutputDir +
                                                 "/clip.words.json: run transcribe on it first"},
      {{{"input", input}, {"transcript", f.dir.File("none.srt")}}, "FILE_NOT_FOUND",
       "File not found: " + f.dir.File("none.srt")},
      {{{"input", input}, {"transcript", junk}}, "INVALID_INPUT", junk},
      {{{"input", input}, {"transcript", backwards}}, "INVALID_INPUT", "\"hello\""},
      {{{"input", input}, {"transcript", empty}}, "INVALID_INPUT", empty + " holds no words to caption"},
      {{{"input", sound}, {"transcript", words}}, "FFMPEG_ENCODE_ERROR", "has no video stream"},
      {{{"input", input}, {"transcript", words}, {"output", "x.ass"}}, "INVALID_INPUT", "output must be a video"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    Json error = f.CallError(kBurnCaptions, c.args);
    EXPECT_EQ(error["code"], c.code);
    EXPECT_NE(error["message"].get<std::string>().find(c.message), std::string::npos) << error["message"];
  }
  EXPECT_FALSE(IsRegularFile(f.config.OutputDir + "/clip_captioned.mp4")) << "no output from a refused call";
}

}  // namespace
}  // namespace rw
