#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cwctype>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/random.h"
#include "base/utf16.h"
#include "base/win_error.h"
#include "process/command_line.h"
#include "process/subprocess.h"

namespace rw {

namespace {

// What Windows itself assumes when PATHEXT is not set.
constexpr wchar_t kDefaultPathExt[] = L".COM;.EXE;.BAT;.CMD";
// CreateProcessW takes at most this many UTF-16 units of command line (the
// terminating NUL not counted).
constexpr size_t kMaxCommandLine = 32766;

// Owns one kernel handle; closes it when it goes.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.h_, nullptr));
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Reset(); }

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr; }
  void Reset(HANDLE h = nullptr) {
    if (h_) ::CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

// Why CreateProcessW refused: in the words the POSIX runner's exec uses where
// there are such words, otherwise naming the call and the system's code, as
// words such as "internal error" tell no cause apart.
std::string StartErrorText(DWORD code) {
  if (code == ERROR_BAD_EXE_FORMAT || code == ERROR_EXE_MACHINE_TYPE_MISMATCH) return "exec format error";
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_ACCESS_DENIED)
    return WinErrorText(code);
  return WinCallError("CreateProcessW", code);
}

bool HoldsNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Whether `name` names a place rather than a program to search for: a
// separator of either kind, or a drive ("D:ffmpeg.exe" is relative to D:).
bool IsPathName(std::wstring_view name) { return name.find_first_of(L"\\/:") != std::wstring_view::npos; }

std::wstring_view Extension(std::wstring_view name) {
  size_t dot = name.rfind(L'.');
  size_t sep = name.find_last_of(L"\\/:");
  if (dot == std::wstring_view::npos || (sep != std::wstring_view::npos && dot < sep)) return {};
  return name.substr(dot);
}

bool SameTextIgnoringCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  }
  return true;
}

// Windows hands a batch file to cmd.exe, which reads its arguments by rules
// of its own (% and ^ and & among them): such a file is never started.
bool IsBatchFile(std::wstring_view path) {
  std::wstring_view ext = Extension(path);
  return SameTextIgnoringCase(ext, L".bat") || SameTextIgnoringCase(ext, L".cmd");
}

bool IsRegularFile(const std::wstring& path) {
  DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::optional<std::wstring> GetEnv(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);  // n counts the terminating NUL when the buffer was short
  }
}

// Splits a ';'-separated list, dropping empty items and the double quotes
// that may surround a directory holding ';'.
std::vector<std::wstring> SplitList(std::wstring_view list) {
  std::vector<std::wstring> items;
  std::wstring item;
  bool quoted = false;
  for (wchar_t c : list) {
    if (c == L'"') {
      quoted = !quoted;
    } else if (c == L';' && !quoted) {
      if (!item.empty()) items.push_back(std::move(item));
      item.clear();
    } else {
      item.push_back(c);
    }
  }
  if (!item.empty()) items.push_back(std::move(item));
  return items;
}

std::vector<std::wstring> ExecutableExtensions() {
  std::optional<std::wstring> pathext = GetEnv(L"PATHEXT");
  std::vector<std::wstring> exts = SplitList(pathext && !pathext->empty() ? *pathext : kDefaultPathExt);
  for (std::wstring& ext : exts) {
    if (ext[0] != L'.') ext.insert(ext.begin(), L'.');
    // The file system ignores case; the name handed back reads as files are named.
    for (wchar_t& c : ext) c = static_cast<wchar_t>(std::towlower(c));
  }
  return exts;
}

// A file Windows can start at `base`: as named when the name already has an
// extension ("yt-dlp.exe"), otherwise or else with each executable extension
// in turn ("ffmpeg" finds "ffmpeg.exe").
std::optional<std::wstring> FindExecutable(const std::wstring& base, const std::vector<std::wstring>& exts) {
  if (!Extension(base).empty() && !IsBatchFile(base) && IsRegularFile(base)) return base;
  for (const std::wstring& ext : exts) {
    std::wstring candidate = base + ext;
    if (!IsBatchFile(candidate) && IsRegularFile(candidate)) return candidate;
  }
  return std::nullopt;
}

