#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/context.h"

namespace rw {

void Context::Open() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_ = fds[0];
    wake_write_ = fds[1];
  }
}

void Context::Close() {
  if (wake_read_ >= 0) ::close(static_cast<int>(wake_read_));
  if (wake_write_ >= 0) ::close(static_cast<int>(wake_write_));
}

void Context::Wake() {
  // One byte, never drained: the read end stays readable for every waiter.
  char b = 1;
  while (::write(static_cast<int>(wake_write_), &b, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace rw
