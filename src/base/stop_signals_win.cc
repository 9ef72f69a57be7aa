#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cstdio>

#include "base/stop_signals.h"

namespace rw {

namespace {

// What the console handler, which the system runs on a thread of its own,
// shares with the watcher.
std::atomic<Context*> watched{nullptr};
std::atomic<bool> stop_requested{false};
// Signalled once serving is over; made once and kept for the process, since
// a handler may still wait on it.
HANDLE serving_over = nullptr;

// The system ends the process when the handler of these returns, a few
// seconds after the event at the latest.
constexpr DWORD kLastWaitMs = 4000;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  bool closing = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (!closing && event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  stop_requested.store(true);
  if (Context* serving = watched.load()) serving->Cancel();
  if (closing && serving_over)
    // Let the running children be ended and the last answers be written.
    ::WaitForSingleObject(serving_over, kLastWaitMs);
  return TRUE;
}

}  // namespace

void PrepareProcess() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  serving_over = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // From now on a stop request is kept until a watcher takes it (as a
  // blocked signal stays pending on POSIX).
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

struct StopWatcher::Impl {};

StopWatcher::StopWatcher(Context& serving) : impl_(new Impl) {
  watched.store(&serving);
  if (stop_requested.load()) serving.Cancel();
}

StopWatcher::~StopWatcher() {
  watched.store(nullptr);
  if (serving_over) ::SetEvent(serving_over);
}

}  // namespace rw
