// A stop signal while each kind of external program runs: the built server
// kills the child's whole process group and reaps it, answers the running
// call with its failure result, logs "Server error: context canceled" and
// exits 1, leaving no process behind. (SIGTERM during ffmpeg has its own
// test in stop_test.cc.)
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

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

// A TCP listener on 127.0.0.1 that accepts connections and never answers,
// so that a real yt-dlp waits on it until it is killed.
class StallServer {
 public:
  StallServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        held_.push_back(c);
        ++accepted_;
      }
    });
  }
  ~StallServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int c : held_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
  }
  std::string Url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }
  int accepted() const { return accepted_.load(); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::vector<int> held_;
  std::thread thread_;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The children of `pid`, over all of its threads.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "children");
    pid_t child;
    while (in >> child) children.push_back(child);
  }
  return children;
}

// The server's child whose command line mentions `program`, once it runs
// (-1 when none appears within 20 s).
pid_t WaitForChild(pid_t server, const std::string& program) {
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    for (pid_t child : ChildrenOf(server)) {
      if (ReadText("/proc/" + std::to_string(child) + "/cmdline").find(program) != std::string::npos) return child;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool WaitUntil(const std::function<bool()>& ready, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ready();
}

// Whether any process is left in the process group `pgid`.
bool GroupAlive(pid_t pgid) { return ::kill(-pgid, 0) == 0 || errno != ESRCH; }

struct StopCase {
  const char* name;
  const char* program;  // what the running child's command line holds
  const char* tool;
  const char* code;     // the failure result's code
  int signal;
};

const StopCase kStopCases[] = {
    {"ffmpeg_sigint", "ffmpeg", "zoom_effect", "FFMPEG_ENCODE_ERROR", SIGINT},
    {"ytdlp_sigterm", "yt-dlp", "get_video_info", "DOWNLOAD_FAILED", SIGTERM},
    {"ytdlp_sigint", "yt-dlp", "get_video_info", "DOWNLOAD_FAILED", SIGINT},
    {"whisper_sigterm", "whisper_sleeping", "generate_subtitles", "FFMPEG_ENCODE_ERROR", SIGTERM},
    {"whisper_sigint", "whisper_sleeping", "generate_subtitles", "FFMPEG_ENCODE_ERROR", SIGINT},
};

class StopAllTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopAllTest, StopKillsTheChildAnswersTheCallAndExits1) {
  const StopCase& c = GetParam();
  TempDir dir;
  std::string clip = dir.File("clip.mp4");
  testing::MakeClip(clip);
  // zoom_effect draws 30 full-HD frames for each second of its input: a
  // real ffmpeg is at it for a long while.
  std::string long_clip = dir.File("long.mp4");
  testing::ClipSpec spec;
  spec.seconds = 30;
  spec.fps = 10;
  if (std::string(c.program) == "ffmpeg") testing::MakeClip(long_clip, spec);
  StallServer stall;

  Subreaper subreaper;
  ServerProcess server({{"HOME", dir.File("home")},
                        {"KINOROLL_OUTPUT_DIR", dir.File("out")},
                        {"KINOROLL_TEMP_DIR", dir.File("tmp")},
                        {"KINOROLL_WHISPER_PATH", std::string(REELWRIGHT_FIXTURES) + "/whisper_sleeping.sh"}},
                       dir.path());
  ASSERT_GT(server.pid(), 0);

  Json args;
  std::string program = c.program;
  if (program == "ffmpeg") args = {{"input", long_clip}};
  if (program == "yt-dlp") args = {{"url", stall.Url("watch.mp4")}};
  if (program == "whisper_sleeping") args = {{"input", clip}, {"language", "en"}};
  server.Send(Json{{"jsonrpc", "2.0"}, {"id", 7}, {"method", "tools/call"},
                   {"params", {{"name", c.tool}, {"arguments", args}}}}
                  .dump() +
              "\n");

  pid_t child = WaitForChild(server.pid(), program);
  ASSERT_GT(child, 0) << c.name << ": the " << program << " child never started; stdout: " << server.RestOfStdout();
  if (program == "yt-dlp") {
    // yt-dlp is past its start-up and waits on the network.
    ASSERT_TRUE(WaitUntil([&] { return stall.accepted() > 0; })) << "yt-dlp never connected";
  }
  EXPECT_EQ(::getpgid(child), child) << "the child leads its own process group";

  auto stopped_at = Clock::now();
  server.Signal(c.signal);

  // The running call is answered with its failure result.
  std::string line = server.ReadLine(15000);
  Json reply = Json::parse(line, nullptr, false);
  ASSERT_TRUE(reply.is_object()) << line;
  EXPECT_EQ(reply.value("id", Json()), 7) << line;
  ASSERT_TRUE(reply.contains("result")) << line;
  EXPECT_EQ(reply["result"].value("isError", false), true) << line;
  Json error = Json::parse(reply["result"]["content"][0].value("text", ""), nullptr, false);
  EXPECT_EQ(error.value("code", ""), c.code) << line;
  EXPECT_EQ(error.value("tool", ""), c.tool) << line;
  EXPECT_NE(error.value("message", "").find("signal: killed"), std::string::npos) << line;

  // Then serving ends: status 1, the cause logged, nothing more on stdout.
  EXPECT_EQ(server.Wait(15000), 1) << c.name;
  EXPECT_LT(Clock::now() - stopped_at, std::chrono::seconds(10)) << "the stop did not end the run";
  EXPECT_EQ(server.RestOfStdout(), "");
  std::string log = server.Stderr();
  EXPECT_NE(log.find(" Server error: context canceled\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Error reading input"), std::string::npos) << "the loop was in a call, not reading: " << log;

  // The server reaped its child: were it left as a zombie or still running,
  // it would have been handed to this process when the server exited.
  EXPECT_TRUE(WaitUntil([&] {
    Subreaper::ReapOrphans();
    return !GroupAlive(child);
  }, std::chrono::seconds(5)))
      << c.name << ": the child's process group " << child << " still has members";
  EXPECT_EQ(::kill(child, 0), -1);
}

INSTANTIATE_TEST_SUITE_P(Programs, StopAllTest, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

}  // namespace
}  // namespace rw
