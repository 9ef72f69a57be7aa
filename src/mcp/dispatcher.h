#pragma once
// Carries out the tool calls the serving loop has read: queued calls in
// arrival order with a limited number running at once, the job tools at
// once, each under its own context; cancellations by the client; progress
// notifications; and calls that outlast the wait a client will bear, which
// are answered "running" and go on as jobs of the registry.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/context.h"
#include "config/config.h"
#include "jobs/queue.h"
#include "mcp/server.h"

namespace rw {

class Dispatcher {
 public:
  struct Options {
    int64_t max_concurrent = 2;   // below 1 counts as 1
    int64_t background_after = 0; // seconds; 0: a call is answered at its end
    Queue* jobs = nullptr;        // required when background_after is set
  };
  using Post = std::function<void(std::string line)>;

  // Calls run under contexts made from `parent`. `post` takes every answer
  // and notification line; it is called from any thread.
  Dispatcher(const Server& server, Options options, const Context& parent, Post post);
  // Waits for every call, running and background ones included.
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // A read tools/call of the kQueued or kAtOnce kind. `settings` is the
  // call's copy of the settings (or nothing: the shared ones).
  void Submit(Incoming call, std::optional<Config> settings);
  // The client's cancellation of the request `id`: a queued call is dropped,
  // a running one stopped; neither is answered. Anything else is ignored.
  void CancelRequest(const std::string& id);
  // No more input comes: calls are no longer sent to the background (no
  // client could ask for them).
  void InputEnded();
  // Blocks until every call submitted so far has ended, jobs included.
  void WaitIdle();
  // True when a call is queued or running (background ones included), or
  // ended after the contexts of the calls were cancelled: there was work in
  // flight when serving was stopped.
  bool WorkAtStop();

 private:
  struct Call;
  void StartQueued();  // with mu_ held
  void Execute(Call* call);
  void SendToBackground(Call* call);  // with mu_ held
  void Suspend();
  void Resume();
  void TimerLoop();
  void Reap();  // with mu_ held: joins and drops the calls that ended

  const Server& server_;
  Options options_;
  const Context& parent_;
  Post post_;

  std::mutex mu_;
  std::condition_variable changed_;
  std::list<std::unique_ptr<Call>> calls_;
  std::deque<Call*> queued_;
  int64_t running_ = 0;   // slots in use
  int64_t resuming_ = 0;  // calls waiting to get their slot back
  bool input_ended_ = false;
  bool ended_after_cancel_ = false;
  bool closing_ = false;
  std::thread timer_;
};

}  // namespace rw
