// The built binary end to end: start-up line, exit statuses, stops.
#include <signal.h>

#include <filesystem>
#include <regex>

#include <gtest/gtest.h>

#include "support/server_process.h"
#include "support/test_support.h"

namespace rw {
namespace {

using testing::ServerProcess;
using testing::TempDir;

std::map<std::string, std::string> IsolatedEnv(const TempDir& dir) {
  return {{"HOME", dir.File("home")}, {"KINOROLL_OUTPUT_DIR", dir.File("out")},
          {"KINOROLL_TEMP_DIR", dir.File("tmp")}};
}

const std::regex kLogLine(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*))");

TEST(ServerE2eTest, SessionThenEndOfInput) {
  TempDir dir;
  ServerProcess server(IsolatedEnv(dir));
  server.Send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})" "\n");
  EXPECT_EQ(server.ReadLine(),
            R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{"listChanged":true}},"serverInfo":{"name":"reelwright","version":"1.0.0"}}})");
  server.Send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
              R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n");
  std::string list = server.ReadLine();
  size_t tools = 0;
  for (size_t at = 0; (at = list.find("\"name\":", at)) != std::string::npos; ++at) ++tools;
  EXPECT_EQ(tools, 31u);
  // An unterminated last line is not answered.
  server.Send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  server.CloseInput();
  EXPECT_EQ(server.Wait(), 0);
  EXPECT_EQ(server.RestOfStdout(), "");
  std::smatch m;
  std::string err = server.Stderr();
  ASSERT_TRUE(std::regex_search(err, m, kLogLine)) << err;
  EXPECT_EQ(m[1], "Reelwright MCP server starting (stdio)...");
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("out")));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("tmp")));
}

TEST(ServerE2eTest, StopSignalWhileIdleEndsWaitAtOnce) {
  for (int sig : {SIGTERM, SIGINT}) {
    TempDir dir;
    ServerProcess server(IsolatedEnv(dir));
    server.Send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n");
    ASSERT_EQ(server.ReadLine(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
    server.Signal(sig);
    EXPECT_EQ(server.Wait(5000), 1) << sig;
    std::string err = server.Stderr();
    EXPECT_NE(err.find(" Error reading input: context canceled\n"), std::string::npos) << err;
    EXPECT_NE(err.find(" Server error: context canceled\n"), std::string::npos) << err;
  }
}

TEST(ServerE2eTest, ClosedOutputEndsServing) {
  TempDir dir;
  ServerProcess server(IsolatedEnv(dir));
  server.Send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n");
  ASSERT_EQ(server.ReadLine(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
  server.RestOfStdout();
  server.CloseOutput();
  server.Send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n");
  EXPECT_EQ(server.Wait(5000), 1);
  EXPECT_NE(server.Stderr().find("Server error: failed to write response: write /dev/stdout: broken pipe"),
            std::string::npos)
      << server.Stderr();
}

}  // namespace
}  // namespace rw