// A bare name searched in the directories on PATH, in order. The working
// directory is not searched unless PATH names it.
std::optional<std::wstring> SearchOnPath(const std::wstring& name) {
  std::optional<std::wstring> path = GetEnv(L"PATH");
  if (!path) return std::nullopt;
  std::vector<std::wstring> exts = ExecutableExtensions();
  for (const std::wstring& dir : SplitList(*path)) {
    std::wstring base = dir;
    if (base.back() != L'\\' && base.back() != L'/') base.push_back(L'\\');
    base += name;
    if (auto found = FindExecutable(base, exts)) return found;
  }
  return std::nullopt;
}

std::string Narrow(std::wstring_view text) {
  auto utf8 = FromWide(text);
  return utf8 ? *utf8 : std::string("<name that is not text>");
}

Handle OpenNul(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

struct Pipe {
  Handle read;   // ours, overlapped
  Handle write;  // the child's, inheritable
};

// A named pipe, so that our end can be read with overlapped I/O and waited
// on beside the child and the cancellation. The name is unpredictable and
// the pipe takes one client, so no other process can take its place.
Expected<Pipe> MakePipe() {
  static std::atomic<unsigned> serial{0};
  std::wstring name = L"\\\\.\\pipe\\reelwright-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                      std::to_wstring(serial.fetch_add(1)) + L"-";
  static constexpr wchar_t kHex[] = L"0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    unsigned char b = SecureRandomByte();
    name.push_back(kHex[b >> 4]);
    name.push_back(kHex[b & 15]);
  }
  Pipe pipe;
  pipe.read = Handle(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536, 65536, 0, nullptr));
  if (!pipe.read.valid()) return Fail(WinCallError("CreateNamedPipeW", ::GetLastError()));
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  pipe.write = Handle(::CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &inherit, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!pipe.write.valid()) return Fail("pipe: " + WinCallError("CreateFileW", ::GetLastError()));
  return pipe;
}

// Reads one pipe with overlapped I/O: one read in flight at a time, whose
// event is signalled when it completes. What it brings is appended to the
// sink and handed to the watcher, on the thread that collects it.
class PipeReader {
 public:
  PipeReader(Handle pipe, std::string* sink, const std::function<void(std::string_view)>* watcher)
      : pipe_(std::move(pipe)), event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), sink_(sink),
        watcher_(watcher) {}
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  // A read still in flight writes into this object: stop it first.
  ~PipeReader() { Stop(false); }

  bool open() const { return pipe_.valid(); }
  HANDLE event() const { return event_.get(); }

  // Starts the next read; at the end of the output, or on an error, the
  // reader closes.
  void Start() {
    if (!open()) return;
    if (!event_.valid()) {
      pipe_.Reset();
      return;
    }
    overlapped_ = {};
    overlapped_.hEvent = event_.get();
    if (::ReadFile(pipe_.get(), buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr, &overlapped_) ||
        ::GetLastError() == ERROR_IO_PENDING) {
      pending_ = true;
      return;
    }
    pipe_.Reset();  // ERROR_BROKEN_PIPE: every writer has closed its end
  }

  // Takes the read in flight if it has completed, and starts the next one.
  void Collect() {
    if (!pending_) return;
    DWORD n = 0;
    if (!::GetOverlappedResult(pipe_.get(), &overlapped_, &n, FALSE)) {
      if (::GetLastError() == ERROR_IO_INCOMPLETE) return;
      pending_ = false;
      pipe_.Reset();
      return;
    }
    pending_ = false;
    Deliver(n);
    Start();
  }

  // Ends reading: the read in flight is cancelled (what it had brought is
  // kept when `keep`), then what the pipe already holds is taken, then the
  // pipe is closed.
  void Stop(bool keep) {
    if (!open()) return;
    if (pending_) {
      ::CancelIoEx(pipe_.get(), &overlapped_);
      DWORD n = 0;
      if (::GetOverlappedResult(pipe_.get(), &overlapped_, &n, TRUE) && keep) Deliver(n);
      pending_ = false;
    }
    while (keep) {
      DWORD available = 0;
      if (!::PeekNamedPipe(pipe_.get(), nullptr, 0, nullptr, &available, nullptr) || available == 0) break;
      overlapped_ = {};
      overlapped_.hEvent = event_.get();
      DWORD want = std::min<DWORD>(available, static_cast<DWORD>(buffer_.size()));
      DWORD n = 0;
      if (!::ReadFile(pipe_.get(), buffer_.data(), want, nullptr, &overlapped_) && ::GetLastError() != ERROR_IO_PENDING)
        break;
      // The bytes are there, so this wait is short.
      if (!::GetOverlappedResult(pipe_.get(), &overlapped_, &n, TRUE)) break;
      Deliver(n);
    }
    pipe_.Reset();
  }

 private:
  void Deliver(DWORD n) {
    if (n == 0) return;
    size_t had = sink_->size();
    sink_->append(buffer_.data(), n);
    if (*watcher_) (*watcher_)(std::string_view(*sink_).substr(had));
  }

  Handle pipe_;
  Handle event_;
  OVERLAPPED overlapped_{};
  bool pending_ = false;
  std::array<char, 65536> buffer_;
  std::string* sink_;
  const std::function<void(std::string_view)>* watcher_;
};

