#include <pthread.h>
#include <signal.h>

#include <thread>

#include "base/stop_signals.h"

namespace rw {

namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void PrepareProcess() {
  sigset_t stop_signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

struct StopWatcher::Impl {
  std::thread thread;
};

StopWatcher::StopWatcher(Context& serving) : impl_(new Impl) {
  impl_->thread = std::thread([&serving] {
    sigset_t stop_signals = StopSignals();
    int sig;
    if (sigwait(&stop_signals, &sig) == 0) serving.Cancel();
  });
}

StopWatcher::~StopWatcher() {
  // A stop signal of our own wakes the watcher if none came (serving is over
  // either way), so nothing of it is left at exit.
  pthread_kill(impl_->thread.native_handle(), SIGTERM);
  impl_->thread.join();
}

}  // namespace rw
