#include "media/ffmpeg.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "support/test_support.h"

namespace rw {
namespace {

using testing::ClipSpec;
using testing::MakeClip;
using testing::TempDir;

const std::string kFake = REELWRIGHT_FIXTURES "/fake_program.sh";

// Drives tests/fixtures/fake_program.sh through its environment variables and
// clears them again when the test ends.
class FakeProgram {
 public:
  FakeProgram() { Clear(); ::setenv("RW_FAKE_ARGS", args_file().c_str(), 1); }
  ~FakeProgram() { Clear(); }
  FakeProgram(const FakeProgram&) = delete;
  FakeProgram& operator=(const FakeProgram&) = delete;

  void Prints(const std::string& out, const std::string& err = "") {
    ::setenv("RW_FAKE_STDOUT", out.c_str(), 1);
    ::setenv("RW_FAKE_STDERR", err.c_str(), 1);
  }
  void Exits(int status) { ::setenv("RW_FAKE_STATUS", std::to_string(status).c_str(), 1); }
  // The arguments of the last run, one per line.
  std::string Args() const { return ReadFile(args_file()).value_or("<not run>"); }
  std::string args_file() const { return dir_.File("args"); }

 private:
  static void Clear() {
    for (const char* name : {"RW_FAKE_ARGS", "RW_FAKE_STDOUT", "RW_FAKE_STDERR", "RW_FAKE_STATUS"}) ::unsetenv(name);
  }
  TempDir dir_;
};

TEST(FfmpegRunnerTest, ArgumentLists) {
  FakeProgram fake;
  FfmpegRunner runner(kFake, kFake);
  Context ctx;

  fake.Prints("the output");
  auto out = runner.Run(ctx, {"-version", "-i", "-x"});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "the output");
  EXPECT_EQ(fake.Args(), "-version\n-i\n-x\n");

  // ffmpeg writes a new hidden file beside the output (same extension), which
  // is moved over the output once the run has succeeded.
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.File("out.mp4"), "earlier"));
  ASSERT_TRUE(runner.RunOverwrite(ctx, {"-i", "/media/in.mp4", dir.File("out.mp4")}));
  // The arguments but the last, and the last (the file ffmpeg wrote).
  auto split = [&fake] {
    std::string args = fake.Args();
    size_t last = args.rfind('\n', args.size() - 2) + 1;
    return std::pair{args.substr(0, last), args.substr(last, args.size() - last - 1)};
  };
  auto [head, temp] = split();
  EXPECT_EQ(head, "-y\n-i\n/media/in.mp4\n");
  EXPECT_TRUE(temp.starts_with(dir.path() + "/.out.") && temp.ends_with(".mp4")) << temp;
  EXPECT_EQ(testing::FinalName(temp), dir.File("out.mp4"));
  EXPECT_EQ(ReadFile(dir.File("out.mp4")).value_or(""), "x") << "the finished file replaced the earlier one";
  EXPECT_FALSE(IsRegularFile(temp));

  // An output path that would read as an option is handed on as a relative
  // path; so is its temporary file.
  char cwd[4096];
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  ASSERT_TRUE(runner.RunOverwrite(ctx, {"-i", "-in.mp4", "-c", "copy", "-out.mp4"}));
  std::tie(head, temp) = split();
  EXPECT_EQ(head, "-y\n-i\n-in.mp4\n-c\ncopy\n");
  EXPECT_EQ(testing::FinalName(temp), "-out.mp4");
  EXPECT_EQ(ReadFile(dir.File("-out.mp4")).value_or(""), "x");

  ASSERT_TRUE(runner.ExtractAudio(ctx, "in put.mp4", "-speech.wav"));
  std::tie(head, temp) = split();
  EXPECT_EQ(head, "-y\n-i\nin put.mp4\n-ar\n16000\n-ac\n1\n-c:a\npcm_s16le\n");
  EXPECT_EQ(testing::FinalName(temp), "-speech.wav");
  ASSERT_EQ(::chdir(cwd), 0);

  // A device is written as it is.
  ASSERT_TRUE(runner.RunOverwrite(ctx, {"-i", "/media/in.mp4", "-f", "null", "/dev/null"}));
  EXPECT_EQ(fake.Args(), "-y\n-i\n/media/in.mp4\n-f\nnull\n/dev/null\n");

  fake.Prints(R"({"format":{}})");
  ASSERT_TRUE(runner.ProbeJSON(ctx, "-clip.mp4"));
  EXPECT_EQ(fake.Args(), "-v\nquiet\n-print_format\njson\n-show_format\n-show_streams\n./-clip.mp4\n");

  fake.Prints("1.5\n");
  ASSERT_TRUE(runner.GetDuration(ctx, "/media/clip.mp4"));
  EXPECT_EQ(fake.Args(), "-v\nerror\n-show_entries\nformat=duration\n-of\ndefault=noprint_wrappers=1:nokey=1\n"
                         "/media/clip.mp4\n");
}

