#include "media/whisper.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

namespace rw {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

const std::string kStandIn = std::string(REELWRIGHT_FIXTURES) + "/whisper_standin.sh";
const std::string kFailing = std::string(REELWRIGHT_FIXTURES) + "/whisper_failing.sh";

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

TEST(WhisperRunnerTest, ArgumentList) {
  struct Case {
    std::string model, language;
    std::vector<std::string> middle;  // what stands between --output_dir's value and the audio path
    std::string used_model;
  };
  const Case cases[] = {
      {"", "", {}, "medium"},
      {"", "auto", {}, "medium"},
      {"small", "en", {"--language", "en"}, "small"},
      {"", "Auto", {"--language", "Auto"}, "medium"},
      {"large", "Vietnamese", {"--language", "Vietnamese"}, "large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("model '" + c.model + "' language '" + c.language + "'");
    TempDir dir;
    std::string audio = dir.File("whisper_audio.wav");
    Touch(audio);
    ScopedEnv record("RW_WHISPER_ARGV", dir.File("argv"));
    WhisperRunner whisper(kStandIn, "medium");
    Context ctx;
    auto srt = whisper.Transcribe(ctx, audio, dir.path(), c.language, c.model);
    ASSERT_TRUE(srt) << srt.error();

    std::vector<std::string> want = {"--model", c.used_model, "--output_format", "srt", "--output_dir", dir.path()};
    want.insert(want.end(), c.middle.begin(), c.middle.end());
    want.push_back(audio);
    want.push_back("--");
    EXPECT_EQ(ReadLines(dir.File("argv")), want);
  }
}

TEST(WhisperRunnerTest, TranscriptIsNamedAfterTheAudioFile) {
  struct Case {
    std::string audio, srt;
  };
  const Case cases[] = {
      {"whisper_audio.wav", "whisper_audio.srt"},
      {"take.1.wav", "take.1.srt"},
      {"audio", "audio.srt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.audio);
    TempDir dir;
    std::string work = dir.File("work");
    ASSERT_TRUE(MkdirAll(work));
    std::string audio = dir.File(c.audio);
    Touch(audio);
    WhisperRunner whisper(kStandIn, "medium");
    Context ctx;
    auto srt = whisper.Transcribe(ctx, audio, work, "vi", "");
    ASSERT_TRUE(srt) << srt.error();
    EXPECT_EQ(*srt, work + "/" + c.srt);
    auto text = ReadFile(*srt);
    ASSERT_TRUE(text) << text.error();
    EXPECT_NE(text->find("Transcribed by medium in vi"), std::string::npos) << *text;
  }
  EXPECT_EQ(TranscriptPath("/tmp/work/whisper_audio.wav", "/tmp/work"), "/tmp/work/whisper_audio.srt");
  EXPECT_EQ(TranscriptPath("/a/take.1.wav", "/out"), "/out/take.1.srt");
  EXPECT_EQ(TranscriptPath("/a/audio", "/out/"), "/out/audio.srt");
}

TEST(WhisperRunnerTest, AudioPathThatLooksLikeAnOption) {
  TempDir dir;
  std::string work = dir.File("work");
  ASSERT_TRUE(MkdirAll(work + "/-in"));
  Touch(work + "/-in/-speech.wav");
  WhisperRunner whisper(kStandIn, "tiny");
  Context ctx;
  // A relative path beginning with "-" reaches whisper as ./-..., never as an option.
  std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(work);
  auto srt = whisper.Transcribe(ctx, "-in/-speech.wav", work, "", "");
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(srt) << srt.error();
  EXPECT_EQ(*srt, work + "/-speech.srt");
  EXPECT_TRUE(IsRegularFile(*srt));
}

TEST(WhisperRunnerTest, FailureCarriesExitStatusAndDiagnostics) {
  TempDir dir;
  WhisperRunner whisper(kFailing, "medium");
  Context ctx;
  auto srt = whisper.Transcribe(ctx, dir.File("a.wav"), dir.path(), "en", "");
  ASSERT_FALSE(srt);
  EXPECT_EQ(srt.error(),
            "whisper error: exit status 1\nstderr: Traceback (most recent call last):\n"
            "RuntimeError: model 'medium' could not be loaded\n");
}

TEST(WhisperRunnerTest, ProgramThatCannotStart) {
  TempDir dir;
  Context ctx;
  auto missing = WhisperRunner(dir.File("no-such-whisper"), "medium").Transcribe(ctx, "a.wav", dir.path(), "", "");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("whisper error: ")) << missing.error();
  EXPECT_TRUE(missing.error().ends_with("\nstderr: ")) << missing.error();
  EXPECT_NE(missing.error().find("no-such-whisper"), std::string::npos) << missing.error();
}

TEST(WhisperRunnerTest, CancelledContextFailsTheRun) {
  TempDir dir;
  Touch(dir.File("a.wav"));
  Context ctx;
  ctx.Cancel();
  auto srt = WhisperRunner(kStandIn, "medium").Transcribe(ctx, dir.File("a.wav"), dir.path(), "", "");
  ASSERT_FALSE(srt);
  EXPECT_TRUE(srt.error().starts_with("whisper error: ")) << srt.error();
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
  EXPECT_TRUE(WhisperRunner(bin + "/" + name, "medium").IsAvailable());
  EXPECT_FALSE(WhisperRunner(dir.File("missing"), "medium").IsAvailable());
  EXPECT_FALSE(WhisperRunner(bin, "medium").IsAvailable());  // a directory
}

}  // namespace
}  // namespace rw
