#pragma once
// The job registry: records of long-running jobs by ID. Every tool of this
// server does its work inside its own call, so nothing creates jobs today;
// the registry and its tools are complete for when something does.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

namespace rw {

inline constexpr const char* kJobQueued = "QUEUED";
inline constexpr const char* kJobRunning = "RUNNING";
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

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, Job> jobs_;
};

}  // namespace rw
