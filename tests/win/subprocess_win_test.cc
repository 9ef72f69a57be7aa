// The Windows process runner against stand-in children built beside this
// test: argv_echo, spawn_tree, stream_flood and handle_probe.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/random.h"
#include "base/utf16.h"
#include "process/subprocess.h"

namespace rw {
namespace {

namespace fs = std::filesystem;

std::string Utf8(const std::wstring& text) { return FromWide(text).value(); }

// A stand-in program: "<name>.exe" in the directory of this test.
std::string StandIn(const std::string& name) {
  std::wstring self(32768, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return Utf8(fs::path(self).parent_path().wstring()) + "\\" + name + ".exe";
}

// A fresh directory under the system temp directory, removed with its
// contents at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::wstring name = L"rw-winproc-";
    for (int i = 0; i < 8; ++i) name += static_cast<wchar_t>(L'a' + SecureRandomByte() % 26);
    path_ = fs::temp_directory_path() / name;
    fs::create_directory(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string path() const { return Utf8(path_.wstring()); }
  std::string File(const std::string& name) const { return path() + "\\" + name; }

 private:
  fs::path path_;
};

// Sets an environment variable (or removes it, for nullptr) until the end of
// the test. The runner reads the process environment through the same calls.
class ScopedEnv {
 public:
  ScopedEnv(const wchar_t* name, const wchar_t* value) : name_(name) {
    std::wstring old(32768, L'\0');
    DWORD n = ::GetEnvironmentVariableW(name, old.data(), static_cast<DWORD>(old.size()));
    if (n > 0 && n < old.size()) old_ = old.substr(0, n), had_ = true;
    ::SetEnvironmentVariableW(name, value);
  }
  ~ScopedEnv() { ::SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }
  std::wstring old() const { return old_; }

 private:
  const wchar_t* name_;
  std::wstring old_;
  bool had_ = false;
};

std::vector<std::string> SplitAtNul(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1)
    parts.push_back(text.substr(start, nul - start));
  EXPECT_EQ(start, text.size()) << "output does not end with a NUL";
  return parts;
}

// Whether the process with this id has ended (or is gone altogether), given
// a moment to finish dying.
bool ProcessGone(DWORD pid) {
  HANDLE h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!h) return true;
  bool gone = ::WaitForSingleObject(h, 10000) == WAIT_OBJECT_0;
  ::CloseHandle(h);
  return gone;
}

TEST(SubprocessWinTest, HardArgumentsComeBackExactly) {
  std::vector<std::string> args = {
      "-i",
      "two words",
      "",
      " ",
      "tab\there",
      "say \"hi\"",
      "\"",
      "\"\"",
      "C:\\dir\\",
      "C:\\my dir\\",
      "C:\\my dir\\\\",
      "a\\\"b",
      "a\\\\\"b",
      "\\\\server\\share\\x y.mp4",
      "%PATH%",
      "%%",
      "^caret^",
      "a&b|c<d>e",
      "& calc.exe",
      "\"& calc.exe",
      "drawtext=text='It''s 5:00':x=10",
      "Größe ñ 東京",
      "clip \xF0\x9F\x8E\xAC.mp4",
      "-filter_complex",
      "-y \"x\"",
      "subtitles='D\\:/out/talk.vi.srt'",
  };
  std::string echo = StandIn("argv_echo");
  Context ctx;
  ProcessResult r = RunProcess(ctx, {echo, args});
  ASSERT_TRUE(r.ok()) << r.failure;
  std::vector<std::string> want = {echo};
  want.insert(want.end(), args.begin(), args.end());
  EXPECT_EQ(SplitAtNul(r.out), want);
}

TEST(SubprocessWinTest, ProgramLookup) {
  ScratchDir dir;
  ASSERT_TRUE(::CopyFileW(ToWide(StandIn("argv_echo")).value().c_str(), ToWide(dir.File("rw-echo.exe")).value().c_str(),
                          FALSE));
  std::ofstream(fs::path(ToWide(dir.File("rw-batch.bat")).value())) << "@echo batch\r\n";
  std::ofstream(fs::path(ToWide(dir.File("rw-text.exe")).value())) << "not a program\r\n";
  ScopedEnv path(L"PATH", nullptr);
  ::SetEnvironmentVariableW(L"PATH", (L"C:\\nonexistent;;\"" + ToWide(dir.path()).value() + L"\";" + path.old()).c_str());
  ScopedEnv pathext(L"PATHEXT", nullptr);  // unset: the default list
  std::string echo = dir.File("rw-echo.exe");
  std::string slashed = echo;
  for (char& c : slashed) c = c == '\\' ? '/' : c;

  EXPECT_EQ(LookPath("rw-echo"), echo);
  EXPECT_EQ(LookPath("rw-echo.exe"), echo);
  EXPECT_EQ(LookPath(dir.File("rw-echo")), echo);
  EXPECT_EQ(LookPath(slashed), slashed);
  EXPECT_EQ(LookPath("rw-batch"), std::nullopt);  // batch files are never started
  EXPECT_EQ(LookPath(dir.File("rw-batch.bat")), std::nullopt);
  EXPECT_EQ(LookPath("reelwright-no-such-program"), std::nullopt);
  EXPECT_EQ(LookPath(dir.path()), std::nullopt);

  Context ctx;
  ProcessResult bare = RunProcess(ctx, {"rw-echo", {"a b"}});
  ASSERT_TRUE(bare.ok()) << bare.failure;
  EXPECT_EQ(bare.out, std::string("rw-echo\0a b\0", 12));  // argv[0] is the program as given
  ProcessResult by_path = RunProcess(ctx, {slashed.substr(0, slashed.size() - 4), {"x"}});
  ASSERT_TRUE(by_path.ok()) << by_path.failure;

  struct Case {
    std::string program;
    std::string failure;
  } cases[] = {
      {"reelwright-no-such-program", "exec: \"reelwright-no-such-program\": executable file not found in $PATH"},
      {"", "exec: \"\": executable file not found in $PATH"},
      {"rw-batch", "exec: \"rw-batch\": executable file not found in $PATH"},
      {"C:\\nonexistent\\prog.exe", "fork/exec C:\\nonexistent\\prog.exe: no such file or directory"},
      {dir.path(), "fork/exec " + dir.path() + ": permission denied"},
      {dir.File("rw-text.exe"), "fork/exec " + dir.File("rw-text.exe") + ": exec format error"},
      {dir.File("rw-batch.bat"),
       "fork/exec " + dir.File("rw-batch.bat") + ": a batch file is not started (cmd.exe would read its arguments anew)"},
  };
  for (const Case& c : cases) {
    ProcessResult r = RunProcess(ctx, {c.program, {"x"}});
    EXPECT_EQ(r.failure, c.failure) << c.program;
    EXPECT_EQ(r.out, "");
  }

  // Without .EXE among the extensions a bare name no longer finds the program.
  ::SetEnvironmentVariableW(L"PATHEXT", L".COM;.BAT");
  EXPECT_EQ(RunProcess(ctx, {"rw-echo", {}}).failure, "exec: \"rw-echo\": executable file not found in $PATH");
  EXPECT_EQ(LookPath("rw-echo.exe"), echo);
}

TEST(SubprocessWinTest, ExitStatusAndRefusalsBeforeStart) {
  std::string flood = StandIn("stream_flood");
  Context ctx;
  ProcessResult r = RunProcess(ctx, {flood, {"5", "3", "7"}});
  EXPECT_EQ(r.failure, "exit status 7");
  EXPECT_EQ(r.out, "abcde");
  EXPECT_EQ(r.err, "ABC");

  ProcessResult nul = RunProcess(ctx, {flood, {"0", std::string("0\0", 2), "0"}});
  EXPECT_EQ(nul.failure, "exec " + flood + ": argument 2 holds a NUL byte");
  ProcessResult not_text = RunProcess(ctx, {flood, {"0", "0", "a\xFF"}});
  EXPECT_EQ(not_text.failure, "exec " + flood + ": argument 3 is not UTF-8 text: invalid UTF-8 at byte 1");
  ProcessResult bad_name = RunProcess(ctx, {"rw\xC3", {}});
  EXPECT_EQ(bad_name.failure, "exec: program name is not UTF-8 text: invalid UTF-8 at byte 2");

  Context cancelled;
  cancelled.Cancel();
  ProcessResult none = RunProcess(cancelled, {flood, {"5", "5", "0"}});
  EXPECT_EQ(none.failure, "context canceled");
  EXPECT_EQ(none.out, "");
}

TEST(SubprocessWinTest, BothStreamsInFullAtOnce) {
  constexpr size_t kSize = 1 << 20;
  std::string want_out(kSize, '\0'), want_err(kSize, '\0');
  for (size_t i = 0; i < kSize; ++i) {
    want_out[i] = static_cast<char>('a' + i % 26);
    want_err[i] = static_cast<char>('A' + i % 26);
  }
  std::string size = std::to_string(kSize);
  std::string seen_out, seen_err;
  bool other_thread = false;
  const std::thread::id caller = std::this_thread::get_id();
  ProcessRequest request{StandIn("stream_flood"), {size, size, "0"}};
  request.on_stdout = [&](std::string_view piece) {
    seen_out += piece;
    other_thread |= std::this_thread::get_id() != caller;
  };
  request.on_stderr = [&](std::string_view piece) {
    seen_err += piece;
    other_thread |= std::this_thread::get_id() != caller;
  };
  Context ctx;
  // stream_flood exits with 9 if its standard input held anything.
  ProcessResult r = RunProcess(ctx, request);
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_TRUE(r.out == want_out) << r.out.size() << " bytes of standard output";
  EXPECT_TRUE(r.err == want_err) << r.err.size() << " bytes of standard error";
  EXPECT_TRUE(seen_out == want_out);
  EXPECT_TRUE(seen_err == want_err);
  EXPECT_FALSE(other_thread);

  // A stream not captured goes to the null device; the child still writes it all.
  ProcessResult quiet = RunProcess(ctx, {StandIn("stream_flood"), {size, "10", "0"}, false, true});
  ASSERT_TRUE(quiet.ok()) << quiet.failure;
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "ABCDEFGHIJ");
}

