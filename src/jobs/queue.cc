#include "jobs/queue.h"

#include <mutex>

#include "base/random.h"

namespace rw {

void Queue::Put(Job job) {
  {
    std::unique_lock lock(mu_);
    std::string id = job.ID;
    jobs_[id] = std::move(job);
  }
  changed_.notify_all();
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
  {
    std::unique_lock lock(mu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return false;
    if (!it->second.Active()) return false;
    CancelLocked(it->second);
  }
  changed_.notify_all();
  return true;
}

void Queue::CancelLocked(Job& job) {
  if (job.cancel) job.cancel();
  job.Status = kJobCancelled;
}

void Queue::CancelAll() {
  {
    std::unique_lock lock(mu_);
    for (auto& [id, job] : jobs_)
      if (job.Active()) CancelLocked(job);
  }
  changed_.notify_all();
}

bool Queue::Update(const std::string& id, const std::function<void(Job&)>& change) {
  {
    std::unique_lock lock(mu_);
    auto it = jobs_.find(id);
    if (it == jobs_.end() || !it->second.Active()) return false;
    change(it->second);
  }
  changed_.notify_all();
  return true;
}

std::optional<Job> Queue::WaitWhileActive(const std::string& id, std::chrono::milliseconds timeout,
                                          const Context& ctx) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::shared_lock lock(mu_);
  for (;;) {
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return std::nullopt;
    auto now = std::chrono::steady_clock::now();
    if (!it->second.Active() || ctx.Cancelled() || now >= deadline) return it->second;
    // A cancellation cannot wake the condition variable; look again soon.
    changed_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                         std::chrono::milliseconds(100)));
  }
}

std::string Queue::NewId() const {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (;;) {
    std::string id = "job_";
    while (id.size() < 12) {
      unsigned char byte = SecureRandomByte();
      // 252 = 7 * 36: the bytes above it would favour the first letters.
      if (byte < 252) id += kAlphabet[byte % 36];
    }
    std::shared_lock lock(mu_);
    if (!jobs_.count(id)) return id;
  }
}

}  // namespace rw
