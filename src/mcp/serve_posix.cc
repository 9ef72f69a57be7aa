// The serving loop over two descriptors: waits on the input and on the
// serving context together, so that a stop ends a wait for input at once.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/fs.h"
#include "base/log.h"
#include "mcp/server.h"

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

Expected<void> WriteAll(int fd, const std::string& data, const Context& ctx) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n >= 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A client that stops reading must not keep a stop from ending us.
      if (WaitFor(fd, POLLOUT, ctx) == WaitResult::kCancelled) return Fail(Context::kCanceled);
      continue;
    }
    return Fail("write /dev/stdout: " + ErrnoText(errno));
  }
  return {};
}

}  // namespace

Expected<void> Server::Serve(int in_fd, int out_fd, const Context& ctx) {
  std::string buffer;
  size_t start = 0;    // where the next line begins in `buffer`
  size_t scanned = 0;  // bytes of `buffer` already searched for a line feed
  char chunk[65536];
  // Answers to lines that were already read wait here until the loop would
  // block (for input or in a tool call), so a burst of requests is answered
  // with few writes; the order of answers never changes.
  std::string pending;
  std::string write_error;
  auto flush = [&]() {
    if (pending.empty() || !write_error.empty()) return;
    if (auto written = WriteAll(out_fd, pending, ctx); !written) write_error = written.error();
    pending.clear();
  };
  auto write_failed = [&]() {
    std::string err = "failed to write response: " + write_error;
    LogLine("Error handling message: " + err);
    return Fail(err);
  };
  before_tool_call_ = flush;
  struct ClearHook {
    std::function<void()>& hook;
    ~ClearHook() { hook = nullptr; }
  } clear_hook{before_tool_call_};

  for (;;) {
    size_t nl = buffer.find('\n', std::max(start, scanned));
    if (nl == std::string::npos) {
      flush();
      if (!write_error.empty()) return write_failed();
      buffer.erase(0, start);
      start = 0;
      scanned = buffer.size();
      WaitResult w = WaitFor(in_fd, POLLIN, ctx);
      if (w != WaitResult::kReady) {
        std::string err = w == WaitResult::kCancelled ? Context::kCanceled : "poll: " + ErrnoText(errno);
        LogLine("Error reading input: " + err);
        return Fail(err);
      }
      ssize_t n = ::read(in_fd, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) {
        std::string err = "read /dev/stdin: " + ErrnoText(errno);
        LogLine("Error reading input: " + err);
        return Fail(err);
      }
      if (n == 0) return {};  // end of input; an unterminated last line is dropped
      buffer.append(chunk, static_cast<size_t>(n));
      continue;
    }

    std::optional<std::string> answer = HandleLine(std::string_view(buffer).substr(start, nl - start), ctx);
    start = nl + 1;
    if (answer) {
      pending += *answer;
      pending += '\n';
      if (pending.size() >= sizeof chunk) flush();
    }
    if (!write_error.empty()) return write_failed();
    // A stop during a call: the call has been answered, now serving ends.
    if (ctx.Cancelled()) {
      flush();
      if (!write_error.empty()) return write_failed();
      return Fail(Context::kCanceled);
    }
  }
}

}  // namespace rw
