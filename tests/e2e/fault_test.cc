// What users' machines and files do to a run, and what must survive it: a
// full disk, damaged inputs, an input that is a FIFO, and a server killed
// in the middle of an encode. An earlier result at the output's name is kept
// unless a finished one replaces it, and no encoder outlives the server.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "json/json.h"
#include "support/media_checks.h"
#include "support/media_corpus.h"
#include "support/server_process.h"
#include "support/subreaper.h"
#include "support/test_support.h"
#include "tools/tools.h"

namespace rw {
namespace {

using testing::ClipSpec;
using testing::ListTree;
using testing::MakeClip;
using testing::TempDir;
using testing::ToolFixture;
using Clock = std::chrono::steady_clock;

// A clip of `seconds` whose moov atom comes first (as a download or a phone
// writes it), cut off after `keep` of its bytes: ffmpeg opens it, announces
// the whole length and then runs out of data.
std::string TruncatedClip(const TempDir& dir, double seconds, double keep) {
  std::string whole = dir.File("whole.mp4"), cut = dir.File("cut off.mp4");
  testing::RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                       "testsrc=size=160x120:rate=25:duration=" + std::to_string(seconds), "-f", "lavfi", "-i",
                       "sine=frequency=440:duration=" + std::to_string(seconds), "-c:v", "libx264", "-preset",
                       "ultrafast", "-g", "25", "-c:a", "aac", "-movflags", "+faststart", whole});
  std::string bytes = ReadFile(whole).value_or("");
  EXPECT_GT(bytes.size(), 1000u);
  EXPECT_TRUE(WriteFile(cut, bytes.substr(0, static_cast<size_t>(static_cast<double>(bytes.size()) * keep))));
  return cut;
}

TEST(DamagedInputTest, ShortOutputsAreAnsweredWithAWarning) {
  ToolFixture f;
  std::string cut = TruncatedClip(f.dir, 12, 0.4);
  struct Case {
    const ToolDef* tool;
    Json args;
    bool copied;  // a copy keeps the last packet as it was cut off
  };
  const Case cases[] = {
      {&kTrimVideo, {{"input", cut}, {"start", "1"}, {"end", "10"}}, true},
      {&kExportVideo, {{"input", cut}, {"quality", "small"}}, false},
      {&kCutAndKeep, {{"input", cut}, {"keep", {{{"start", "0"}, {"end", "9"}}}}}, true},
      {&kAddFade, {{"input", cut}, {"fade_in", 0.5}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool->decl.name);
    Json r = f.CallOk(*c.tool, c.args);
    std::string warning = r.value("warning", "");
    if (c.tool == &kAddFade) {
      // A tool that need not keep the input's length names ffmpeg's report.
      EXPECT_TRUE(warning.starts_with("the input is damaged (ffmpeg: ")) << r;
    } else {
      EXPECT_TRUE(warning.starts_with("the input is damaged: only 0:0")) << r;
      EXPECT_NE(warning.find(" of its 0:12 could be read; the output holds what could be read"), std::string::npos)
          << warning;
    }
    // The output holds what could be read, and a re-encoded one plays cleanly.
    double seconds = testing::ProbeDuration(r["output"]);
    EXPECT_GT(seconds, 3) << r;
    EXPECT_LT(seconds, 6) << r;
    if (!c.copied) {
      EXPECT_EQ(testing::DecodeErrors(r["output"]), "");
    }
  }
}

TEST(DamagedInputTest, AnUnreadableHeaderIsNamed) {
  ToolFixture f;
  std::string cut = TruncatedClip(f.dir, 2, 1.0);
  std::string bytes = ReadFile(cut).value_or("");
  for (size_t i = 0; i < 64 && i < bytes.size(); ++i) bytes[i] = 'Z';
  std::string broken = f.dir.File("broken header.mp4");
  ASSERT_TRUE(WriteFile(broken, bytes));
  Json e = f.CallError(kGetFileInfo, {{"input", broken}});
  EXPECT_EQ(e["message"], "ffprobe error: exit status 1\nstderr: moov atom not found\n" + broken +
                              ": Invalid data found when processing input");
  e = f.CallError(kTrimVideo, {{"input", broken}, {"start", "0"}, {"end", "1"}});
  EXPECT_NE(e["message"].get<std::string>().find(broken + ": Invalid data found when processing input"),
            std::string::npos)
      << e;
}

// A FIFO, a directory and a device are refused at once: ffmpeg would wait
// for ever for a writer to the FIFO.
TEST(NoRegularFileTest, RefusedBeforeAnyProgramStarts) {
  ToolFixture f;
  std::string fifo = f.dir.File("stream.mp4");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string clip = f.dir.File("clip.mp4");
  MakeClip(clip);
  struct Case {
    const ToolDef* tool;
    Json args;
    std::string refused;
  };
  const Case cases[] = {
      {&kTrimVideo, {{"input", fifo}, {"start", "0"}, {"end", "1"}}, fifo},
      {&kGetFileInfo, {{"input", fifo}}, fifo},
      {&kExportVideo, {{"input", "/dev/zero"}}, "/dev/zero"},
      {&kMergeClips, {{"inputs", {clip, f.dir.path()}}}, f.dir.path()},
      {&kAddIntroOutro, {{"input", clip}, {"outro", fifo}}, fifo},
      {&kAddWatermark, {{"input", clip}, {"image", fifo}}, fifo},
      {&kReplaceAudio, {{"video", clip}, {"audio", fifo}}, fifo},
      {&kAddSubtitleFile, {{"video", clip}, {"srt", fifo}}, fifo},
  };
  for (const Case& c : cases) {
    Json e = f.CallError(*c.tool, c.args);
    EXPECT_EQ(e["code"], "INVALID_INPUT") << c.tool->decl.name;
    EXPECT_EQ(e["message"], c.refused + " is not a regular file") << c.tool->decl.name;
  }
  EXPECT_EQ(ListTree(f.config.OutputDir), std::set<std::string>{});
}

// A disk that fills up during the encode: the call fails with ffmpeg's
// words, the earlier result at the output's name is untouched, and the
// temporary file is gone.
TEST(FullDiskTest, AFailedRunKeepsTheEarlierResult) {
  TempDir dir;
  std::string disk = dir.File("small disk");
  std::filesystem::create_directories(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << ErrnoText(errno) << ")";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk};

  ToolFixture f;
  std::string clip = f.dir.File("clip.mp4");
  ClipSpec spec;
  spec.seconds = 4;
  spec.width = 320;
  spec.height = 240;
  MakeClip(clip, spec);
  std::string output = disk + "/clip_exported.mp4";
  ASSERT_TRUE(WriteFile(output, "earlier result"));
  Json e = f.CallError(kExportVideo, {{"input", clip}, {"preset", "lossless"}, {"output", output}});
  EXPECT_EQ(e["code"], "FFMPEG_ENCODE_ERROR");
  EXPECT_NE(e["message"].get<std::string>().find("No space left on device"), std::string::npos) << e;
  EXPECT_EQ(e["message"].get<std::string>().find("/."), std::string::npos) << "names the temporary file: " << e;
  EXPECT_EQ(ReadFile(output).value_or(""), "earlier result");
  EXPECT_EQ(ListTree(disk), std::set<std::string>{"clip_exported.mp4"});
}

// The ffmpeg processes whose command line names something under `dir`.
std::vector<pid_t> FfmpegsUnder(const std::string& dir) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
    if (pid <= 0) continue;
    std::string stat = ReadFile(entry.path().string() + "/stat").value_or("");
    if (stat.find("(ffmpeg)") == std::string::npos || stat.find(") Z") != std::string::npos) continue;
    std::string cmdline = ReadFile(entry.path().string() + "/cmdline").value_or("");
    if (cmdline.find(dir) != std::string::npos) found.push_back(pid);
  }
  return found;
}

