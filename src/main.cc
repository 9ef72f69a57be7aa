// Reelwright: an MCP tool server for video work on standard input and output.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "base/context.h"
#include "base/log.h"
#include "config/config.h"
#include "jobs/queue.h"
#include "mcp/server.h"
#include "mcp/tool.h"
#include "tools/registry.h"

int main() {
  // Block the stop signals before any thread starts, so only the watcher
  // receives them; a closed client becomes a write error, not a silent death.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  rw::Config config = rw::Load();
  rw::Queue queue;
  rw::ToolTable tools;
  rw::Server server(tools);
  server.UseSettings(config, queue);
  rw::RunnersPtr runners = rw::Register(tools, config, queue);

  static rw::Context serving;
  std::thread watcher([stop_signals] {
    int sig;
    if (sigwait(&stop_signals, &sig) == 0) serving.Cancel();
  });

  rw::LogLine("Reelwright MCP server starting (stdio)...");
  auto served = server.Serve(STDIN_FILENO, STDOUT_FILENO, serving);
  // The watcher ends before we do, so nothing of it is left at exit: a stop
  // signal of our own wakes it if none came (serving is over either way).
  pthread_kill(watcher.native_handle(), SIGTERM);
  watcher.join();
  if (!served) {
    rw::LogLine("Server error: " + served.error());
    return 1;
  }
  return 0;
}
