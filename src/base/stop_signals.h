#pragma once
// The system's requests to stop the server — an interrupt or a termination
// request on POSIX; Ctrl+C, Ctrl+Break, closing the console, logoff and
// shutdown on Windows — turned into the cancellation of the serving context.
#include <memory>

#include "base/context.h"

namespace rw {

// Called first in main, before any thread starts and before anything is read
// or written. POSIX: the stop signals are blocked, so that only the watcher
// receives them, and a closed client becomes a write error instead of a
// silent death. Windows: the standard streams are switched to binary, so
// that lines end with "\n" only and no byte ends the input early.
void PrepareProcess();

// While it exists, a stop request cancels `serving`.
class StopWatcher {
 public:
  explicit StopWatcher(Context& serving);
  // Serving is over; nothing of the watcher is left running.
  ~StopWatcher();
  StopWatcher(const StopWatcher&) = delete;
  StopWatcher& operator=(const StopWatcher&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rw
