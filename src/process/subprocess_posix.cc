#include "process/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/fs.h"

extern char** environ;

namespace rw {

namespace {

// Owns one file descriptor; closes it when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

// A pipe whose ends are both close-on-exec; the spawn's dup2 onto 1 or 2 is
// what the child gets, nothing else.
Expected<Pipe> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Fail("pipe: " + ErrnoText(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Reaps the child on every path out of RunProcess. Until Wait() has reaped
// it, going out of scope kills the child's whole process group first, so an
// early return or an exception never leaves a process or a zombie behind.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() {
    if (reaped_) return;
    KillGroup();
    Wait();
  }

  // SIGKILL to the child's process group (its pid; the child leads it). Only
  // while the child is unreaped, so the id cannot have been reused.
  void KillGroup() {
    if (!reaped_) ::kill(-pid_, SIGKILL);
  }

  // Blocks until the child has ended; returns its wait status.
  int Wait() {
    if (reaped_) return status_;
    while (::waitpid(pid_, &status_, 0) < 0) {
      if (errno != EINTR) {
        status_ = 0;  // ECHILD: reaped elsewhere; nothing is left to wait for
        break;
      }
    }
    reaped_ = true;
    return status_;
  }

 private:
  pid_t pid_;
  int status_ = 0;
  bool reaped_ = false;
};

// Whether the child has ended, without reaping it (for kernels without pidfd).
bool ChildEnded(pid_t pid) {
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
  return info.si_pid != 0;
}

std::string SignalName(int sig) {
  const char* descr = ::sigdescr_np(sig);
  if (!descr) return "signal " + std::to_string(sig);
  std::string name = descr;
  if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z') name[0] = static_cast<char>(name[0] - 'A' + 'a');
  return name;
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return code == 0 ? "" : "exit status " + std::to_string(code);
  }
  if (WIFSIGNALED(status)) {
    std::string text = "signal: " + SignalName(WTERMSIG(status));
    if (WCOREDUMP(status)) text += " (core dumped)";
    return text;
  }
  return "unknown wait status " + std::to_string(status);
}

bool HoldsNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// Reads what is there from `fd` into `buf`; false at end of file or on error.
bool Drain(int fd, std::string* buf) {
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) {
      buf->append(chunk, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

// The child's side of a start, between fork and exec: only calls that are
// safe in the child of a threaded process. On failure the errno goes back
// through `report` (close-on-exec, so a successful exec closes it empty).
[[noreturn]] void StartChild(const char* path, char* const argv[], int out_fd, int err_fd, int report,
                             pid_t parent) {
  auto fail = [report](int err) {
    while (::write(report, &err, sizeof err) < 0 && errno == EINTR) {
    }
    ::_exit(127);
  };
  // Its own process group: a terminal's ctrl-c reaches only the server, and
  // a kill reaches whatever the child starts in turn.
  if (::setpgid(0, 0) != 0) fail(errno);
  // Killed when the thread that started it ends, so a server that dies (even
  // by SIGKILL) leaves no encoder running. The thread waits for the child,
  // so this is the call's lifetime. A parent that died before the request
  // was made is seen here: the child then belongs to another process.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  if (::getppid() != parent) ::_exit(127);
  // The server blocks INT and TERM and ignores PIPE; the child starts clean.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::sigaction(sig, &dfl, nullptr);
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);
  // Our standard input and output are the protocol stream: never hand them on.
  int null_in = ::open("/dev/null", O_RDONLY);
  if (null_in < 0 || ::dup2(null_in, 0) < 0) fail(errno);
  for (auto [fd, target] : {std::pair{out_fd, 1}, std::pair{err_fd, 2}}) {
    int source = fd >= 0 ? fd : ::open("/dev/null", O_WRONLY);
    if (source < 0 || ::dup2(source, target) < 0) fail(errno);
  }
  // Descriptors that some library opened without close-on-exec stay ours.
  if (report > 3) ::close_range(3, static_cast<unsigned>(report) - 1, 0);
  ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
  ::execve(path, argv, environ);
  fail(errno);
  ::_exit(127);
}

}  // namespace

std::optional<std::string> LookPath(const std::string& name) {
  if (name.empty() || HoldsNul(name)) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    return std::nullopt;
  }
  const char* path_env = std::getenv("PATH");
  if (!path_env || !*path_env) return std::nullopt;
  std::string_view dirs = path_env;
  for (;;) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // An empty element means the working directory, as the shell reads PATH.
    std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

ProcessResult RunProcess(const Context& ctx, const ProcessRequest& request) {
  ProcessResult result;
  const std::string& program = request.program;

  result.failure = RefusedRequest(request);
  if (!result.ok()) return result;

  std::string path = program;
  if (program.find('/') == std::string::npos) {
    auto found = LookPath(program);
    if (!found) {
      result.failure = "exec: \"" + program + "\": executable file not found in $PATH";
      return result;
    }
    path = *found;
  }
  if (ctx.Cancelled()) {
    result.failure = Context::kCanceled;
    return result;
  }

  Pipe out_pipe, err_pipe;
  for (auto [wanted, pipe] : {std::pair{request.capture_stdout, &out_pipe}, std::pair{request.capture_stderr, &err_pipe}}) {
    if (!wanted) continue;
    auto made = MakePipe();
    if (!made) {
      result.failure = made.error();
      return result;
    }
    *pipe = std::move(*made);
  }

  std::vector<char*> argv;
  argv.reserve(request.args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : request.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  auto report = MakePipe();
  if (!report) {
    result.failure = report.error();
    return result;
  }
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    StartChild(path.c_str(), argv.data(), request.capture_stdout ? out_pipe.write.get() : -1,
               request.capture_stderr ? err_pipe.write.get() : -1, report->write.get(), parent);
  }
  out_pipe.write.Reset();
  err_pipe.write.Reset();
  report->write.Reset();
  if (pid < 0) {
    result.failure = "fork/exec " + path + ": " + ErrnoText(errno);
    return result;
  }
  ChildGuard child(pid);
  // Empty at a successful exec; the errno of the step that failed otherwise.
  int start_error = 0;
  ssize_t got;
  while ((got = ::read(report->read.get(), &start_error, sizeof start_error)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof start_error)) {
    child.Wait();
    result.failure = "fork/exec " + path + ": " + ErrnoText(start_error);
    return result;
  }

  // Readable once the child has ended, so a child that closes its output
  // early and keeps running can still be cancelled. Without pidfd (old
  // kernels) the loop looks every 50 ms instead.
  Fd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  Fd* streams[2] = {&out_pipe.read, &err_pipe.read};
  std::string* buffers[2] = {&result.out, &result.err};
  bool exited = false;
  bool cancelled = false;
  while (!cancelled && (out_pipe.read.valid() || err_pipe.read.valid() || !exited)) {
    pollfd fds[4] = {
        {out_pipe.read.get(), POLLIN, 0},
        {err_pipe.read.get(), POLLIN, 0},
        {exited ? -1 : exit_fd.get(), POLLIN, 0},
        {ctx.WakeFd(), POLLIN, 0},
    };
    int timeout = exit_fd.valid() || exited ? -1 : 50;
    int n = ::poll(fds, 4, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Cannot wait any more: stop the child rather than hang or leak it.
      result.failure = "poll: " + ErrnoText(errno);
      child.KillGroup();
      child.Wait();
      return result;
    }
    if (fds[3].revents) {
      cancelled = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (!fds[i].revents) continue;
      size_t had = buffers[i]->size();
      if (!Drain(streams[i]->get(), buffers[i])) streams[i]->Reset();
      const auto& watcher = i == 0 ? request.on_stdout : request.on_stderr;
      if (watcher && buffers[i]->size() > had) watcher(std::string_view(*buffers[i]).substr(had));
    }
    if (!exited) exited = exit_fd.valid() ? fds[2].revents != 0 : ChildEnded(pid);
  }

  if (cancelled) {
    child.KillGroup();
    child.Wait();
    result.failure = "signal: killed";
    return result;
  }
  result.failure = DescribeStatus(child.Wait());
  return result;
}

}  // namespace rw