TEST(FfmpegRunnerTest, FailureTexts) {
  FakeProgram fake;
  FfmpegRunner runner(kFake, kFake);
  Context ctx;
  // The whole standard error, however long, ends up in the message.
  std::string diagnostics = "Input #0, lavfi\n" + std::string(100000, 'x') + "\nError opening output: Invalid argument\n";
  fake.Prints("ignored", diagnostics);
  fake.Exits(1);

  auto run = runner.RunOverwrite(ctx, {"-i", "in.mp4", "out.mp4"});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "ffmpeg error: exit status 1\nstderr: " + diagnostics);

  auto audio = runner.ExtractAudio(ctx, "in.mp4", "out.wav");
  ASSERT_FALSE(audio);
  EXPECT_EQ(audio.error(), "ffmpeg error: exit status 1\nstderr: " + diagnostics);

  auto probe = runner.ProbeJSON(ctx, "in.mp4");
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error(), "ffprobe error: exit status 1\nstderr: " + diagnostics);

  // The duration reader returns the bare exit error; its standard error is discarded.
  auto duration = runner.GetDuration(ctx, "in.mp4");
  ASSERT_FALSE(duration);
  EXPECT_EQ(duration.error(), "exit status 1");

  FfmpegRunner missing("reelwright-no-ffmpeg", "/nonexistent/ffprobe");
  EXPECT_EQ(missing.RunOverwrite(ctx, {"out.mp4"}).error(),
            "ffmpeg error: exec: \"reelwright-no-ffmpeg\": executable file not found in $PATH\nstderr: ");
  EXPECT_EQ(missing.ProbeJSON(ctx, "in.mp4").error(),
            "ffprobe error: fork/exec /nonexistent/ffprobe: no such file or directory\nstderr: ");
  EXPECT_EQ(missing.GetDuration(ctx, "in.mp4").error(),
            "fork/exec /nonexistent/ffprobe: no such file or directory");
}

TEST(FfmpegRunnerTest, ProbeOutputDecoding) {
  FakeProgram fake;
  FfmpegRunner runner(kFake, kFake);
  Context ctx;

  fake.Prints(R"({"streams":[{"index":0,"width":160,"codec_type":"video"}],"format":{"size":"123","nb":-2}})");
  auto doc = runner.ProbeJSON(ctx, "in.mp4");
  ASSERT_TRUE(doc) << doc.error();
  const Json& stream = (*doc)["streams"][0];
  EXPECT_TRUE(stream["index"].is_number_float());
  EXPECT_EQ(stream["width"].get<double>(), 160.0);
  EXPECT_TRUE(stream["width"].is_number_float());
  EXPECT_EQ(stream["codec_type"], "video");
  EXPECT_EQ((*doc)["format"]["size"], "123");
  EXPECT_EQ((*doc)["format"]["nb"].get<double>(), -2.0);

  for (const char* bad : {"", "not json", R"({"format":)", R"({"a":1} trailing)"}) {
    fake.Prints(bad);
    auto r = runner.ProbeJSON(ctx, "in.mp4");
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("failed to parse ffprobe output: ")) << r.error();
    EXPECT_NE(r.error().find("parse error"), std::string::npos) << r.error();
  }
  fake.Prints("[1,2]");
  EXPECT_EQ(runner.ProbeJSON(ctx, "in.mp4").error(), "failed to parse ffprobe output: expected a JSON object, got array");
}

