// render_edit on real media: a spoken talk, a phone's portrait clip stored
// turned, a silent source at 29.97 fps and a short music file, rendered as
// one 9:16 edit. What a viewer would notice is checked: its length, the
// picture each clip starts with, the words highlighted where they are now
// said, the loudness, and the music dipping under the voice.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "media/loudness.h"
#include "media/transcript.h"
#include "support/media_checks.h"
#include "support/media_corpus.h"
#include "support/speech.h"
#include "support/test_support.h"
#include "tools/tools.h"

namespace rw {
namespace {

using testing::FramePixels;
using testing::MeanAbsDiff;
using testing::ProbeDuration;
using testing::RunCommand;
using testing::Speech;
using testing::ToolFixture;

// Yellow that was not yellow in `before` (the same frame captioned in
// white): where the spoken word is highlighted.
int NewYellow(const std::string& before, const std::string& after) {
  auto at = [](const std::string& rgb, size_t i) { return static_cast<unsigned char>(rgb[i]); };
  int count = 0;
  for (size_t i = 0; i + 2 < after.size() && i + 2 < before.size(); i += 3) {
    bool yellow = at(after, i) > 190 && at(after, i + 1) > 190 && at(after, i + 2) < 110;
    bool was_far = at(before, i) < 120 || at(before, i + 1) < 120 || at(before, i + 2) > 170;
    count += yellow && was_far;
  }
  return count;
}

// The mean volume of the music alone between two times of `path`: the bed
// is a 10 kHz tone, above anything the voice holds (speech made at 16 kHz
// has nothing beyond 8 kHz).
double HumVolume(const std::string& path, double from, double to) {
  std::string err;
  RunCommand({"ffmpeg", "-hide_banner", "-nostats", "-ss", std::to_string(from), "-t", std::to_string(to - from),
              "-i", path, "-af", "highpass=f=9000,highpass=f=9000,highpass=f=9000,highpass=f=9000,volumedetect", "-f", "null",
              "-"},
             nullptr, &err);
  size_t at = err.find("mean_volume: ");
  return at == std::string::npos ? NAN : std::stod(err.substr(at + 13));
}

// The levelling reaches the target on sounds that take each of its ways:
// a quiet tone (one gain), and speech, whose peaks the gain lifts past the
// ceiling (a limiter on them, and the gain that makes up for the loudness
// it takes found among a few tried). Measured as render_edit measures:
// the sample peak before, the true peak after.
TEST(LevellingTest, EachWayReachesTheTargetWithinItsCeiling) {
  ToolFixture f;
  Speech speech = testing::MakeSpeech(f.dir.File("said.wav"), {"level", "this", "voice", "please"}, {0.3, 0.3, 0.3});
  struct Case {
    const char* name;
    std::vector<std::string> make;  // ffmpeg's input arguments
    bool limited;
  };
  const Case cases[] = {
      {"a quiet tone", {"-f", "lavfi", "-i", "sine=f=300:d=6,volume=-30dB"}, false},
      {"quiet speech", {"-i", speech.wav, "-af", "volume=-12dB"}, true},
      {"speech as loud as it gets", {"-i", speech.wav, "-af", "volume=-6dB"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string in = f.dir.File("in.wav");
    std::vector<std::string> make = {"ffmpeg", "-v", "error", "-y"};
    make.insert(make.end(), c.make.begin(), c.make.end());
    make.insert(make.end(), {"-ar", "48000", "-ac", "1", in});
    ASSERT_EQ(RunCommand(make), 0);
    auto measure = [&](const std::string& filter, const char* probe) {
      std::string err;
      RunCommand({"ffmpeg", "-hide_banner", "-nostats", "-i", in, "-af", filter + probe, "-f", "null", "-"}, nullptr,
                 &err);
      std::vector<Loudness> figures = ParseLoudness(err);
      EXPECT_EQ(figures.size(), 1u) << err;
      return figures.empty() ? Loudness{NAN, NAN, 0, 0} : figures[0];
    };
    Levelling levelling = LevellingFor(measure("", kQuickLoudnessProbe), -16);
    EXPECT_EQ(levelling.limited, c.limited);
    if (levelling.limited) {
      std::vector<Levelling> trials = levelling.Trials();
      std::vector<double> reached;
      for (const Levelling& trial : trials) reached.push_back(measure(trial.Filter() + ",", kQuickLoudnessProbe).integrated);
      levelling = Reaching(trials, reached, -16);
    }
    Loudness after = measure(levelling.Filter() + ",", kLoudnessProbe);
    EXPECT_NEAR(after.integrated, -16, 1.0) << levelling.Filter();
    EXPECT_LT(after.true_peak, -1.0) << levelling.Filter();
  }
}

class RenderEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MkdirAll(f.config.OutputDir));
    // Seven words with a long pause in the middle, where the music comes back.
    talk_speech = testing::MakeSpeech(f.dir.File("talk.wav"),
                                      {"one", "two", "three", "four", "five", "six", "seven"},
                                      {0.3, 0.3, 0.3, 1.6, 0.3, 0.3}, 0.4, 0.6);
    talk = f.dir.File("talk.mp4");
    testing::MakeSpeechClip(talk, talk_speech, 640, 360);
    // The transcript beside the input, where transcribe leaves it.
    ASSERT_TRUE(WriteFile(f.dir.File("talk.words.json"),
                          RenderTranscript(testing::TrueTranscript(talk_speech.words, talk_speech.duration))));

    phone_speech = testing::MakeSpeech(f.dir.File("phone.wav"), {"red", "green", "blue"}, {0.3, 0.3}, 0.3, 0.4);
    phone = f.dir.File("phone.mp4");
    testing::MakeSpeechClip(phone, phone_speech, 320, 180, 90);

    silent = f.dir.File("silent.mp4");
    ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc=size=640x480:rate=30000/1001:duration=3", "-c:v", "libx264", "-preset", "ultrafast",
                          "-g", "12", "-pix_fmt", "yuv420p", silent}),
              0);
    music = f.dir.File("hum.m4a");
    ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=10000:d=2.5", "-c:a", "aac",
                          music}),
              0);
  }

  ToolFixture f;
  Speech talk_speech, phone_speech;
  std::string talk, phone, silent, music;
};