// The child and the Job Object that holds it and everything it starts. Until
// Wait() has seen the child end, going out of scope kills the whole job
// first; closing the job kills whatever is left in it in any case
// (kill-on-close), so no path leaves a process behind.
class ChildGuard {
 public:
  ChildGuard(Handle job, Handle process) : job_(std::move(job)), process_(std::move(process)) {}
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() {
    if (ended_) return;
    Kill();
    Wait();
  }

  HANDLE process() const { return process_.get(); }
  // Whether we killed it: a child killed from outside may report exit code 0.
  bool killed() const { return killed_; }

  // Ends every process in the job, grandchildren included.
  void Kill() {
    if (ended_) return;
    ::TerminateJobObject(job_.get(), 1);
    killed_ = true;
  }

  // Blocks until the child has ended; returns its exit code.
  DWORD Wait() {
    if (!ended_) {
      ::WaitForSingleObject(process_.get(), INFINITE);
      ended_ = true;
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_.get(), &code)) code = 0;
    return code;
  }

 private:
  Handle job_;
  Handle process_;
  bool ended_ = false;
  bool killed_ = false;
};

// A Job Object whose processes all die when its last handle closes, and
// which turns a crash into an exit instead of a dialog nobody can see.
Expected<Handle> MakeJob() {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return Fail(WinCallError("CreateJobObjectW", ::GetLastError()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return Fail(WinCallError("SetInformationJobObject", ::GetLastError()));
  return job;
}

// The attribute list of a child: it inherits `handles` alone, and it starts
// inside `job` (Windows 10 and later), so that no moment exists in which it
// runs, or waits suspended, outside the job: a server killed right after
// CreateProcessW would otherwise leave a suspended child that nothing ends.
// Where the system refuses the job attribute, the list holds the handles
// alone and the caller puts the child into the job itself.
class ChildAttributes {
 public:
  ChildAttributes(std::vector<HANDLE> handles, HANDLE job) : handles_(std::move(handles)), job_(job) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 2, 0, &size);
    storage_ = std::make_unique<char[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
    if (!::InitializeProcThreadAttributeList(list, 2, 0, &size)) {
      error_ = WinCallError("InitializeProcThreadAttributeList", ::GetLastError());
      return;
    }
    initialized_ = true;
    // The list keeps pointers to `handles_` and `job_`, which live as long as it.
    if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      error_ = WinCallError("UpdateProcThreadAttribute", ::GetLastError());
      return;
    }
    in_job_ = ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job_, sizeof job_, nullptr,
                                          nullptr);
    list_ = list;
  }
  ~ChildAttributes() {
    if (initialized_) ::DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get()));
  }
  ChildAttributes(const ChildAttributes&) = delete;
  ChildAttributes& operator=(const ChildAttributes&) = delete;

  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }
  // Which call failed, and why, when get() is null.
  const std::string& error() const { return error_; }
  // Whether the list puts the child into the job at its creation.
  bool starts_in_job() const { return in_job_; }

 private:
  std::vector<HANDLE> handles_;
  HANDLE job_;
  std::unique_ptr<char[]> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool initialized_ = false;
  bool in_job_ = false;
  std::string error_;
};

}  // namespace