TEST(FfmpegRunnerTest, DurationScan) {
  FakeProgram fake;
  FfmpegRunner runner(kFake, kFake);
  Context ctx;
  struct Case {
    const char* printed;
    double seconds;
  } numbers[] = {
      {"12.345000\n", 12.345}, {"  7\n", 7},     {"-3.5", -3.5},      {"+2.25", 2.25}, {".5", 0.5},
      {"5.", 5},               {"1e2", 100},     {"1.5E-1x", 0.15},   {"1e", 1},       {"2e+", 2},
      {"3.0 4.0", 3},          {"42abc", 42},    {"0.040000\n", 0.04},
  };
  for (const Case& c : numbers) {
    fake.Prints(c.printed);
    auto d = runner.GetDuration(ctx, "in.mp4");
    ASSERT_TRUE(d) << c.printed << ": " << d.error();
    EXPECT_DOUBLE_EQ(*d, c.seconds) << c.printed;
  }
  struct Bad {
    const char* printed;
    const char* error;
  } bad[] = {
      {"N/A\n", "cannot read a number from \"N/A\": invalid syntax"},
      {"", "cannot read a number from \"\": invalid syntax"},
      {"  \n", "cannot read a number from \"\": invalid syntax"},
      {"-", "cannot read a number from \"-\": invalid syntax"},
      {".", "cannot read a number from \".\": invalid syntax"},
      {"inf", "cannot read a number from \"inf\": invalid syntax"},
      {"1e999", "cannot read a number from \"1e999\": value out of range"},
  };
  for (const Bad& c : bad) {
    fake.Prints(c.printed);
    auto d = runner.GetDuration(ctx, "in.mp4");
    ASSERT_FALSE(d) << c.printed;
    EXPECT_EQ(d.error(), c.error);
    EXPECT_EQ(d.value_or(0), 0);
  }
}

TEST(FfmpegRunnerTest, RealProbeDurationAndAudio) {
  TempDir dir;
  std::string clip = dir.File("clip one.mp4");
  MakeClip(clip, ClipSpec{.seconds = 2.0});
  FfmpegRunner runner("ffmpeg", "ffprobe");
  Context ctx;

  auto doc = runner.ProbeJSON(ctx, clip);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ((*doc)["format"]["filename"], clip);
  EXPECT_NEAR(std::stod((*doc)["format"]["duration"].get<std::string>()), 2.0, 0.1);
  ASSERT_EQ((*doc)["streams"].size(), 2u);
  EXPECT_EQ((*doc)["streams"][0]["codec_type"], "video");
  EXPECT_EQ((*doc)["streams"][0]["width"].get<double>(), 160.0);
  EXPECT_EQ((*doc)["streams"][1]["codec_type"], "audio");

  auto duration = runner.GetDuration(ctx, clip);
  ASSERT_TRUE(duration) << duration.error();
  EXPECT_NEAR(*duration, 2.0, 0.1);

  std::string wav = dir.File("speech.wav");
  ASSERT_TRUE(WriteFile(wav, "stale"));  // replaced without a question
  auto audio = runner.ExtractAudio(ctx, clip, wav);
  ASSERT_TRUE(audio) << audio.error();
  Json probe = testing::Probe(wav);
  ASSERT_TRUE(probe.is_object());
  ASSERT_EQ(probe["streams"].size(), 1u);
  EXPECT_EQ(probe["streams"][0]["codec_type"], "audio");
  EXPECT_EQ(probe["streams"][0]["codec_name"], "pcm_s16le");
  EXPECT_EQ(probe["streams"][0]["sample_rate"], "16000");
  EXPECT_EQ(probe["streams"][0]["channels"], 1);
  EXPECT_NEAR(testing::ProbeDuration(wav), 2.0, 0.1);
}

