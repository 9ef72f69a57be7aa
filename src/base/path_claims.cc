#include "base/path_claims.h"

#include <chrono>

#include "base/fs.h"

namespace rw {

Expected<PathClaims::Claim> PathClaims::Acquire(const std::string& path, const Context& ctx) {
  std::string key = AbsolutePath(path);
  std::unique_lock lock(mu_);
  CallScope* scope = ctx.scope();
  // Another waiter may take the path while this one gets its slot back:
  // then it waits again.
  while (held_.count(key)) {
    if (scope) {
      lock.unlock();
      scope->Suspend();
      lock.lock();
    }
    // The cancellation is looked at between short waits: it has no way to
    // wake a condition variable.
    while (held_.count(key) && !ctx.Cancelled()) freed_.wait_for(lock, std::chrono::milliseconds(50));
    if (scope) {
      lock.unlock();
      scope->Resume();
      lock.lock();
    }
    if (ctx.Cancelled()) return Fail(Context::kCanceled);
  }
  held_.insert(key);
  return Claim(this, key);
}

void PathClaims::Release(const std::string& key) {
  {
    std::lock_guard lock(mu_);
    held_.erase(key);
  }
  freed_.notify_all();
}

}  // namespace rw
