#pragma once
// Output paths being written by running calls. A call that wants a path
// another call is writing waits until that call is done with it, and gives
// its slot to the calls behind it meanwhile.
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

#include "base/context.h"
#include "base/expected.h"

namespace rw {

class PathClaims {
 public:
  class Claim {
   public:
    Claim() = default;
    Claim(Claim&& other) noexcept : owner_(other.owner_), key_(std::move(other.key_)) { other.owner_ = nullptr; }
    Claim& operator=(Claim&&) = delete;
    ~Claim() {
      if (owner_) owner_->Release(key_);
    }

   private:
    friend class PathClaims;
    Claim(PathClaims* owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    PathClaims* owner_ = nullptr;
    std::string key_;
  };

  // Blocks until no other claim holds `path` (as a cleaned absolute path),
  // then holds it until the Claim goes. Fails with "context canceled" when
  // `ctx` is cancelled first.
  Expected<Claim> Acquire(const std::string& path, const Context& ctx);

 private:
  void Release(const std::string& key);

  std::mutex mu_;
  std::condition_variable freed_;
  std::set<std::string> held_;
};

}  // namespace rw