TEST_F(RenderEditTest, OneRenderOfSeveralSourcesFramedCaptionedLevelledAndScored) {
  const auto& w = talk_speech.words;
  // The talk from its first word to its last, the phone clip (its own
  // transcript, which holds a stray word far past its end), the silent
  // source, and the talk's first words again.
  std::string phone_words = f.dir.File("phone-words.json");
  Transcript phone_transcript = testing::TrueTranscript(phone_speech.words, phone_speech.duration);
  TranscriptWord stray;
  stray.start = 40;
  stray.end = 40.4;
  stray.text = "elsewhere";
  phone_transcript.segments.back().words.push_back(stray);
  ASSERT_TRUE(WriteFile(phone_words, RenderTranscript(phone_transcript)));
  const double talk_start = w.front().start - 0.2, talk_end = w.back().end + 0.2;
  Json clips = {{{"input", talk}, {"start", talk_start}, {"end", talk_end}},
                {{"input", phone}, {"transcript", phone_words}},
                {{"input", silent}, {"start", "0.5"}, {"end", "1.5"}},
                {{"input", talk}, {"start", 0}, {"end", w[1].end + 0.1}}};
  Json result = f.CallOk(kRenderEdit, {{"clips", clips},
                                       {"aspect", "9:16"},
                                       {"size", 360},
                                       {"captions", Json::object()},
                                       {"audio", {{"music", music}, {"loudness", -16}}},
                                       {"output", "short.mp4"}});
  std::string output = result["output"];
  EXPECT_EQ(output, f.config.OutputDir + "/short.mp4");
  EXPECT_EQ(result["preset"], "tiktok");
  EXPECT_EQ(result["width"], 360);
  EXPECT_EQ(result["height"], 640);
  EXPECT_EQ(testing::DecodeErrors(output), "");
  EXPECT_EQ(testing::DisplaySize(output), std::make_pair(360, 640));

  // The length is the sum of the clips, within a frame each (25 fps, the
  // first clip's rate).
  const double lengths[] = {talk_end - talk_start, phone_speech.duration, 1.0, w[1].end + 0.1};
  double sum = 0;
  for (double length : lengths) sum += length;
  EXPECT_NEAR(ProbeDuration(output), sum, 4 * 0.04 + 0.03);
  ASSERT_EQ(result["clips"].size(), 4u);
  std::vector<double> at;
  for (const Json& clip : result["clips"]) at.push_back(clip["at"].get<double>());
  for (size_t k = 1; k < 4; ++k) EXPECT_NEAR(at[k] - at[k - 1], lengths[k - 1], 0.04 + 1e-9) << k;

  // Each clip begins with its own first frame, cut to 9:16 about its
  // middle: the top half is compared, clear of the captions.
  struct Start {
    std::string source;
    double time;
    std::string frame;  // the source frame brought to the output's
  };
  const Start starts[] = {
      {talk, talk_start, "crop=202:360:219:0,scale=360:640"},
      {phone, 0, "scale=360:640"},
      {silent, 0.5, "crop=270:480:185:0,scale=360:640"},
      {talk, 0, "crop=202:360:219:0,scale=360:640"},
  };
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    std::string got = FramePixels(output, at[k] + 0.01, "crop=iw:ih/2:0:0", 36, 32, "rgb24");
    std::string want = FramePixels(starts[k].source, starts[k].time + 0.01, starts[k].frame + ",crop=iw:ih/2:0:0", 36,
                                   32, "rgb24");
    ASSERT_FALSE(got.empty());
    ASSERT_FALSE(want.empty());
    EXPECT_LT(MeanAbsDiff(got, want), 14) << "the clip's first frame";
    if (k > 0) {
      std::string before = FramePixels(output, at[k] - 0.05, "crop=iw:ih/2:0:0", 36, 32, "rgb24");
      EXPECT_GT(MeanAbsDiff(before, want), MeanAbsDiff(got, want) + 5) << "and not the last clip's";
    }
  }

  // The words kept: the talk's seven, the phone's three (the stray one
  // left out and said so), none for the silent clip, two of the talk again.
  EXPECT_EQ(result["words"], 12);
  EXPECT_NE(result["warning"].get<std::string>().find("1 words of a transcript lie beyond"), std::string::npos)
      << result["warning"];
  EXPECT_NE(result["warning"].get<std::string>().find("goes back in time"), std::string::npos) << result["warning"];
  std::string script = result["captions"], words_file = result["transcript"];
  EXPECT_EQ(script, f.config.OutputDir + "/short.ass");
  EXPECT_EQ(words_file, f.config.OutputDir + "/short.words.json");
  auto text = ReadFile(words_file);
  ASSERT_TRUE(text);
  auto said = ParseTranscript(*text, words_file);
  ASSERT_TRUE(said) << said.error();
  std::vector<const TranscriptWord*> kept = AllWords(*said);
  ASSERT_EQ(kept.size(), 12u);
  // Each word at its new place: where its clip starts in the output, plus
  // its time in the clip.
  for (size_t i = 0; i < 7; ++i)
    EXPECT_NEAR(kept[i]->start, w[i].start - talk_start, 0.002) << kept[i]->text;
  for (size_t i = 0; i < 3; ++i)
    EXPECT_NEAR(kept[7 + i]->start, at[1] + phone_speech.words[i].start, 0.002) << kept[7 + i]->text;
  for (size_t i = 0; i < 2; ++i) EXPECT_NEAR(kept[10 + i]->start, at[3] + w[i].start, 0.002) << kept[10 + i]->text;

  // The highlight lights each word while it is said at its new time, and
  // not just before it: against the same render captioned in white.
  Json plain = f.CallOk(kRenderEdit, {{"clips", clips},
                                      {"aspect", "9:16"},
                                      {"size", 360},
                                      {"captions", {{"style", "plain"}}},
                                      {"audio", {{"loudness", "off"}}},
                                      {"output", "plain.mp4"}});
  for (const TranscriptWord* word : kept) {
    SCOPED_TRACE(word->text + " at " + std::to_string(word->start));
    double middle = (word->start + word->end) / 2;
    std::string lit = FramePixels(output, middle, "", 180, 320, "rgb24");
    std::string white = FramePixels(plain["output"], middle, "", 180, 320, "rgb24");
    EXPECT_GT(NewYellow(white, lit), 15) << "highlighted while said";
  }
  double first = kept[0]->start;
  EXPECT_LE(NewYellow(FramePixels(plain["output"], first - 0.15, "", 180, 320, "rgb24"),
                      FramePixels(output, first - 0.15, "", 180, 320, "rgb24")),
            2)
      << "nothing lit before the first word";

  // Levelled to the target, and measured.
  EXPECT_NEAR(testing::IntegratedLoudness(output), -16, 1.0);
  EXPECT_NEAR(result["loudness"]["integrated"].get<double>(), -16, 1.0);
  EXPECT_EQ(result["loudness"]["target"], -16);
  // The 2.5 s of music looped under the whole edit, lower by 10 dB and more
  // under speech than in the long pause between "three" and "four".
  EXPECT_GT(result["music"]["copies"].get<int>(), 1);
  double speaking = HumVolume(output, w[0].start - talk_start, w[2].end - talk_start);
  double pause = HumVolume(output, w[2].end - talk_start + 0.6, w[3].start - talk_start - 0.1);
  EXPECT_GT(pause - speaking, 10) << "speech " << speaking << " dB, pause " << pause << " dB";
  double silent_clip = HumVolume(output, at[2] + 0.6, at[3] - 0.1);
  EXPECT_GT(silent_clip, -60) << "the music goes on under the silent clip";
}

