#pragma once
// While a Subreaper lives, orphans of the processes this test starts are
// handed to the test process instead of init, so a process the server failed
// to kill or reap shows up here.
#include <sys/prctl.h>
#include <sys/wait.h>

namespace rw::testing {

class Subreaper {
 public:
  Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() {
    ReapOrphans();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }
  Subreaper(const Subreaper&) = delete;
  Subreaper& operator=(const Subreaper&) = delete;

  // Reaps whatever has ended among our children.
  static void ReapOrphans() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
};

}  // namespace rw::testing
