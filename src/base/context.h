#pragma once
// Cancellation shared by the serving loop, the tool handlers and the child
// processes they start. Cancel() may be called from any thread, any number of
// times; waiters wait on its wake-up handle (a descriptor that becomes
// readable, or on Windows an event that becomes signalled, once cancelled).
//
// A context made from a parent is cancelled with it (and at once when the
// parent already is); cancelling it leaves the parent alone. Each tool call
// runs under its own such context, so one call can be stopped on its own.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/progress.h"

namespace rw {

// What the serving side lends one call while it runs: its progress meter,
// and a way to give up its slot while it waits for another call.
class CallScope {
 public:
  virtual ~CallScope() = default;
  virtual ProgressMeter& meter() = 0;
  // The call waits for another call (not for work of its own) between these.
  virtual void Suspend() = 0;
  virtual void Resume() = 0;
};

class Context {
 public:
  Context();
  // A context cancelled with `parent`; `scope` (may be null) is the call it serves.
  Context(const Context& parent, CallScope* scope);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  void Cancel();
  bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }
#ifdef _WIN32
  // A manual-reset event (a HANDLE) signalled when the context is cancelled.
  void* WakeEvent() const { return reinterpret_cast<void*>(wake_read_); }
#else
  // A descriptor that becomes readable when the context is cancelled.
  int WakeFd() const { return static_cast<int>(wake_read_); }
#endif
  // The call this context belongs to, or nullptr outside a served call.
  CallScope* scope() const { return scope_; }
  ProgressMeter* meter() const { return scope_ ? &scope_->meter() : nullptr; }
  // The error that a cancelled wait reports.
  static constexpr const char* kCanceled = "context canceled";

 private:
  void Open();   // the wake-up primitive of the platform
  void Close();
  void Wake();

  std::atomic<bool> cancelled_{false};
  // The platform's wake-up primitive: a pipe's two descriptors, or one event.
  intptr_t wake_read_ = -1;
  intptr_t wake_write_ = -1;
  const Context* parent_ = nullptr;
  CallScope* scope_ = nullptr;
  mutable std::mutex children_mu_;
  mutable std::vector<Context*> children_;
};

}  // namespace rw
