#pragma once
// Cancellation shared by the serving loop, the tool handlers and the child
// processes they start. Cancel() may be called from any thread, any number of
// times; waiters poll WakeFd(), which becomes readable once cancelled.
#include <atomic>
#include <string>

namespace rw {

class Context {
 public:
  Context();
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  void Cancel();
  bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // A descriptor that becomes readable when the context is cancelled.
  int WakeFd() const { return wake_read_; }
  // The error that a cancelled wait reports.
  static constexpr const char* kCanceled = "context canceled";

 private:
  std::atomic<bool> cancelled_{false};
  int wake_read_ = -1;
  int wake_write_ = -1;
};

}  // namespace rw