TEST(FfmpegRunnerTest, RealFailures) {
  TempDir dir;
  std::string text = dir.File("notes.mp4");
  ASSERT_TRUE(WriteFile(text, "this is not media\n"));
  FfmpegRunner runner("ffmpeg", "ffprobe");
  Context ctx;

  auto probe = runner.ProbeJSON(ctx, text);
  ASSERT_FALSE(probe);
  EXPECT_TRUE(probe.error().starts_with("ffprobe error: exit status ")) << probe.error();

  auto duration = runner.GetDuration(ctx, dir.File("missing.mp4"));
  ASSERT_FALSE(duration);
  EXPECT_EQ(duration.error(), "exit status 1");

  auto run = runner.RunOverwrite(ctx, {"-i", dir.File("missing.mp4"), dir.File("out.mp4")});
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().starts_with("ffmpeg error: exit status 1\nstderr: ")) << run.error();
  EXPECT_NE(run.error().find("No such file or directory"), std::string::npos) << run.error();
}

// A run that exits 0 but leaves nothing usable is a failure, and only what
// the run itself wrote is removed.
TEST(FfmpegRunnerTest, UnusableOutputsFail) {
  TempDir dir;
  std::string clip = dir.File("clip.mp4");
  MakeClip(clip, ClipSpec{.seconds = 2});
  FfmpegRunner runner("ffmpeg", "ffprobe");
  Context ctx;

  // A copy whose output seek lies past the end writes a file with no stream.
  std::string past = dir.File("past.mp4");
  auto copied = runner.RunOverwrite(ctx, {"-i", clip, "-ss", "10", "-c", "copy", past});
  ASSERT_FALSE(copied);
  EXPECT_TRUE(copied.error().starts_with("ffmpeg error: the output holds no stream: " + past + "\nstderr: "))
      << copied.error();
  EXPECT_TRUE(PathMissing(past));

  // No frame to write: an older image of the name stays as it was, and is
  // not taken for this run's output.
  std::string image = dir.File("thumb.jpg");
  ASSERT_TRUE(WriteFile(image, "older image"));
  auto frame = runner.RunOverwrite(ctx, {"-ss", "10", "-i", clip, "-frames:v", "1", "-update", "1", image});
  ASSERT_FALSE(frame);
  EXPECT_TRUE(frame.error().starts_with("ffmpeg error: nothing was encoded into " + image)) << frame.error();
  EXPECT_EQ(ReadFile(image).value_or(""), "older image");

  // A name with "%" is the file itself when it is read back.
  std::string percent = dir.File("frame%d.png");
  auto named = runner.RunOverwrite(ctx, {"-i", clip, "-frames:v", "1", "-update", "1", percent});
  EXPECT_TRUE(named) << named.error();
  EXPECT_TRUE(IsRegularFile(percent));
}

TEST(FfmpegRunnerTest, StopKillsRunningFfmpeg) {
  TempDir dir;
  FfmpegRunner runner("ffmpeg", "ffprobe");
  Context ctx;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ctx.Cancel();
  });
  // Real-time reading of a 60 s source: it runs until it is killed.
  auto run = runner.RunOverwrite(ctx, {"-re", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=60",
                                       "-f", "null", dir.File("out")});
  stopper.join();
  ASSERT_FALSE(run);
  EXPECT_TRUE(run.error().starts_with("ffmpeg error: signal: killed\nstderr: ")) << run.error();
}

TEST(CheckBinaryTest, Resolution) {
  TempDir dir;
  EXPECT_EQ(CheckBinary("yt-dlp", dir.File("yt-dlp")).error(),
            "yt-dlp not found at '" + dir.File("yt-dlp") + "'. Please install it");
  EXPECT_EQ(CheckBinary("yt-dlp", "reelwright-no-such-program").error(),
            "yt-dlp not found at 'reelwright-no-such-program'. Please install it");
  EXPECT_EQ(CheckBinary("yt-dlp", "").error(), "yt-dlp not found at ''. Please install it");
  EXPECT_EQ(CheckBinary("tool", dir.path()).error(), "tool not found at '" + dir.path() + "'. Please install it");
  EXPECT_TRUE(CheckBinary("ffmpeg", "ffmpeg"));
  EXPECT_TRUE(CheckBinary("sh", "/bin/sh"));
  EXPECT_TRUE(CheckBinary("fake", kFake));
}

}  // namespace
}  // namespace rw
