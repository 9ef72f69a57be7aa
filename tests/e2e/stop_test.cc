// The built server stopped by SIGTERM while a tool's ffmpeg runs: the run is
// killed with its whole process group and reaped, the call is answered with
// its failure result, and the server exits 1 after logging the cause.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "json/json.h"
#include "support/test_support.h"

extern char** environ;

namespace rw {
namespace {

using testing::TempDir;
using Clock = std::chrono::steady_clock;

// The server as a child with its three standard streams on pipes.
class ServerProcess {
 public:
  explicit ServerProcess(const std::vector<std::string>& env) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2 failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv = {const_cast<char*>(REELWRIGHT_BINARY), nullptr};
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int rc = posix_spawn(&pid_, REELWRIGHT_BINARY, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    if (rc != 0) {
      pid_ = -1;
      ADD_FAILURE() << "cannot start " << REELWRIGHT_BINARY;
    }
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_})
      if (fd >= 0) ::close(fd);
  }

  pid_t pid() const { return pid_; }
  void Send(const std::string& line) {
    std::string data = line + "\n";
    ASSERT_EQ(::write(in_, data.data(), data.size()), static_cast<ssize_t>(data.size()));
  }
  // The next line of standard output, or "" when none comes within `timeout`.
  std::string ReadLine(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
      size_t nl = out_buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = out_buf_.substr(0, nl);
        out_buf_.erase(0, nl + 1);
        return line;
      }
      if (!Fill(out_, &out_buf_, deadline)) return "";
    }
  }
  // Everything the server writes to standard error until it closes it.
  std::string ReadAllStderr(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    std::string all;
    while (Fill(err_, &all, deadline)) {
    }
    return all;
  }
  // The exit status, or -1 when it has not exited within `timeout`.
  int Wait(std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  // Appends what arrives on `fd` before `deadline`; false at end of file or timeout.
  static bool Fill(int fd, std::string* buf, Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf->append(chunk, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_buf_;
};

// Orphans of the server are handed to this process while it is set, so a
// process the server failed to kill or reap shows up here.
class Subreaper {
 public:
  Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

TEST(StopTest, SigtermKillsTheRunningFfmpegAndEndsServing) {
  TempDir dir;
  std::string clip = dir.File("clip.mp4");
  testing::MakeClip(clip);
  std::string pid_file = dir.File("pids");
  const char* path = std::getenv("PATH");
  std::vector<std::string> env = {
      "HOME=" + dir.File("home"),
      "KINOROLL_OUTPUT_DIR=" + dir.File("out"),
      "KINOROLL_TEMP_DIR=" + dir.File("tmp"),
      std::string("KINOROLL_FFMPEG_PATH=") + REELWRIGHT_FIXTURES + "/sleep_ffmpeg.sh",
      "RW_STANDIN_PIDS=" + pid_file,
      std::string("PATH=") + (path ? path : "/usr/bin:/bin"),
  };
  Subreaper subreaper;
  ServerProcess server(env);
  ASSERT_GT(server.pid(), 0);

  server.Send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})");
  server.Send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  std::string init = server.ReadLine(std::chrono::seconds(10));
  ASSERT_NE(init.find("\"id\":1"), std::string::npos) << init;
  server.Send(Json{{"jsonrpc", "2.0"},
                   {"id", 2},
                   {"method", "tools/call"},
                   {"params", {{"name", "trim_video"}, {"arguments", {{"input", clip}, {"start", "0"}, {"end", "1"}}}}}}
                  .dump());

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
  ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);

  // The call is answered with its failure result.
  std::string answer = server.ReadLine(std::chrono::seconds(10));
  Json reply = Json::parse(answer, nullptr, false);
  ASSERT_TRUE(reply.is_object()) << answer;
  EXPECT_EQ(reply["id"], 2);
  ASSERT_TRUE(reply.contains("result")) << answer;
  EXPECT_EQ(reply["result"].value("isError", false), true) << answer;
  Json error = Json::parse(reply["result"]["content"][0].value("text", ""), nullptr, false);
  EXPECT_EQ(error.value("code", ""), "FFMPEG_ENCODE_ERROR") << answer;
  EXPECT_EQ(error.value("tool", ""), "trim_video") << answer;

  // Then the server ends: status 1 and the cause on standard error.
  EXPECT_EQ(server.Wait(std::chrono::seconds(10)), 1);
  EXPECT_LT(Clock::now() - stopped_at, std::chrono::seconds(5)) << "the stop did not end the 30 s run";
  EXPECT_EQ(server.ReadLine(std::chrono::milliseconds(500)), "") << "nothing more on standard output";
  std::string log = server.ReadAllStderr(std::chrono::seconds(5));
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
  EXPECT_EQ(::kill(-ffmpeg, 0), -1) << "the stand-in's process group still has members";
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace rw