// A server killed outright (SIGKILL: no clean-up of its own) during an
// encode takes its ffmpeg with it, and leaves nothing at the output's name.
TEST(KilledServerTest, NoEncoderOutlivesIt) {
  TempDir dir;
  std::string clip = dir.File("long clip.mp4");
  ClipSpec spec;
  spec.seconds = 40;
  spec.width = 480;
  spec.height = 272;
  MakeClip(clip, spec);
  std::string out = dir.File("out");
  testing::Subreaper subreaper;
  testing::ServerProcess server({{"HOME", dir.File("home")},
                                 {"KINOROLL_OUTPUT_DIR", out},
                                 {"KINOROLL_TEMP_DIR", dir.File("tmp")}});
  ASSERT_GT(server.pid(), 0);
  server.Send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})" "\n");
  ASSERT_NE(server.ReadLine().find("\"id\":1"), std::string::npos);
  server.Send(Json{{"jsonrpc", "2.0"},
                   {"id", 2},
                   {"method", "tools/call"},
                   {"params", {{"name", "color_grade"}, {"arguments", {{"input", clip}, {"preset", "warm"}}}}}}
                  .dump() +
              "\n");
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (FfmpegsUnder(out).empty() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(FfmpegsUnder(out).empty()) << "ffmpeg never started";

  server.Signal(SIGKILL);
  server.Wait();
  deadline = Clock::now() + std::chrono::seconds(1);
  while (!FfmpegsUnder(out).empty() && Clock::now() < deadline) {
    testing::Subreaper::ReapOrphans();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(FfmpegsUnder(out).empty()) << "ffmpeg still encodes a second after the server died";
  // At most the hidden file the run was writing; nothing at the output's name.
  for (const std::string& name : ListTree(out)) EXPECT_EQ(name.front(), '.') << name;
}

}  // namespace
}  // namespace rw
