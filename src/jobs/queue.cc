#include "jobs/queue.h"

#include <mutex>

namespace rw {

void Queue::Put(Job job) {
  std::unique_lock lock(mu_);
  std::string id = job.ID;
  jobs_[id] = std::move(job);
}

std::optional<Job> Queue::Get(const std::string& id) const {
  std::shared_lock lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return std::nullopt;
  return it->second;
}

std::vector<Job> Queue::List() const {
  std::shared_lock lock(mu_);
  std::vector<Job> out;
  out.reserve(jobs_.size());
  for (const auto& [id, job] : jobs_) out.push_back(job);
  return out;
}

bool Queue::Cancel(const std::string& id) {
  std::unique_lock lock(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return false;
  Job& job = it->second;
  if (job.Status != kJobQueued && job.Status != kJobRunning) return false;
  if (job.cancel) job.cancel();
  job.Status = kJobCancelled;
  return true;
}

}  // namespace rw
