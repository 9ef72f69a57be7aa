// The built binary with several real ffmpeg calls in flight: it answers a
// ping and a tools/list at once, and a stop answers every call with its
// failure, leaves no process behind and exits 1.
#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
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

TEST(BusyServerTest, AnswersWhileCallsRunAndAStopEndsThemAll) {
  TempDir dir;
  std::string clip = dir.File("long.mp4");
  std::string err;
  ASSERT_EQ(testing::RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=640x360:r=30:d=30",
                                 "-f", "lavfi", "-i", "sine=d=30", "-c:v", "libx264", "-preset", "ultrafast", "-c:a",
                                 "aac", "-shortest", clip},
                                nullptr, &err),
            0)
      << err;
  Subreaper subreaper;
  ServerProcess server({{"HOME", dir.File("home")},
                        {"KINOROLL_OUTPUT_DIR", dir.File("out")},
                        {"KINOROLL_TEMP_DIR", dir.File("tmp")},
                        {"KINOROLL_MAX_CONCURRENT", "2"}});
  auto grade = [&](int id, double gamma) {
    Json args = {{"input", clip}, {"gamma", gamma}, {"output", dir.File("out/g" + std::to_string(id) + ".mp4")}};
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                {"params", {{"name", "color_grade"}, {"arguments", args}, {"_meta", {{"progressToken", id}}}}}}
               .dump() +
           "\n";
  };
  server.Send(grade(1, 1.1) + grade(2, 1.2) + grade(3, 1.3));
  // Both running calls report progress; then a ping and a listing are answered at once.
  std::set<int> reporting;
  while (reporting.size() < 2) {
    Json msg = Json::parse(server.ReadLine(30000), nullptr, false);
    ASSERT_TRUE(msg.is_object());
    ASSERT_EQ(msg.value("method", ""), "notifications/progress") << msg.dump();
    reporting.insert(msg["params"]["progressToken"].get<int>());
  }
  EXPECT_EQ(reporting, (std::set<int>{1, 2})) << "at most two calls at once";
  server.Send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})" "\n"
              R"({"jsonrpc":"2.0","id":"l","method":"tools/list"})" "\n");
  std::set<std::string> quick;
  while (quick.size() < 2) {
    Json msg = Json::parse(server.ReadLine(5000), nullptr, false);
    ASSERT_TRUE(msg.is_object());
    if (msg.contains("id")) {
      ASSERT_TRUE(msg["id"].is_string()) << "a call ended first: " << msg.dump().substr(0, 300);
      quick.insert(msg["id"].get<std::string>());
    }
  }

  server.Signal(SIGTERM);
  std::set<int> failed;
  for (std::string line = server.ReadLine(10000); !line.empty(); line = server.ReadLine(10000)) {
    Json msg = Json::parse(line, nullptr, false);
    ASSERT_TRUE(msg.is_object()) << line;
    if (!msg.contains("id")) continue;
    Json text = Json::parse(msg["result"]["content"][0].value("text", ""), nullptr, false);
    EXPECT_TRUE(msg["result"].value("isError", false)) << line;
    EXPECT_EQ(text.value("code", ""), "FFMPEG_ENCODE_ERROR") << line;
    failed.insert(msg["id"].get<int>());
  }
  EXPECT_EQ(failed, (std::set<int>{1, 2, 3})) << "each running or queued call answered";
  EXPECT_EQ(server.Wait(), 1);
  EXPECT_NE(server.Stderr().find("Server error: context canceled\n"), std::string::npos) << server.Stderr();
  // Any ffmpeg left behind would now be this process's child.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Subreaper::ReapOrphans();
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  for (int id : {1, 2, 3}) EXPECT_FALSE(std::filesystem::exists(dir.File("out/g" + std::to_string(id) + ".mp4")));
}

}  // namespace
}  // namespace rw
