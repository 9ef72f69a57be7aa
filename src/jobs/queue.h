#pragma once
// The job registry: records of long-running jobs by ID. A tool call that is
// still at work when the client is answered goes on as a job here; the job
// tools list, inspect and cancel them.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/content.h"

namespace rw {

inline constexpr const char* kJobQueued = "QUEUED";
inline constexpr const char* kJobRunning = "RUNNING";
inline constexpr const char* kJobCompleted = "COMPLETED";
inline constexpr const char* kJobFailed = "FAILED";
inline constexpr const char* kJobCancelled = "CANCELLED";

struct Job {
  std::string ID;
  std::string Tool;
  std::string Status;
  std::string Progress;
  std::string Output;
  std::string Error;
  std::chrono::system_clock::time_point CreatedAt;
  std::function<void()> cancel;  // stops the job's work; must not touch the registry
  std::vector<ImageContent> Images = {};  // of a completed job, shown after its status

  bool Active() const { return Status == kJobQueued || Status == kJobRunning; }
};

class Queue {
 public:
  // Adds or replaces a job.
  void Put(Job job);
  std::optional<Job> Get(const std::string& id) const;
  std::vector<Job> List() const;
  // Cancels a QUEUED or RUNNING job (calls its cancel function and marks it
  // CANCELLED, as one step); false for unknown IDs and finished jobs.
  bool Cancel(const std::string& id);
  // Cancels every job that is still QUEUED or RUNNING.
  void CancelAll();
  // Applies `change` to a job that is still QUEUED or RUNNING; false when
  // there is no such job (a cancelled one stays as it is).
  bool Update(const std::string& id, const std::function<void(Job&)>& change);
  // Waits until the job is no longer QUEUED or RUNNING, `timeout` has passed
  // or `ctx` is cancelled, whichever comes first; then Get(id).
  std::optional<Job> WaitWhileActive(const std::string& id, std::chrono::milliseconds timeout,
                                     const Context& ctx) const;
  // "job_" and 8 characters of [a-z0-9] from the system's secure random
  // source, not used by any job of the registry.
  std::string NewId() const;

 private:
  // Stops an active job's work and marks it CANCELLED; the lock is held.
  void CancelLocked(Job& job);

  mutable std::shared_mutex mu_;
  mutable std::condition_variable_any changed_;
  std::map<std::string, Job> jobs_;
};

}  // namespace rw
