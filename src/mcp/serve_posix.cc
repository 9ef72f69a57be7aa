// Serving's reads and writes on POSIX descriptors: poll waits for the input
// or the context's wake-up descriptor, whichever comes first.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"
#include "mcp/serve_io.h"

namespace rw {

namespace {

enum class WaitResult { kReady, kCancelled, kError };

WaitResult WaitFor(int fd, short events, const Context& ctx) {
  for (;;) {
    pollfd fds[2] = {{fd, events, 0}, {ctx.WakeFd(), POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return WaitResult::kError;
    if (ctx.Cancelled()) return WaitResult::kCancelled;
    if (fds[0].revents) return WaitResult::kReady;
  }
}

}  // namespace

struct ServeInput::Impl {
  int fd;
};

ServeInput::ServeInput(int fd) : impl_(new Impl{fd}) {}
ServeInput::~ServeInput() = default;

ServeInput::Chunk ServeInput::Read(char* buf, size_t size, const Context& ctx) {
  using Kind = Chunk::Kind;
  for (;;) {
    WaitResult w = WaitFor(impl_->fd, POLLIN, ctx);
    if (w == WaitResult::kCancelled) return {Kind::kCancelled, 0, {}};
    if (w == WaitResult::kError) return {Kind::kError, 0, "poll: " + ErrnoText(errno)};
    ssize_t n = ::read(impl_->fd, buf, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return {Kind::kError, 0, "read /dev/stdin: " + ErrnoText(errno)};
    if (n == 0) return {Kind::kEnd, 0, {}};
    return {Kind::kData, static_cast<size_t>(n), {}};
  }
}

struct ServeOutput::Impl {
  int fd;
};

ServeOutput::ServeOutput(int fd) : impl_(new Impl{fd}) {}
ServeOutput::~ServeOutput() = default;

Expected<void> ServeOutput::WriteAll(const std::string& data, const Context& ctx) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(impl_->fd, data.data() + off, data.size() - off);
    if (n >= 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A client that stops reading must not keep a stop from ending us.
      if (WaitFor(impl_->fd, POLLOUT, ctx) == WaitResult::kCancelled) return Fail(Context::kCanceled);
      continue;
    }
    return Fail("write /dev/stdout: " + ErrnoText(errno));
  }
  return {};
}

}  // namespace rw