TEST(SubprocessWinTest, CancelKillsTheWholeTree) {
  ScratchDir dir;
  std::string ids_file = dir.File("ids");
  Context ctx;
  DWORD ids[2] = {0, 0};
  std::thread canceller([&] {
    // Waits for the stand-in to have started its own child, then cancels.
    for (int i = 0; i < 3000 && !ids[1]; ++i) {
      std::ifstream in(fs::path(ToWide(ids_file).value()));
      if (!(in >> ids[0] >> ids[1])) ids[1] = 0, ::Sleep(10);
    }
    ctx.Cancel();
  });
  ProcessResult r = RunProcess(ctx, {StandIn("spawn_tree"), {ids_file}});
  canceller.join();
  EXPECT_EQ(r.failure, "signal: killed");
  ASSERT_NE(ids[1], 0u) << "the stand-in never wrote its ids";
  EXPECT_TRUE(ProcessGone(ids[0])) << "child " << ids[0];
  EXPECT_TRUE(ProcessGone(ids[1])) << "grandchild " << ids[1];
}

TEST(SubprocessWinTest, OnlyTheChildsOwnHandlesAreInherited) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(::CreatePipe(&read, &write, &inherit, 0));
  char hex[32];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(write)));
  Context ctx;
  ProcessResult r = RunProcess(ctx, {StandIn("handle_probe"), {hex}});
  ASSERT_TRUE(r.ok()) << r.failure;
  EXPECT_EQ(r.out, std::string("refused ") + hex);
  DWORD available = 1;
  ASSERT_TRUE(::PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(available, 0u);
  ::CloseHandle(read);
  ::CloseHandle(write);
}

}  // namespace
}  // namespace rw
