#include "base/context.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace rw {

Context::Context() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_ = fds[0];
    wake_write_ = fds[1];
  }
}

Context::~Context() {
  if (wake_read_ >= 0) ::close(wake_read_);
  if (wake_write_ >= 0) ::close(wake_write_);
}

void Context::Cancel() {
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
  // One byte, never drained: the read end stays readable for every waiter.
  char b = 1;
  while (::write(wake_write_, &b, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace rw