std::optional<std::string> LookPath(const std::string& name) {
  if (name.empty() || HoldsNul(name)) return std::nullopt;
  auto wide = ToWide(name);
  if (!wide) return std::nullopt;
  std::optional<std::wstring> found =
      IsPathName(*wide) ? FindExecutable(*wide, ExecutableExtensions()) : SearchOnPath(*wide);
  if (!found) return std::nullopt;
  auto utf8 = FromWide(*found);
  if (!utf8) return std::nullopt;
  return *utf8;
}

ProcessResult RunProcess(const Context& ctx, const ProcessRequest& request) {
  ProcessResult result;
  const std::string& program = request.program;

  result.failure = RefusedRequest(request);
  if (!result.ok()) return result;
  // Text that is not UTF-8 has no UTF-16 form to hand over.
  auto wide_program = ToWide(program);
  if (!wide_program) {
    result.failure = "exec: program name is not UTF-8 text: " + wide_program.error();
    return result;
  }
  for (size_t i = 0; i < request.args.size(); ++i) {
    if (auto checked = Utf8ToUtf16(request.args[i]); !checked) {
      result.failure = "exec " + program + ": argument " + std::to_string(i + 1) + " is not UTF-8 text: " + checked.error();
      return result;
    }
  }

  std::wstring path;
  if (program.empty() || !IsPathName(*wide_program)) {
    std::optional<std::wstring> found = program.empty() ? std::nullopt : SearchOnPath(*wide_program);
    if (!found) {
      result.failure = "exec: \"" + program + "\": executable file not found in $PATH";
      return result;
    }
    path = *found;
  } else if (auto found = FindExecutable(*wide_program, ExecutableExtensions())) {
    path = *found;
  } else {
    DWORD attrs = ::GetFileAttributesW(wide_program->c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
      result.failure = "fork/exec " + program + ": no such file or directory";
      return result;
    }
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
      result.failure = "fork/exec " + program + ": permission denied";
      return result;
    }
    if (IsBatchFile(*wide_program)) {
      result.failure = "fork/exec " + program + ": a batch file is not started (cmd.exe would read its arguments anew)";
      return result;
    }
    path = *wide_program;  // a file without an extension: Windows decides
  }
  const std::string shown = Narrow(path);

  std::vector<std::string> argv;
  argv.reserve(request.args.size() + 1);
  argv.push_back(program);
  argv.insert(argv.end(), request.args.begin(), request.args.end());
  auto command_line = ToWide(BuildCommandLine(argv));
  if (!command_line) {  // cannot happen: every piece was checked above
    result.failure = "fork/exec " + shown + ": " + command_line.error();
    return result;
  }
  if (command_line->size() > kMaxCommandLine) {
    result.failure = "fork/exec " + shown + ": command line too long (" + std::to_string(command_line->size()) +
                     " UTF-16 units, at most " + std::to_string(kMaxCommandLine) + ")";
    return result;
  }

  if (ctx.Cancelled()) {
    result.failure = Context::kCanceled;
    return result;
  }

  auto start_failure = [&](const std::string& why) {
    result.failure = "fork/exec " + shown + ": " + why;
    return result;
  };
  Handle stdin_nul = OpenNul(GENERIC_READ);
  if (!stdin_nul.valid()) return start_failure("NUL: " + WinCallError("CreateFileW", ::GetLastError()));
  Pipe out_pipe, err_pipe;
  Handle out_nul, err_nul;
  for (auto [wanted, pipe, nul] :
       {std::tuple{request.capture_stdout, &out_pipe, &out_nul}, std::tuple{request.capture_stderr, &err_pipe, &err_nul}}) {
    if (wanted) {
      auto made = MakePipe();
      if (!made) return start_failure(made.error());
      *pipe = std::move(*made);
    } else {
      *nul = OpenNul(GENERIC_WRITE);
      if (!nul->valid()) return start_failure("NUL: " + WinCallError("CreateFileW", ::GetLastError()));
    }
  }
  HANDLE child_out = request.capture_stdout ? out_pipe.write.get() : out_nul.get();
  HANDLE child_err = request.capture_stderr ? err_pipe.write.get() : err_nul.get();

  auto job = MakeJob();
  if (!job) return start_failure(job.error());

  // Only these three are inherited, whatever else is inheritable here.
  ChildAttributes inherit({stdin_nul.get(), child_out, child_err}, job->get());
  if (!inherit.get()) return start_failure(inherit.error());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = stdin_nul.get();
  startup.StartupInfo.hStdOutput = child_out;
  startup.StartupInfo.hStdError = child_err;
  startup.lpAttributeList = inherit.get();

  // Suspended until it is in the job, so nothing it starts escapes the job.
  // No console window flashes up; a console of its own also keeps our
  // console's Ctrl+C from reaching it, so the server decides.
  PROCESS_INFORMATION info{};
  BOOL started = ::CreateProcessW(path.c_str(), command_line->data(), nullptr, nullptr, TRUE,
                                  CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                  nullptr, &startup.StartupInfo, &info);
  DWORD start_error = started ? ERROR_SUCCESS : ::GetLastError();
  stdin_nul.Reset();
  out_pipe.write.Reset();
  err_pipe.write.Reset();
  out_nul.Reset();
  err_nul.Reset();
  if (!started) return start_failure(StartErrorText(start_error));
  Handle thread(info.hThread);
  Handle process(info.hProcess);
  // A system that took the job attribute may still not have honoured it.
  BOOL in_job = FALSE;
  if (!inherit.starts_in_job() || !::IsProcessInJob(process.get(), job->get(), &in_job)) in_job = FALSE;
  if (!in_job && !::AssignProcessToJobObject(job->get(), process.get())) {
    DWORD error = ::GetLastError();
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), INFINITE);
    return start_failure(WinCallError("AssignProcessToJobObject", error));
  }
  ChildGuard child(std::move(*job), std::move(process));
  if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    DWORD error = ::GetLastError();
    child.Kill();
    child.Wait();
    return start_failure(WinCallError("ResumeThread", error));
  }
  thread.Reset();

  PipeReader out(std::move(out_pipe.read), &result.out, &request.on_stdout);
  PipeReader err(std::move(err_pipe.read), &result.err, &request.on_stderr);
  out.Start();
  err.Start();

  HANDLE wake = static_cast<HANDLE>(ctx.WakeEvent());
  if (wake == INVALID_HANDLE_VALUE) wake = nullptr;  // no event could be made: Cancelled() is still read
  bool exited = false;
  bool cancelled = false;
  while (out.open() || err.open() || !exited) {
    HANDLE waits[4];
    DWORD count = 0;
    if (wake) waits[count++] = wake;
    // An ended child stays signalled; it leaves the set so the pipes are seen.
    if (!exited) waits[count++] = child.process();
    if (out.open()) waits[count++] = out.event();
    if (err.open()) waits[count++] = err.event();
    DWORD w = ::WaitForMultipleObjects(count, waits, FALSE, INFINITE);
    if (w == WAIT_FAILED) {
      // Cannot wait any more: stop the child rather than hang or leak it.
      result.failure = WinCallError("WaitForMultipleObjects", ::GetLastError());
      child.Kill();
      out.Stop(true);
      err.Stop(true);
      child.Wait();
      return result;
    }
    if (ctx.Cancelled()) {
      cancelled = true;
      break;
    }
    if (!exited) exited = ::WaitForSingleObject(child.process(), 0) == WAIT_OBJECT_0;
    out.Collect();
    err.Collect();
  }

  if (cancelled) {
    child.Kill();
    out.Stop(true);
    err.Stop(true);
    child.Wait();
    result.failure = "signal: killed";
    return result;
  }
  DWORD code = child.Wait();
  if (child.killed()) {
    result.failure = "signal: killed";
  } else if (code != 0) {
    result.failure = "exit status " + std::to_string(code);
  }
  return result;
}

}  // namespace rw
