#include "media/whisper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/fs.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

namespace rw {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

const std::string kFixtures = REELWRIGHT_FIXTURES;
const std::string kStandIn = kFixtures + "/whisper_standin.sh";
const std::string kCppStandIn = kFixtures + "/whisper_cpp_standin.sh";
const std::string kFfmpegStandIn = kFixtures + "/ffmpeg_whisper.sh";
const std::string kFailing = kFixtures + "/whisper_failing.sh";
const std::string kNoTranscript = kFixtures + "/whisper_no_transcript.sh";

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void Touch(const std::string& path, unsigned mode = 0644) {
  ASSERT_TRUE(WriteFile(path, "RIFF", mode));
  ::chmod(path.c_str(), mode);
}

// Each engine's argument list, pinned: the options that give word times,
// progress and the filler words.
TEST(WhisperRunnerTest, ArgumentListOfEachEngine) {
  TempDir dir;
  std::string audio = dir.File("speech.wav");
  Touch(audio);
  std::string model = dir.File("ggml-base.bin");
  Touch(model);
  struct Case {
    std::string program, engine, model, language;
    std::vector<std::string> want;
  };
  const std::string work = dir.path();
  const Case cases[] = {
      {kStandIn,
       "auto",
       "",
       "",
       {"--model", "medium", "--output_format", "json", "--output_dir", work, "--word_timestamps", "True",
        "--initial_prompt", kFillerPrompt, audio}},
      {kStandIn,
       "faster",
       "small",
       "vi",
       {"--model", "small", "--output_format", "json", "--output_dir", work, "--word_timestamps", "True", "--language",
        "vi", audio}},
      {kCppStandIn,
       "cpp",
       model,
       "en",
       {"-m", model, "-f", audio, "-l", "en", "-ojf", "-of", work + "/speech.cpp", "-pp", "--prompt", kFillerPrompt}},
      {kCppStandIn,
       "auto",
       model,
       "auto",
       {"-m", model, "-f", audio, "-l", "auto", "-ojf", "-of", work + "/speech.cpp", "-pp", "--prompt", kFillerPrompt}},
      {"whisper",
       "ffmpeg",
       model,
       "de",
       {"-nostdin", "-hide_banner", "-y", "-i", audio, "-af",
        "whisper=model='" + model + "':language='de':queue=10:destination='" + work +
            "/speech.whisper.json':format=json",
        "-f", "null", "-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.engine);
    std::filesystem::remove(dir.File("argv"));
    ScopedEnv record("RW_WHISPER_ARGV", dir.File("argv"));
    WhisperRunner whisper(c.program, "medium", c.engine, kFfmpegStandIn);
    Context ctx;
    WhisperFault fault = WhisperFault::kRun;
    auto t = whisper.Transcribe(ctx, audio, work, c.language, c.model, &fault);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(fault, WhisperFault::kNone);
    // Under names that say nothing, auto asks the program's --help first.
    std::vector<std::string> want;
    if (c.engine == "auto") want = {"--help", "--"};
    want.insert(want.end(), c.want.begin(), c.want.end());
    want.push_back("--");
    EXPECT_EQ(ReadLines(dir.File("argv")), want);
  }
}

TEST(WhisperRunnerTest, EngineFoundByTheProgramsHelp) {
  TempDir dir;
  // whisper.cpp under a name that says nothing: its --help shows it.
  std::string renamed = dir.File("transcriber");
  std::filesystem::copy_file(kCppStandIn, renamed);
  ::chmod(renamed.c_str(), 0755);
  Context ctx;
  EXPECT_EQ(WhisperRunner(renamed, "m").ResolveEngine(ctx), WhisperEngine::kCpp);
  EXPECT_EQ(WhisperRunner(kStandIn, "m").ResolveEngine(ctx), WhisperEngine::kOpenai);
  auto bad = WhisperRunner(kStandIn, "m", "whisperx").ResolveEngine(ctx);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "whisper_engine must be one of auto, openai, faster, cpp, ffmpeg (it is 'whisperx')");
}

TEST(WhisperRunnerTest, Failures) {
  TempDir dir;
  std::string audio = dir.File("speech.wav");
  Touch(audio);
  std::string model = dir.File("ggml-base.bin");
  Touch(model);
  ASSERT_TRUE(WriteFile(dir.File("garbage.sh"),
                        "#!/bin/sh\nfor a; do out=$a; done\n"
                        "echo 'not json' > \"$(dirname \"$out\")/speech.json\"\n",
                        0755));
  ::chmod(dir.File("garbage.sh").c_str(), 0755);
  struct Case {
    std::string program, engine, model;
    WhisperFault fault;
    std::string starts, contains;
  };
  const Case cases[] = {
      {kFailing, "openai", "", WhisperFault::kRun,
       "whisper error: exit status 1\nstderr: Traceback (most recent call last):\n", "could not be loaded"},
      {kNoTranscript, "openai", "", WhisperFault::kRun,
       "whisper error: " + kNoTranscript + " wrote no transcript (open ", "stderr: Detecting language"},
      {dir.File("garbage.sh"), "openai", "", WhisperFault::kRun,
       "whisper error: " + dir.File("garbage.sh") + "'s output is not a transcript: it is not JSON\noutput: not json",
       ""},
      {kCppStandIn, "cpp", "base.en", WhisperFault::kModelName,
       "whisper.cpp needs a model file: 'base.en' is not one. Give the path of a ggml model file", ""},
      {dir.File("no-such-whisper"), "auto", "", WhisperFault::kNoEngine,
       "whisper program not found: '" + dir.File("no-such-whisper") + "' (the whisper_path setting names it", ""},
      {"whisper", "ffmpeg", model, WhisperFault::kNoEngine, "the configured ffmpeg (ffmpeg) has no whisper filter", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.engine);
    WhisperRunner whisper(c.program, "medium", c.engine, "ffmpeg");
    Context ctx;
    WhisperFault fault = WhisperFault::kNone;
    auto t = whisper.Transcribe(ctx, audio, dir.path(), "", c.model, &fault);
    ASSERT_FALSE(t);
    EXPECT_EQ(fault, c.fault);
    EXPECT_TRUE(t.error().starts_with(c.starts)) << t.error();
    EXPECT_NE(t.error().find(c.contains), std::string::npos) << t.error();
  }
}

// A call's scope that keeps every progress figure its meter hands out.
class RecordingScope : public CallScope {
 public:
  RecordingScope() : meter_(std::chrono::milliseconds(0)) {
    meter_.SetSink([this](const ProgressFigure& figure) { done.push_back(figure.done); });
  }
  ProgressMeter& meter() override { return meter_; }
  void Suspend() override {}
  void Resume() override {}
  std::vector<double> done;

 private:
  ProgressMeter meter_;
};

// Progress comes from what each engine prints: whisper.cpp's -pp
// percentages (of the audio's length) and segments, the Python programs'
// segments.
TEST(WhisperRunnerTest, ProgressFromTheEnginesOwnOutput) {
  TempDir dir;
  std::string audio = dir.File("speech.wav");
  // 4 s of 16 kHz mono 16-bit sound: 128,000 bytes after the header.
  ASSERT_TRUE(WriteFile(audio, "RIFF" + std::string(44 - 4 + 128000, '\0')));
  std::string model = dir.File("ggml-base.bin");
  Touch(model);
  ASSERT_TRUE(WriteFile(dir.File("said.tsv"), "0.500\t1.000\tokay\n2.000\t3.200\tthinking\n"));
  ScopedEnv words("RW_SPEECH_WORDS", dir.File("said.tsv"));
  for (std::string engine : {"cpp", "openai"}) {
    SCOPED_TRACE(engine);
    RecordingScope scope;
    scope.meter().ExpectTotal(4);
    Context parent;
    Context ctx(parent, &scope);
    WhisperRunner whisper(engine == "cpp" ? kCppStandIn : kStandIn, "small", engine);
    auto t = whisper.Transcribe(ctx, audio, dir.path(), "en", engine == "cpp" ? model : "");
    ASSERT_TRUE(t) << t.error();
    ASSERT_FALSE(scope.done.empty());
    EXPECT_TRUE(std::is_sorted(scope.done.begin(), scope.done.end()));
    // whisper.cpp's 100% of 4 s, or the end of the last segment printed.
    EXPECT_NEAR(scope.done.back(), engine == "cpp" ? 4.0 : 3.2, 0.05);
  }
}

TEST(WhisperRunnerTest, CancelledContextFailsTheRun) {
  TempDir dir;
  Touch(dir.File("a.wav"));
  Context ctx;
  ctx.Cancel();
  auto t = WhisperRunner(kStandIn, "medium", "openai").Transcribe(ctx, dir.File("a.wav"), dir.path(), "", "");
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().starts_with("whisper error: ")) << t.error();
}

TEST(WhisperRunnerTest, IsAvailableResolvesLikeTheProcessRunner) {
  TempDir dir;
  std::string bin = dir.File("bin");
  ASSERT_TRUE(MkdirAll(bin));
  const std::string name = "rw-whisper-probe";
  {
    ScopedEnv path("PATH", bin);
    EXPECT_FALSE(WhisperRunner(name, "medium").IsAvailable());
    Touch(bin + "/" + name, 0644);  // present but not executable
    EXPECT_FALSE(WhisperRunner(name, "medium").IsAvailable());
    Touch(bin + "/" + name, 0755);
    EXPECT_TRUE(WhisperRunner(name, "medium").IsAvailable());
  }
  // A name with a directory part is checked as it stands.
  EXPECT_TRUE(WhisperRunner(kStandIn, "medium").IsAvailable());
  EXPECT_FALSE(WhisperRunner(dir.File("missing"), "medium").IsAvailable());
  EXPECT_FALSE(WhisperRunner(bin, "medium").IsAvailable());  // a directory
  // The ffmpeg engine runs ffmpeg, not the whisper program.
  EXPECT_TRUE(WhisperRunner(dir.File("missing"), "m", "ffmpeg", "ffmpeg").IsAvailable());
  EXPECT_EQ(TranscriptPath("/a/take.1.wav", "/out"), "/out/take.1.json");
}

}  // namespace
}  // namespace rw
