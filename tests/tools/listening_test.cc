// detect_silence and remove_silence on sound with silences at known times,
// made by the tests with ffmpeg: times within 50 ms of the truth, and jump
// cuts that keep the picture with its sound.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings.h"
#include "base/timestamps.h"
#include "support/media_checks.h"
#include "support/media_corpus.h"
#include "support/test_support.h"
#include "tools/tools.h"

namespace rw {
namespace {

using testing::BeepOnsets;
using testing::CorpusFile;
using testing::DecodeErrors;
using testing::FlashTimes;
using testing::FrameValues;
using testing::ListTree;
using testing::ProbeDuration;
using testing::RunCommand;
using testing::StreamTypes;
using testing::TempDir;
using testing::ToolFixture;

// Silences are found to 50 ms.
constexpr double kSilenceSlack = 0.05;

struct Span {
  double start, end;
};

// A 440 Hz tone, silent over [1, 2], [3.3, 4.1] and [5.2, 6] (to the end):
// the sound of a talk with pauses.
const std::vector<Span> kTruth = {{1, 2}, {3.3, 4.1}, {5.2, 6}};
constexpr char kPausedTone[] =
    "aevalsrc='if(between(t\\,1\\,2)+between(t\\,3.3\\,4.1)+gt(t\\,5.2)\\,0\\,0.5*sin(2*PI*440*t))':s=48000:d=6";

// The paused tone at `path` (format by extension), with a 25 fps picture
// when the container takes one.
void MakePausedClip(const std::string& path, bool video) {
  std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y"};
  if (video) args.insert(args.end(), {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=6"});
  args.insert(args.end(), {"-f", "lavfi", "-i", kPausedTone});
  if (video) args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-c:a", "aac"});
  args.push_back(path);
  std::string err;
  ASSERT_EQ(RunCommand(args, nullptr, &err), 0) << err;
}

// The paused tone in the containers users have, made once.
struct PausedClips {
  TempDir dir;
  std::string mp4 = dir.File("talk.mp4"), wav = dir.File("talk.wav"), mp3 = dir.File("talk.mp3"),
              m4a = dir.File("talk.m4a");
  PausedClips() {
    MakePausedClip(mp4, true);
    for (const std::string& path : {wav, mp3, m4a}) MakePausedClip(path, false);
  }
};
const PausedClips& Paused() {
  static PausedClips clips;
  return clips;
}

double Seconds(const Json& time) {
  EXPECT_TRUE(time.is_string()) << time.dump();
  if (!time.is_string()) return -1;
  auto seconds = TimestampToSeconds(time.get<std::string>());
  EXPECT_TRUE(seconds) << time.dump();
  return seconds.value_or(-1);
}

void ExpectSilences(const Json& result, const std::vector<Span>& want) {
  const Json& silences = result["silences"];
  ASSERT_EQ(silences.size(), want.size()) << result.dump(2);
  EXPECT_EQ(result["count"], want.size());
  double total = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    const Json& s = silences[i];
    EXPECT_EQ(s.size(), 3u);
    EXPECT_NEAR(Seconds(s["start"]), want[i].start, kSilenceSlack);
    EXPECT_NEAR(Seconds(s["end"]), want[i].end, kSilenceSlack);
    EXPECT_NEAR(s["duration"].get<double>(), Seconds(s["end"]) - Seconds(s["start"]), 0.0015);
    total += s["duration"].get<double>();
  }
  EXPECT_NEAR(result["total_silence"].get<double>(), total, 0.002);
}

void ExpectDetection(const std::string& input, const Json& extra, const std::vector<Span>& want, double duration) {
  ToolFixture f;
  Json args = extra;
  args["input"] = input;
  Json result = f.CallOk(kDetectSilence, args);
  EXPECT_EQ(result["input"], input);
  ExpectSilences(result, want);
  EXPECT_NEAR(result["duration"].get<double>(), duration, 0.06);
}

TEST(DetectSilenceTest, FindsThePausesInEveryContainer) {
  const PausedClips& clips = Paused();
  for (const std::string& input : {clips.mp4, clips.wav, clips.mp3, clips.m4a}) {
    SCOPED_TRACE(input);
    ExpectDetection(input, Json::object(), kTruth, 6);
  }
}

TEST(DetectSilenceTest, RangesAndLevels) {
  struct Case {
    const char* what;
    Json args;
    std::vector<Span> want;
    double duration;
  };
  const Case cases[] = {
      {"a range: times of the file, cut to the range",
       {{"start", "1.5"}, {"end", "00:00:04.500"}},
       {{1.5, 2}, {3.3, 4.1}},
       3},
      {"from a time to the end", {{"start", "0:03.5"}}, {{3.5, 4.1}, {5.2, 6}}, 2.5},
      {"longer pauses only", {{"min_duration", 0.9}}, {{1, 2}}, 6},
      {"a stricter level finds the same digital silence", {{"noise", -60}, {"min_duration", 0.7}}, kTruth, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectDetection(Paused().mp4, c.args, c.want, c.duration);
  }
}

TEST(DetectSilenceTest, TimesAreAcceptedByTheCuttingTools) {
  ToolFixture f;
  const std::string& input = Paused().mp4;
  Json result = f.CallOk(kDetectSilence, {{"input", input}});
  ASSERT_EQ(result["silences"].size(), 3u);
  // The sound between the first two pauses.
  std::string from = result["silences"][0]["end"], to = result["silences"][1]["start"];
  Json trimmed = f.CallOk(kTrimVideo, {{"input", input}, {"start", from}, {"end", to}});
  EXPECT_EQ(trimmed["start"], from);
  EXPECT_EQ(trimmed["end"], to);
  EXPECT_EQ(DecodeErrors(trimmed["output"]), "");
}

TEST(DetectSilenceTest, SoundWithoutPauses) {
  ToolFixture f;
  std::string input = CorpusFile("mono44.mp3");
  Json result = f.CallOk(kDetectSilence, {{"input", input}});
  EXPECT_EQ(result["silences"], Json::array());
  EXPECT_EQ(result["count"], 0);
  EXPECT_EQ(result["total_silence"], 0);
  EXPECT_NEAR(result["duration"].get<double>(), 3, 0.06);
}

// Refusals that come before any program runs, and those that need the
// input's length or streams; nothing is written either way.
TEST(ListeningToolsTest, BadInput) {
  const std::string& input = Paused().wav;
  std::string no_sound = CorpusFile("screen.mp4");
  struct Case {
    const ToolDef* tool;
    Json args;
    std::string code, message;
  };
  const Case cases[] = {
      {&kDetectSilence, Json::object(), "INVALID_INPUT", "input is required"},
      {&kRemoveSilence, {{"input", ""}}, "INVALID_INPUT", "input is required"},
      {&kDetectSilence, {{"input", input}, {"noise", 3}}, "INVALID_INPUT", "noise must be between -100 and 0 (dB)"},
      {&kRemoveSilence, {{"input", input}, {"noise", -200}}, "INVALID_INPUT", "noise must be between -100 and 0 (dB)"},
      {&kDetectSilence, {{"input", input}, {"min_duration", -1}}, "INVALID_INPUT",
       "min_duration must be more than 0 and at most 3600 (seconds)"},
      {&kRemoveSilence, {{"input", input}, {"min_duration", 0}}, "INVALID_INPUT",
       "min_duration must be more than 0 and at most 3600 (seconds)"},
      {&kRemoveSilence, {{"input", input}, {"padding", -0.1}}, "INVALID_INPUT",
       "padding must be between 0 and 60 (seconds)"},
      {&kDetectSilence, {{"input", input}, {"start", "soon"}}, "INVALID_TIMESTAMP",
       "start: invalid timestamp format: soon (use MM:SS or HH:MM:SS)"},
      {&kDetectSilence, {{"input", input}, {"start", "0:04"}, {"end", "0:03.5"}}, "INVALID_TIMESTAMP",
       "end 00:00:03.500 is not after start 00:00:04.000"},
      {&kDetectSilence, {{"input", input}, {"start", "0:06"}}, "INVALID_TIMESTAMP",
       "start 00:00:06.000 is past the end of the input (00:00:06.000)"},
      {&kDetectSilence, {{"input", input}, {"end", "0:07"}}, "INVALID_TIMESTAMP",
       "end 00:00:07.000 is past the end of the input (00:00:06.000)"},
      {&kDetectSilence, {{"input", no_sound}}, "INVALID_INPUT", no_sound + " has no audio stream"},
      {&kRemoveSilence, {{"input", no_sound}}, "INVALID_INPUT", no_sound + " has no audio stream"},
      {&kRemoveSilence, {{"input", input}, {"output", input}}, "INVALID_INPUT",
       "output would overwrite the input: " + input},
      {&kDetectSilence, {{"input", "/nonexistent/talk.mp4"}}, "FILE_NOT_FOUND", "File not found: /nonexistent/talk.mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    ToolFixture f;
    Json error = f.CallError(*c.tool, c.args);
    EXPECT_EQ(error["code"], c.code);
    EXPECT_EQ(error["message"], c.message);
    EXPECT_EQ(ListTree(f.config.OutputDir), std::set<std::string>{});
  }
}

// ---------------------------------------------------------------------------

// A white frame with a beep at the start of every second, silence between:
// after the cuts every flash still comes with its beep.
TEST(RemoveSilenceTest, PictureStaysWithItsSound) {
  ToolFixture f;
  std::string input = CorpusFile("flash_beep.mp4");
  Json result = f.CallOk(kRemoveSilence, {{"input", input}});
  std::string output = result["output"];
  EXPECT_EQ(output, f.config.OutputDir + "/flash_beep_nosilence.mp4");
  EXPECT_EQ(result["status"], "ok");
  // Beeps of 40 ms a second apart; each pause loses all but 0.15 s on
  // either side (the last one all but 0.15 s after its beep), the cuts
  // moved to the nearest frame.
  EXPECT_EQ(result["kept"], 4);
  EXPECT_NEAR(result["duration_before"].get<double>(), 4, 0.05);
  EXPECT_NEAR(result["duration_after"].get<double>(), 0.19 + 3 * 0.34, 0.05);
  EXPECT_NEAR(result["removed_seconds"].get<double>(),
              result["duration_before"].get<double>() - result["duration_after"].get<double>(), 0.0015);

  EXPECT_EQ(StreamTypes(output), (std::vector<std::string>{"video", "audio"}));
  EXPECT_EQ(DecodeErrors(output), "");
  EXPECT_NEAR(ProbeDuration(output), result["duration_after"].get<double>(), 0.1);
  std::vector<double> flashes = FlashTimes(output);
  std::vector<double> beeps = BeepOnsets(output);
  ASSERT_EQ(flashes.size(), 4u) << ::testing::PrintToString(flashes);
  ASSERT_EQ(beeps.size(), 4u) << ::testing::PrintToString(beeps);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(std::fabs(beeps[i] - flashes[i]), 1.0 / 30);
    // The pauses are gone: a flash follows the one before by the kept air.
    if (i > 0) {
      EXPECT_NEAR(flashes[i] - flashes[i - 1], 0.34, 0.05);
    }
  }
}

// The paused tone in every container: silences longer than min_duration
// shrink to the padding, the rest stays.
class RemoveSilenceContainerTest : public ::testing::TestWithParam<const char*> {};

TEST_P(RemoveSilenceContainerTest, PausesShrinkToThePadding) {
  const PausedClips& clips = Paused();
  std::string input = clips.dir.File(std::string("talk.") + GetParam());
  // Pauses of 1, 0.8 and 0.8 s (the last at the end) lose all but 0.15 s
  // beside the sound.
  const double removed = 0.7 + 0.5 + 0.65;
  ToolFixture f;
  Json result = f.CallOk(kRemoveSilence, {{"input", input}});
  std::string output = result["output"];
  EXPECT_EQ(output, f.config.OutputDir + "/talk_nosilence." + GetParam());
  EXPECT_EQ(result["kept"], 3);
  EXPECT_NEAR(result["removed_seconds"].get<double>(), removed, 0.1);
  EXPECT_NEAR(result["duration_after"].get<double>(), 6 - removed, 0.1);
  EXPECT_EQ(StreamTypes(output), StreamTypes(input));
  EXPECT_EQ(DecodeErrors(output), "");
  EXPECT_NEAR(ProbeDuration(output), result["duration_after"].get<double>(), 0.1);
  // What is left of each pause is shorter than any pause asked for.
  Json left = f.CallOk(kDetectSilence, {{"input", output}, {"min_duration", 0.4}});
  EXPECT_EQ(left["count"], 0) << left.dump(2);
}

INSTANTIATE_TEST_SUITE_P(Containers, RemoveSilenceContainerTest, ::testing::Values("wav", "mp3", "m4a", "mp4"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST(RemoveSilenceTest, NothingSilentStillWritesTheOutput) {
  ToolFixture f;
  std::string input = CorpusFile("mono44.mp4");
  std::string output = f.dir.File("same.mkv");
  Json result = f.CallOk(kRemoveSilence, {{"input", input}, {"output", output}});
  EXPECT_EQ(result["output"], output);
  EXPECT_EQ(result["kept"], 1);
  EXPECT_EQ(result["removed_seconds"], 0);
  EXPECT_EQ(result["duration_after"], result["duration_before"]);
  EXPECT_EQ(StreamTypes(output), (std::vector<std::string>{"video", "audio"}));
  EXPECT_NEAR(ProbeDuration(output), 3, 0.1);
  EXPECT_EQ(DecodeErrors(output), "");
}

// Many short pauses: a graph too long for a command line goes to ffmpeg in
// a scratch file, which is gone after the call.
TEST(RemoveSilenceTest, ManyPauses) {
  ToolFixture f;
  std::string input = f.dir.File("ticks.wav");
  std::string err;
  ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "aevalsrc='if(lt(mod(t\\,0.3)\\,0.1)\\,0.5*sin(2*PI*700*t)\\,0)':s=16000:d=18", input},
                       nullptr, &err),
            0)
      << err;
  Json result = f.CallOk(kRemoveSilence, {{"input", input}, {"min_duration", 0.15}, {"padding", 0.02}});
  EXPECT_EQ(result["kept"], 60);
  // 59 pauses of 0.2 s keep 0.04 s, and the last keeps 0.02 s.
  EXPECT_NEAR(result["duration_after"].get<double>(), 18 - 59 * 0.16 - 0.18, 0.1);
  EXPECT_NEAR(ProbeDuration(result["output"]), result["duration_after"].get<double>(), 0.02);
  EXPECT_EQ(ListTree(f.config.TempDir), std::set<std::string>{});
}

TEST(RemoveSilenceTest, NothingButSilence) {
  ToolFixture f;
  std::string input = f.dir.File("quiet.wav");
  ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-t", "2",
                        input}),
            0);
  Json error = f.CallError(kRemoveSilence, {{"input", input}});
  EXPECT_EQ(error["code"], "INVALID_INPUT");
  EXPECT_EQ(error["message"], input + " is silent from start to end (below -35 dB): nothing would be left");
  EXPECT_EQ(ListTree(f.config.OutputDir), std::set<std::string>{});
}

TEST(ListeningToolsTest, Declarations) {
  EXPECT_TRUE(StartsWith(kDetectSilence.decl.description, "Find the silent stretches of a video or audio file."));
  EXPECT_TRUE(StartsWith(kRemoveSilence.decl.description,
                         "Cut the silent stretches out of a video or audio file (jump cuts), keeping a little air "
                         "around the speech."));
  std::vector<std::string> detect, remove;
  for (const Param& p : kDetectSilence.decl.params) detect.push_back(p.name);
  for (const Param& p : kRemoveSilence.decl.params) remove.push_back(p.name);
  EXPECT_EQ(detect, (std::vector<std::string>{"input", "noise", "min_duration", "start", "end"}));
  EXPECT_EQ(remove, (std::vector<std::string>{"input", "noise", "min_duration", "padding", "output"}));
}

}  // namespace
}  // namespace rw