TEST_F(RenderEditTest, CrossfadesOverlapTheClipsAndShortenTheEdit) {
  Json result = f.CallOk(kRenderEdit, {{"clips",
                                        {{{"input", talk}, {"start", 0}, {"end", 2}},
                                         {{"input", silent}, {"start", 0}, {"end", 2}},
                                         {{"input", phone}, {"start", 0}, {"end", 1}}}},
                                       {"size", 180},
                                       {"transition", "crossfade"},
                                       {"transition_duration", 0.4},
                                       {"audio", {{"loudness", "off"}}}});
  EXPECT_EQ(result["transition"], "crossfade");
  EXPECT_EQ(result["preset"], "youtube") << "a landscape edit";
  EXPECT_EQ(result["width"], 320);
  EXPECT_EQ(result["clips"][1]["at"], 1.6);
  EXPECT_EQ(result["clips"][2]["at"], 3.2);
  std::string output = result["output"];
  EXPECT_EQ(output, f.config.OutputDir + "/talk_edit.mp4");
  EXPECT_NEAR(ProbeDuration(output), 4.2, 0.08);
  EXPECT_EQ(testing::DecodeErrors(output), "");
  // Halfway through the first crossfade both pictures show: the frame
  // differs from each clip's own.
  std::string mid = FramePixels(output, 1.8, "", 32, 18, "rgb24");
  std::string talk_frame = FramePixels(talk, 1.8, "crop=640:360:0:0,scale=320:180", 32, 18, "rgb24");
  std::string silent_frame = FramePixels(silent, 0.2, "crop=640:360:0:60,scale=320:180", 32, 18, "rgb24");
  EXPECT_GT(MeanAbsDiff(mid, talk_frame), 8);
  EXPECT_GT(MeanAbsDiff(mid, silent_frame), 8);
}

