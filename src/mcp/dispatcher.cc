#include "mcp/dispatcher.h"

#include <algorithm>
#include <atomic>

#include "json/writer.h"

namespace rw {

struct Dispatcher::Call : CallScope {
  Call(Dispatcher& owner, Incoming in, std::optional<Config> settings, const Context& parent)
      : owner(owner), in(std::move(in)), settings(std::move(settings)), ctx(parent, this) {}

  ProgressMeter& meter() override { return progress; }
  // Only queued calls hold a slot to give up.
  void Suspend() override {
    if (in.scheduling == Scheduling::kQueued) owner.Suspend();
  }
  void Resume() override {
    if (in.scheduling == Scheduling::kQueued) owner.Resume();
  }

  enum class State { kQueued, kRunning, kDone };

  Dispatcher& owner;
  const Incoming in;
  std::optional<Config> settings;
  ProgressMeter progress;
  Context ctx;
  const std::chrono::steady_clock::time_point read_at = std::chrono::steady_clock::now();
  // Guarded by the dispatcher's mutex.
  State state = State::kQueued;
  bool answered = false;  // its answer (or "running") is out
  std::string job_id;     // set when it went to the background
  std::thread thread;
  // Stopped by the client or by cancel_job: it is answered by nobody.
  std::atomic<bool> abandoned{false};

