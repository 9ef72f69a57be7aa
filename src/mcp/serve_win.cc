// Serving's reads and writes on Windows handles. A pipe or a console cannot
// be waited on together with an event, so each side has a thread of its own
// that makes the blocking ReadFile or WriteFile call, while the side that
// asked waits for that call and for the context's wake-up event at once. A
// stop ends the call with CancelSynchronousIo.
#include <windows.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "base/win_error.h"
#include "mcp/serve_io.h"

namespace rw {

namespace {

// What the asking side and the I/O thread share. Owned by both, so that a
// call the system cannot cancel may outlive the side that asked.
struct IoShared {
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE go = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);    // a call is to be made
  HANDLE done = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);  // the call returned
  HANDLE thread = nullptr;  // the I/O thread, for CancelSynchronousIo
  std::atomic<bool> quit{false};
  // The call, set before `go`; its outcome, set before `done`.
  bool write = false;
  std::string data;  // what is written, or what was read
  size_t read_size = 0;
  bool ok = false;
  DWORD error = 0;

  ~IoShared() {
    for (HANDLE h : {go, done, thread})
      if (h) ::CloseHandle(h);
  }

  void Carry() {
    ::SetLastError(0);
    if (write) {
      size_t off = 0;
      ok = true;
      while (off < data.size()) {
        DWORD n = 0;
        DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1u << 30));
        if (!::WriteFile(file, data.data() + off, want, &n, nullptr) || n == 0) {
          ok = false;
          error = n == 0 && ::GetLastError() == 0 ? ERROR_WRITE_FAULT : ::GetLastError();
          break;
        }
        off += n;
      }
    } else {
      data.resize(read_size);
      DWORD n = 0;
      ok = ::ReadFile(file, data.data(), static_cast<DWORD>(read_size), &n, nullptr);
      // Also kept on success: a console read that Ctrl+C broke off returns
      // nothing and says so only here.
      error = ::GetLastError();
      data.resize(n);
    }
  }
};

// One thread making blocking calls on one handle, one call at a time.
class BlockingIo {
 public:
  explicit BlockingIo(HANDLE file) : shared_(std::make_shared<IoShared>()) {
    shared_->file = file;
    HANDLE started = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([shared = shared_, started] {
      ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &shared->thread, 0,
                        FALSE, DUPLICATE_SAME_ACCESS);
      ::SetEvent(started);
      for (;;) {
        ::WaitForSingleObject(shared->go, INFINITE);
        if (shared->quit.load()) return;
        shared->Carry();
        ::SetEvent(shared->done);
      }
    });
    ::WaitForSingleObject(started, INFINITE);
    ::CloseHandle(started);
  }

  ~BlockingIo() {
    shared_->quit.store(true);
    ::SetEvent(shared_->go);
    if (stuck_)
      // Still inside a call that the system would not cancel (Wine does not
      // for a Unix pipe). It ends with the process; what it touches is
      // shared, so nothing it uses goes away before it.
      thread_.detach();
    else
      thread_.join();
  }

  // The outcome of the last call, valid after Read or Write returned true.
  const IoShared& result() const { return *shared_; }

  // Reads at most `size` bytes. False, and nothing started, when `ctx` is
  // already cancelled; false when it is cancelled while the read waits.
  bool Read(size_t size, const Context& ctx) {
    if (stuck_ || ctx.Cancelled()) return false;
    shared_->write = false;
    shared_->read_size = size;
    return Run(ctx, 0);
  }

  // Writes all of `data`. Once `ctx` is cancelled the write has `grace`
  // milliseconds more before it is cancelled (false).
  bool Write(const std::string& data, const Context& ctx, DWORD grace) {
    if (stuck_) return false;
    shared_->write = true;
    shared_->data = data;
    return Run(ctx, grace);
  }

 private:
  // Makes the call set up in shared_ and waits for it or for `ctx`.
  bool Run(const Context& ctx, DWORD grace) {
    ::SetEvent(shared_->go);
    HANDLE waits[2] = {shared_->done, static_cast<HANDLE>(ctx.WakeEvent())};
    if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) return true;
    if (grace > 0 && ::WaitForSingleObject(shared_->done, grace) == WAIT_OBJECT_0) return true;
    // The thread may not have reached the system call yet, so cancel until
    // it returns; give up after about a second.
    for (int i = 0; i < 100; ++i) {
      ::CancelSynchronousIo(shared_->thread);
      if (::WaitForSingleObject(shared_->done, 10) == WAIT_OBJECT_0) return false;
    }
    stuck_ = true;
    return false;
  }

  std::shared_ptr<IoShared> shared_;
  std::thread thread_;
  bool stuck_ = false;
};

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// How long a write may still take once serving is stopped: a client that
// reads gets the last answers, one that does not cannot hold the stop.
constexpr DWORD kWriteGraceMs = 1000;

}  // namespace

struct ServeInput::Impl {
  BlockingIo io;
};

ServeInput::ServeInput(int fd) : impl_(new Impl{BlockingIo(HandleOf(fd))}) {}
ServeInput::~ServeInput() = default;

ServeInput::Chunk ServeInput::Read(char* buf, size_t size, const Context& ctx) {
  using Kind = Chunk::Kind;
  const IoShared& io = impl_->io.result();
  for (;;) {
    if (!impl_->io.Read(size, ctx)) return {Kind::kCancelled, 0, {}};
    if (io.ok && !io.data.empty()) {
      std::memcpy(buf, io.data.data(), io.data.size());
      return {Kind::kData, io.data.size(), {}};
    }
    // Ctrl+C breaks off a console read; the stop itself comes through ctx.
    if (io.error == ERROR_OPERATION_ABORTED) continue;
    if (io.ok || io.error == ERROR_BROKEN_PIPE || io.error == ERROR_HANDLE_EOF) return {Kind::kEnd, 0, {}};
    return {Kind::kError, 0, "read stdin: " + WinErrorText(io.error)};
  }
}

struct ServeOutput::Impl {
  BlockingIo io;
};

ServeOutput::ServeOutput(int fd) : impl_(new Impl{BlockingIo(HandleOf(fd))}) {}
ServeOutput::~ServeOutput() = default;

Expected<void> ServeOutput::WriteAll(const std::string& data, const Context& ctx) {
  const IoShared& io = impl_->io.result();
  if (!impl_->io.Write(data, ctx, kWriteGraceMs)) return Fail(Context::kCanceled);
  if (!io.ok) return Fail("write stdout: " + WinErrorText(io.error));
  return {};
}

}  // namespace rw
