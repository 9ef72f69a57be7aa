// Reelwright: an MCP tool server for video work on standard input and output.
//   reelwright            serves until the input ends
//   reelwright --version  prints the version and the commit it was built from
//   reelwright --check    says which ffmpeg, ffprobe, yt-dlp and whisper it finds
//   reelwright --client-config [NAME [--write]]
//                         what the client NAME needs to start this server
#include <cstdio>
#include <string_view>

#include "base/context.h"
#include "base/log.h"
#include "base/stop_signals.h"
#include "build_commit.h"
#include "config/client_config.h"
#include "config/config.h"
#include "jobs/queue.h"
#include "mcp/server.h"
#include "mcp/tool.h"
#include "tools/check.h"
#include "tools/registry.h"

namespace {

// The commands given by an argument; the exit status.
int RunCommand(int argc, char** argv) {
  std::string_view command = argv[1];
  if (argc == 2 && command == "--version") {
    std::printf("%s %s (commit %s)\n", rw::kServerName, rw::kServerVersion, REELWRIGHT_COMMIT);
    return 0;
  }
  if (argc == 2 && command == "--check") {
    rw::ProgramReport report = rw::CheckConfiguredPrograms(rw::Load());
    std::fputs(report.text.c_str(), stdout);
    return report.ok ? 0 : 1;
  }
  if (command == "--client-config") return rw::RunClientConfig({argv + 2, argv + argc});
  std::fputs("usage: reelwright [--version | --check | --client-config [NAME [--write]]]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  rw::PrepareProcess();
  if (argc > 1) return RunCommand(argc, argv);

  rw::Config config = rw::Load();
  rw::Queue queue;
  rw::ToolTable tools;
  rw::Server server(tools);
  server.UseSettings(config, queue);
  rw::RunnersPtr runners = rw::Register(tools, config, queue);

  static rw::Context serving;
  rw::StopWatcher watcher(serving);

  rw::LogLine("Reelwright MCP server starting (stdio)...");
  auto served = server.Serve(0, 1, serving);
  if (!served) {
    rw::LogLine("Server error: " + served.error());
    return 1;
  }
  return 0;
}