  // Still owed an answer: neither answered (nor sent to the background) nor
  // abandoned. A call that is done is one or the other.
  bool Unanswered() const { return !answered && !abandoned; }
};

Dispatcher::Dispatcher(const Server& server, Options options, const Context& parent, Post post)
    : server_(server), options_(options), parent_(parent), post_(std::move(post)) {
  options_.max_concurrent = std::max<int64_t>(options_.max_concurrent, 1);
  options_.background_after = std::clamp<int64_t>(options_.background_after, 0, kMaxBackgroundAfter);
  if (!options_.jobs) options_.background_after = 0;
  timer_ = std::thread([this] { TimerLoop(); });
}

Dispatcher::~Dispatcher() {
  WaitIdle();
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  changed_.notify_all();
  timer_.join();
}

void Dispatcher::Submit(Incoming in, std::optional<Config> settings) {
  auto owned = std::make_unique<Call>(*this, std::move(in), std::move(settings), parent_);
  Call* call = owned.get();
  if (call->in.token) {
    std::string token = *call->in.token;
    call->progress.SetSink([this, token](const ProgressFigure& figure) { post_(ProgressLine(token, figure)); });
  }
  std::lock_guard lock(mu_);
  Reap();
  calls_.push_back(std::move(owned));
  if (call->in.scheduling == Scheduling::kAtOnce) {
    call->state = Call::State::kRunning;
    call->thread = std::thread([this, call] { Execute(call); });
  } else {
    queued_.push_back(call);
    StartQueued();
  }
  changed_.notify_all();
}

void Dispatcher::StartQueued() {
  while (running_ < options_.max_concurrent && resuming_ == 0 && !queued_.empty()) {
    Call* call = queued_.front();
    queued_.pop_front();
    if (call->abandoned) {
      call->state = Call::State::kDone;
      continue;
    }
    ++running_;
    call->state = Call::State::kRunning;
    if (!call->job_id.empty())
      options_.jobs->Update(call->job_id, [](Job& job) { job.Status = kJobRunning; });
    call->thread = std::thread([this, call] { Execute(call); });
  }
}

void Dispatcher::Execute(Call* call) {
  CallOutcome outcome = server_.RunCall(call->in, call->ctx, call->settings ? &*call->settings : nullptr);
  // No progress after the answer.
  call->progress.SetSink(nullptr);
  std::lock_guard lock(mu_);
  if (call->abandoned) {
    // Stopped by the client or through cancel_job: nobody is answered.
  } else if (!call->job_id.empty()) {
    options_.jobs->Update(call->job_id, [&](Job& job) {
      job.Status = outcome.failed ? kJobFailed : kJobCompleted;
      (outcome.failed ? job.Error : job.Output) = outcome.text;
      if (!outcome.failed) job.Images = std::move(outcome.images);
    });
  } else if (!call->answered) {
    post_(std::move(outcome.line));
  }
  call->answered = true;
  call->state = Call::State::kDone;
  if (parent_.Cancelled()) ended_after_cancel_ = true;
  if (call->in.scheduling == Scheduling::kQueued) --running_;
  StartQueued();
  changed_.notify_all();
}

void Dispatcher::CancelRequest(const std::string& id) {
  std::lock_guard lock(mu_);
  for (auto& owned : calls_) {
    Call* call = owned.get();
    if (call->in.id != id || !call->Unanswered()) continue;
    call->abandoned = true;
    call->progress.SetSink(nullptr);
    if (call->state == Call::State::kQueued) {
      queued_.erase(std::find(queued_.begin(), queued_.end(), call));
      call->state = Call::State::kDone;
    } else {
      call->ctx.Cancel();
    }
    changed_.notify_all();
    return;
  }
}

void Dispatcher::SendToBackground(Call* call) {
  Job job;
  job.ID = options_.jobs->NewId();
  job.Tool = call->in.tool;
  job.Status = call->state == Call::State::kQueued ? kJobQueued : kJobRunning;
  job.CreatedAt = std::chrono::system_clock::now();
  // Runs under the registry's lock: touches the call alone.
  job.cancel = [call] {
    call->abandoned = true;
    call->ctx.Cancel();
  };
  std::string id = job.ID;
  options_.jobs->Put(std::move(job));
  call->job_id = id;
  call->answered = true;
  Queue* jobs = options_.jobs;
  call->progress.SetSink([jobs, id](const ProgressFigure& figure) {
    jobs->Update(id, [&](Job& job) { job.Progress = ProgressText(figure); });
  });

  Json data = {{"job_id", id},
               {"message", "Still working after " + std::to_string(options_.background_after) +
                               " s; the work goes on in the background. Call get_job_status with id " + id +
                               " for progress and the result, or cancel_job to stop it."},
               {"status", "running"},
               {"tool", call->in.tool}};
  post_(ToolResultLine(call->in.id, ToolResult{RenderJson(data, JsonStyle::kIndentedSorted).value_or("{}"), false, {}, {}},
                       call->in.version));
}

void Dispatcher::Suspend() {
  std::lock_guard lock(mu_);
  --running_;
  StartQueued();
  changed_.notify_all();
}

void Dispatcher::Resume() {
  std::unique_lock lock(mu_);
  ++resuming_;
  // A stop lets everybody through: the calls then end at once.
  changed_.wait(lock, [&] { return running_ < options_.max_concurrent || parent_.Cancelled(); });
  --resuming_;
  ++running_;
  StartQueued();
}

void Dispatcher::TimerLoop() {
  std::unique_lock lock(mu_);
  const auto after = std::chrono::seconds(options_.background_after);
  while (!closing_) {
    Call* due = nullptr;
    if (options_.background_after > 0 && !input_ended_) {
      for (auto& owned : calls_) {
        Call* call = owned.get();
        if (call->in.scheduling != Scheduling::kQueued || !call->Unanswered()) continue;
        if (!due || call->read_at < due->read_at) due = call;
      }
    }
    if (!due) {
      changed_.wait(lock);
      continue;
    }
    auto deadline = due->read_at + after;
    if (std::chrono::steady_clock::now() >= deadline) {
      SendToBackground(due);
      continue;
    }
    changed_.wait_until(lock, deadline);
  }
}

void Dispatcher::InputEnded() {
  std::lock_guard lock(mu_);
  input_ended_ = true;
  changed_.notify_all();
}

void Dispatcher::WaitIdle() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] {
    return std::all_of(calls_.begin(), calls_.end(),
                       [](const auto& call) { return call->state == Call::State::kDone; });
  });
  Reap();
}

bool Dispatcher::WorkAtStop() {
  std::lock_guard lock(mu_);
  return ended_after_cancel_ || std::any_of(calls_.begin(), calls_.end(), [](const auto& call) {
           return call->state != Call::State::kDone;
         });
}

void Dispatcher::Reap() {
  for (auto it = calls_.begin(); it != calls_.end();) {
    Call* call = it->get();
    if (call->state != Call::State::kDone) {
      ++it;
      continue;
    }
    // Its thread has nothing left to do but return.
    if (call->thread.joinable()) call->thread.join();
    it = calls_.erase(it);
  }
}

}  // namespace rw
