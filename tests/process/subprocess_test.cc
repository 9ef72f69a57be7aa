#include "process/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "support/test_support.h"

namespace rw {
namespace {

using testing::TempDir;

ProcessResult Sh(const Context& ctx, const std::string& script, bool capture_stdout = true,
                 bool capture_stderr = true) {
  return RunProcess(ctx, {"/bin/sh", {"-c", script}, capture_stdout, capture_stderr});
}

ProcessResult Sh(const std::string& script) {
  Context ctx;
  return Sh(ctx, script);
}

// No child of this process is left, running or as a zombie.
void ExpectNoChildren() {
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Processes in group `pgid` that are still alive (zombies of orphans, which
// the system's init reaps in its own time, do not count).
std::vector<std::string> LiveGroupMembers(pid_t pgid) {
  std::vector<std::string> live;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    size_t paren = line.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream rest(line.substr(paren + 2));
    char state;
    long ppid, group;
    if (!(rest >> state >> ppid >> group)) continue;
    if (group == pgid && state != 'Z') live.push_back(line);
  }
  return live;
}

void SetEnv(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

// Restores an environment variable when the test ends.
class EnvRestore {
 public:
  explicit EnvRestore(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v, had_ = true;
  }
  ~EnvRestore() {
    if (had_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

TEST(SubprocessTest, ExitStatusAndSignals) {
  struct Case {
    const char* script;
    const char* failure;
  } cases[] = {
      {"exit 0", ""},
      {"true", ""},
      {"exit 1", "exit status 1"},
      {"exit 3", "exit status 3"},
      {"exit 255", "exit status 255"},
      {"kill -TERM $$", "signal: terminated"},
      {"kill -KILL $$", "signal: killed"},
      {"kill -INT $$", "signal: interrupt"},
      {"kill -HUP $$", "signal: hangup"},
  };
  for (const Case& c : cases) {
    ProcessResult r = Sh(c.script);
    EXPECT_EQ(r.failure, c.failure) << c.script;
    EXPECT_EQ(r.ok(), std::string(c.failure).empty()) << c.script;
  }
  ExpectNoChildren();
}

TEST(SubprocessTest, StdoutAndStderrApart) {
  ProcessResult r = Sh("echo out; echo err >&2; printf 'tail'; printf 'more' >&2; exit 2");
  EXPECT_EQ(r.out, "out\ntail");
  EXPECT_EQ(r.err, "err\nmore");
  EXPECT_EQ(r.failure, "exit status 2");
}

TEST(SubprocessTest, ArgumentsReachTheChildVerbatim) {
  std::vector<std::string> args = {"-c", "printf '[%s]\\n' \"$@\"", "sh", "a b", "", "'q'", "$HOME", "-x",
                                   ";ls", "*", "\\n", "é"};
  Context ctx;
  ProcessResult r = RunProcess(ctx, {"sh", args});
  EXPECT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(r.out, "[a b]\n[]\n['q']\n[$HOME]\n[-x]\n[;ls]\n[*]\n[\\n]\n[é]\n");
}

TEST(SubprocessTest, InheritsEnvironmentAndWorkingDirectory) {
  EnvRestore restore("RW_SUBPROCESS_TEST");
  SetEnv("RW_SUBPROCESS_TEST", "value with spaces");
  ProcessResult r = Sh("echo \"$RW_SUBPROCESS_TEST\"; pwd -P");
  std::error_code ec;
  EXPECT_EQ(r.out, "value with spaces\n" + std::filesystem::canonical(std::filesystem::current_path(), ec).string() +
                       "\n");
}

TEST(SubprocessTest, StdinIsAtEndOfFileAtOnce) {
  // Our own standard input is the protocol stream; the child must never read it.
  ProcessResult r = Sh("cat; echo \"cat=$?\"; read line; echo \"read=$?\"; readlink /proc/$$/fd/0");
  EXPECT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(r.out, "cat=0\nread=1\n/dev/null\n");
}

TEST(SubprocessTest, LargeOutputOnBothStreams) {
  // 50 MB on stderr while stdout also carries data: neither pipe may block the other.
  ProcessResult r = Sh("head -c 52428800 /dev/zero >&2; head -c 1048576 /dev/zero; echo done >&2; echo end");
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(r.err.size(), 52428800u + 5);
  EXPECT_TRUE(r.err.ends_with("\0done\n"));
  EXPECT_EQ(r.out.size(), 1048576u + 4);
  EXPECT_TRUE(r.out.ends_with("end\n"));
}

TEST(SubprocessTest, UncapturedStreamsGoToTheNullDevice) {
  TempDir dir;
  // Point our own stdout at a file for the run: nothing of the child may land there.
  std::string sink = dir.File("stdout");
  int saved = ::dup(1);
  ASSERT_GE(saved, 0);
  int file = ::open(sink.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  std::fflush(stdout);
  ::dup2(file, 1);
  ::close(file);
  Context ctx;
  // $(...) reads the shell's descriptors before any redirection of its own.
  ProcessResult no_out = Sh(ctx, "fd=$(readlink /proc/$$/fd/1); echo \"$fd\" >&2; echo to-stdout", false, true);
  ProcessResult no_err = Sh(ctx, "fd=$(readlink /proc/$$/fd/2); echo \"$fd\"; echo to-stderr >&2", true, false);
  ProcessResult neither = Sh(ctx, "echo a; echo b >&2", false, false);
  ::dup2(saved, 1);
  ::close(saved);

  EXPECT_TRUE(no_out.ok()) << no_out.failure;
  EXPECT_EQ(no_out.out, "");
  EXPECT_EQ(no_out.err, "/dev/null\n");
  EXPECT_TRUE(no_err.ok()) << no_err.failure;
  EXPECT_EQ(no_err.out, "/dev/null\n");
  EXPECT_EQ(no_err.err, "");
  EXPECT_TRUE(neither.ok()) << neither.failure;
  EXPECT_EQ(ReadFile(sink).value_or("?"), "");
}

TEST(SubprocessTest, ChildSeesOnlyStandardDescriptors) {
  // Descriptors opened without close-on-exec, as a careless library would.
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  ASSERT_EQ(::dup2(leaked, 100), 100);
  int raw_pipe[2];
  ASSERT_EQ(::pipe(raw_pipe), 0);
  Context ctx;
  // ls holds one descriptor of its own (3) for the directory it lists.
  ProcessResult r = RunProcess(ctx, {"ls", {"/proc/self/fd"}});
  ::close(leaked);
  ::close(100);
  ::close(raw_pipe[0]);
  ::close(raw_pipe[1]);
  EXPECT_TRUE(r.ok()) << r.failure << r.err;
  EXPECT_EQ(r.out, "0\n1\n2\n3\n");
}

TEST(SubprocessTest, OwnProcessGroupAndCleanSignalState) {
  // The server blocks INT and TERM and ignores PIPE; none of that may reach the child.
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);
  struct sigaction ignore = {}, old_pipe = {}, old_hup = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  ::sigaction(SIGHUP, &ignore, &old_hup);

  ProcessResult r = Sh(
      "echo $$; cut -d' ' -f5 /proc/$$/stat; grep -E '^Sig(Blk|Ign):' /proc/$$/status | cut -f2");

  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::sigaction(SIGHUP, &old_hup, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);

  ASSERT_TRUE(r.ok()) << r.failure << r.err;
  std::istringstream lines(r.out);
  std::string pid, pgid, blocked, ignored;
  lines >> pid >> pgid >> blocked >> ignored;
  EXPECT_EQ(pid, pgid);
  EXPECT_NE(pgid, std::to_string(::getpgrp()));
  EXPECT_EQ(std::stoull(blocked, nullptr, 16), 0u);
  uint64_t ignored_mask = std::stoull(ignored, nullptr, 16);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) EXPECT_EQ(ignored_mask & (1ull << (sig - 1)), 0u) << sig;
}

TEST(SubprocessTest, CancelKillsTheWholeGroup) {
  // The second script closes its output first, so only the exit watch and
  // the cancellation are left to wait on.
  const char* scripts[] = {
      "sleep 30 & echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"; sleep 30",
      "exec >&- 2>&-; sleep 30 & echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"; sleep 30",
  };
  for (const char* script : scripts) {
    TempDir dir;
    std::string pid_file = dir.File("pid");
    Context ctx;
    std::chrono::steady_clock::time_point cancelled_at;
    std::thread canceller([&] {
      for (int i = 0; i < 2000 && !IsRegularFile(pid_file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      cancelled_at = std::chrono::steady_clock::now();
      ctx.Cancel();
    });
    ProcessResult r = RunProcess(ctx, {"/bin/sh", {"-c", script, pid_file}});
    auto returned_at = std::chrono::steady_clock::now();
    canceller.join();

    EXPECT_EQ(r.failure, "signal: killed") << script;
    // Killed, not waited out: far below the 30 s the children would sleep.
    EXPECT_LT(returned_at - cancelled_at, std::chrono::seconds(5)) << script;
    ExpectNoChildren();

    auto text = ReadFile(pid_file);
    ASSERT_TRUE(text.has_value()) << script;
    pid_t pgid = std::stoi(*text);
    // The background sleep got SIGKILL too; give the kernel a moment to finish it.
    for (int i = 0; i < 500 && !LiveGroupMembers(pgid).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(LiveGroupMembers(pgid), std::vector<std::string>{}) << script;
  }
}

TEST(SubprocessTest, CancelledBeforeStartRunsNothing) {
  TempDir dir;
  std::string marker = dir.File("marker");
  Context ctx;
  ctx.Cancel();
  ProcessResult r = RunProcess(ctx, {"touch", {marker}});
  EXPECT_EQ(r.failure, "context canceled");
  EXPECT_TRUE(PathMissing(marker));
}

TEST(SubprocessTest, StartFailures) {
  TempDir dir;
  std::string plain = dir.File("plain");
  ASSERT_TRUE(WriteFile(plain, "#!/bin/sh\necho hi\n", 0644));
  struct Case {
    std::string program;
    std::string failure;
  } cases[] = {
      {"reelwright-no-such-program", "exec: \"reelwright-no-such-program\": executable file not found in $PATH"},
      {"", "exec: \"\": executable file not found in $PATH"},
      {"/nonexistent/dir/prog", "fork/exec /nonexistent/dir/prog: no such file or directory"},
      {plain, "fork/exec " + plain + ": permission denied"},
      {dir.path(), "fork/exec " + dir.path() + ": permission denied"},
  };
  for (const Case& c : cases) {
    Context ctx;
    ProcessResult r = RunProcess(ctx, {c.program, {"x"}});
    EXPECT_EQ(r.failure, c.failure) << c.program;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
  ExpectNoChildren();
}

TEST(SubprocessTest, NulByteIsRefusedNotTruncated) {
  TempDir dir;
  std::string marker = dir.File("marker");
  Context ctx;
  ProcessResult arg = RunProcess(ctx, {"touch", {marker, std::string("cut\0off", 7)}});
  EXPECT_EQ(arg.failure, "exec touch: argument 2 holds a NUL byte");
  EXPECT_TRUE(PathMissing(marker));
  ProcessResult name = RunProcess(ctx, {std::string("/bin/sh\0x", 9), {"-c", "exit 0"}});
  EXPECT_EQ(name.failure, "exec: program name holds a NUL byte");
}

TEST(SubprocessTest, BareNameFoundOnPath) {
  TempDir dir;
  std::string tool = dir.File("rw-tool");
  ASSERT_TRUE(WriteFile(tool, "#!/bin/sh\necho \"tool $0 $1\"\n", 0755));
  ASSERT_TRUE(WriteFile(dir.File("rw-plain"), "#!/bin/sh\necho plain\n", 0644));
  EnvRestore restore("PATH");
  SetEnv("PATH", "/nonexistent:" + dir.path() + ":" + std::getenv("PATH"));
  Context ctx;
  ProcessResult r = RunProcess(ctx, {"rw-tool", {"arg"}});
  EXPECT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(r.out, "tool " + tool + " arg\n");
  // Not executable: skipped like a missing file.
  EXPECT_EQ(RunProcess(ctx, {"rw-plain", {}}).failure, "exec: \"rw-plain\": executable file not found in $PATH");
}

TEST(LookPathTest, Resolution) {
  TempDir dir;
  std::string tool = dir.File("rw-tool");
  ASSERT_TRUE(WriteFile(tool, "#!/bin/sh\n", 0755));
  ASSERT_TRUE(WriteFile(dir.File("rw-plain"), "#!/bin/sh\n", 0644));
  ASSERT_TRUE(MkdirAll(dir.File("rw-dir")));
  EnvRestore restore("PATH");
  SetEnv("PATH", "/nonexistent::" + dir.path() + ":/bin");

  EXPECT_EQ(LookPath("rw-tool"), tool);
  EXPECT_EQ(LookPath("sh"), "/bin/sh");
  EXPECT_EQ(LookPath("/bin/sh"), "/bin/sh");
  EXPECT_EQ(LookPath(tool), tool);
  EXPECT_EQ(LookPath("rw-plain"), std::nullopt);
  EXPECT_EQ(LookPath("rw-dir"), std::nullopt);
  EXPECT_EQ(LookPath(dir.File("rw-plain")), std::nullopt);
  EXPECT_EQ(LookPath(dir.File("missing")), std::nullopt);
  EXPECT_EQ(LookPath("reelwright-no-such-program"), std::nullopt);
  EXPECT_EQ(LookPath(""), std::nullopt);

  SetEnv("PATH", "");
  EXPECT_EQ(LookPath("sh"), std::nullopt);
}

}  // namespace
}  // namespace rw
