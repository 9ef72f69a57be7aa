// The built server stopped by SIGTERM while a tool's ffmpeg runs: the run is
// killed with its whole process group and reaped, the call is answered with
// its failure result, and the server exits 1 after logging the cause.
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "json/json.h"
#include "support/server_process.h"
#include "support/subreaper.h"
#include "support/test_support.h"

namespace rw {
namespace {

using testing::ServerProcess;
using testing::Subreaper;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

TEST(StopTest, SigtermKillsTheRunningFfmpegAndEndsServing) {
  TempDir dir;
  std::string clip = dir.File("clip.mp4");
  testing::MakeClip(clip);
  std::string pid_file = dir.File("pids");
  Subreaper subreaper;
  ServerProcess server({{"HOME", dir.File("home")},
                        {"KINOROLL_OUTPUT_DIR", dir.File("out")},
                        {"KINOROLL_TEMP_DIR", dir.File("tmp")},
                        {"KINOROLL_FFMPEG_PATH", REELWRIGHT_FIXTURES "/sleep_ffmpeg.sh"},
                        {"RW_STANDIN_PIDS", pid_file}});
  ASSERT_GT(server.pid(), 0);

  server.Send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})" "\n"
              R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");
  std::string init = server.ReadLine();
  ASSERT_NE(init.find("\"id\":1"), std::string::npos) << init;
  server.Send(Json{{"jsonrpc", "2.0"},
                   {"id", 2},
                   {"method", "tools/call"},
                   {"params", {{"name", "trim_video"}, {"arguments", {{"input", clip}, {"start", "0"}, {"end", "1"}}}}}}
                  .dump() +
              "\n");

  // Wait until the stand-in runs, then stop the server.
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(pid_file) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(std::filesystem::exists(pid_file)) << "the stand-in ffmpeg never started";
  pid_t background = 0, ffmpeg = 0;
  std::ifstream(pid_file) >> background >> ffmpeg;
  ASSERT_GT(background, 0);
  ASSERT_GT(ffmpeg, 0);
  auto stopped_at = Clock::now();
  server.Signal(SIGTERM);

  // The call is answered with its failure result.
  std::string answer = server.ReadLine();
  Json reply = Json::parse(answer, nullptr, false);
  ASSERT_TRUE(reply.is_object()) << answer;
  EXPECT_EQ(reply["id"], 2);
  ASSERT_TRUE(reply.contains("result")) << answer;
  EXPECT_EQ(reply["result"].value("isError", false), true) << answer;
  Json error = Json::parse(reply["result"]["content"][0].value("text", ""), nullptr, false);
  EXPECT_EQ(error.value("code", ""), "FFMPEG_ENCODE_ERROR") << answer;
  EXPECT_EQ(error.value("tool", ""), "trim_video") << answer;

  // Then the server ends: status 1 and the cause on standard error.
  EXPECT_EQ(server.Wait(), 1);
  EXPECT_LT(Clock::now() - stopped_at, std::chrono::seconds(5)) << "the stop did not end the 30 s run";
  EXPECT_EQ(server.RestOfStdout(), "") << "nothing more on standard output";
  std::string log = server.Stderr();
  EXPECT_NE(log.find("Server error: context canceled\n"), std::string::npos) << log;

  // The stand-in was killed and reaped by the server: had it been left
  // running or as a zombie, it would now be this process's child.
  int status = 0;
  EXPECT_EQ(::waitpid(ffmpeg, &status, WNOHANG), -1) << "ffmpeg stand-in left behind";
  EXPECT_EQ(::kill(ffmpeg, 0), -1);
  // Its own child was killed with the group; orphaned, it comes here to be reaped.
  deadline = Clock::now() + std::chrono::seconds(5);
  pid_t reaped = 0;
  while ((reaped = ::waitpid(background, &status, WNOHANG)) == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (reaped == background) {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  } else {
    EXPECT_EQ(reaped, -1) << "the background sleep still runs";
    EXPECT_EQ(errno, ECHILD);
  }
  // A member reaped by another parent may linger as a zombie for a moment.
  deadline = Clock::now() + std::chrono::seconds(5);
  while (::kill(-ffmpeg, 0) == 0 && Clock::now() < deadline) {
    Subreaper::ReapOrphans();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(::kill(-ffmpeg, 0), -1) << "the stand-in's process group still has members";
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace rw