// A plan of 500 short clips of one source: one ffmpeg run, the graph
// through a file, the length the sum of the clips.
TEST_F(RenderEditTest, FiveHundredClips) {
  Json clips = Json::array();
  for (int i = 0; i < 500; ++i) {
    double start = std::fmod(i * 0.37, talk_speech.duration - 0.2);
    clips.push_back({{"input", talk}, {"start", start}, {"end", start + 0.08}});
  }
  Json result = f.CallOk(kRenderEdit, {{"clips", clips},
                                       {"size", 64},
                                       {"preset", "web"},
                                       {"audio", {{"loudness", "off"}}},
                                       {"output", "many.mp4"}});
  EXPECT_NEAR(ProbeDuration(result["output"]), 500 * 0.08, 0.1);
  EXPECT_EQ(result["clips"].size(), 500u);
  EXPECT_DOUBLE_EQ(result["clips"][499]["at"].get<double>(), 499 * 0.08);
}

TEST_F(RenderEditTest, RefusesWhatCannotBeRenderedNamingIt) {
  ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x64:d=1", "-c:v",
                        "libx264", "-preset", "ultrafast", f.dir.File("picture_only.mp4")}),
            0);
  Json one = {{{"input", talk}, {"start", 0}, {"end", 1}}};
  struct Case {
    Json args;
    const char* code;
    const char* says;
  };
  const Case cases[] = {
      {{{"clips", {{{"input", talk}}, {{"input", silent}, {"start", "4"}}}}}, "INVALID_TIMESTAMP", "clips[1]: start"},
      {{{"clips", {{{"input", talk}, {"start", "1"}, {"end", "1"}}}}}, "INVALID_TIMESTAMP", "clips[0]: end"},
      {{{"clips", one}, {"preset", "gif"}}, "INVALID_INPUT", "preset must be one of youtube"},
      {{{"clips", one}, {"transition", "wipe"}}, "INVALID_INPUT", "transition must be cut or crossfade"},
      {{{"clips", one}, {"captions", "yes"}}, "INVALID_INPUT", "captions must be an object"},
      {{{"clips", one}, {"captions", {{"style", "bold"}}}}, "INVALID_INPUT", "captions.style must be"},
      {{{"clips", one}, {"audio", {{"loudness", 3}}}}, "INVALID_INPUT", "audio.loudness must be"},
      {{{"clips", one}, {"audio", {{"music_volume", 6}}}}, "INVALID_INPUT", "audio.music_volume must be"},
      {{{"clips", one}, {"audio", {{"music", f.dir.File("none.mp3")}}}}, "FILE_NOT_FOUND", "none.mp3"},
      {{{"clips", one}, {"audio", {{"music", f.dir.File("picture_only.mp4")}}}}, "INVALID_INPUT",
       "audio.music has no sound"},
      {{{"clips", one}, {"output", "edit.avi"}}, "INVALID_INPUT", "output must be an .mp4"},
      {{{"clips", one}, {"output", talk}}, "INVALID_INPUT", "talk.mp4"},
      {{{"clips", {{{"input", silent}}}}, {"captions", Json::object()}}, "FILE_NOT_FOUND", "run transcribe"},
      {{{"clips", {{{"input", talk}, {"start", 0}, {"end", 0.3}}, {{"input", talk}}}},
        {"transition", "crossfade"},
        {"transition_duration", 0.5}},
       "INVALID_TIMESTAMP",
       "clips[0] lasts 0.320 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    Json error = f.CallError(kRenderEdit, c.args);
    EXPECT_EQ(error["code"], c.code);
    EXPECT_NE(error["message"].get<std::string>().find(c.says), std::string::npos) << error["message"];
  }
  Json many = Json::array();
  for (int i = 0; i < 501; ++i) many.push_back({{"input", talk}});
  EXPECT_EQ(f.CallError(kRenderEdit, {{"clips", many}})["message"], "clips holds 501 pieces; an edit takes at most 500");
  EXPECT_FALSE(std::filesystem::exists(f.config.OutputDir + "/talk_edit.mp4")) << "nothing written";
}

}  // namespace
}  // namespace rw
