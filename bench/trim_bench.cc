// trim_video through the built server (one tools/call line per iteration over
// pipes) against the same ffmpeg command started directly, alternating in
// one run. Reported: the median of each and their ratio, the server's
// overhead (target: at most 1.05).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "json/json.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<char*> CStrings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  for (const std::string& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Runs a program with standard streams on /dev/null and waits; its exit status.
int RunQuiet(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto args = CStrings(argv);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The server with its standard input and output on pipes; standard error
// goes to /dev/null.
class Server {
 public:
  explicit Server(const std::vector<std::string>& env) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argv = {REELWRIGHT_BINARY};
    auto args = CStrings(argv);
    auto envp = CStrings(env);
    if (posix_spawn(&pid_, REELWRIGHT_BINARY, &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Server() {
    ::close(in_);  // end of input: the server exits 0
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    ::close(out_);
  }
  bool ok() const { return pid_ > 0; }

  // Sends one line and returns the answer line ("" on failure).
  std::string Call(const std::string& line) {
    std::string data = line + "\n";
    if (::write(in_, data.data(), data.size()) != static_cast<ssize_t>(data.size())) return "";
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string answer = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return answer;
      }
      char chunk[65536];
      ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buf_;
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_TrimServerVsDirect(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "rwbench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string dir = tmpl;
  struct Cleanup {
    std::string dir;
    ~Cleanup() { std::filesystem::remove_all(dir); }
  } cleanup{dir};
  const std::string out_dir = dir + "/out";
  std::filesystem::create_directories(out_dir);
  const std::string clip = dir + "/clip.mp4";
  if (RunQuiet({"ffmpeg", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=10", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=44100:duration=10", "-c:v", "libx264", "-preset", "ultrafast",
                "-pix_fmt", "yuv420p", "-c:a", "aac", clip}) != 0) {
    state.SkipWithError("cannot make the clip");
    return;
  }

  const char* path = std::getenv("PATH");
  Server server({"HOME=" + dir + "/home", "KINOROLL_OUTPUT_DIR=" + out_dir, "KINOROLL_TEMP_DIR=" + dir + "/tmp",
                 std::string("PATH=") + (path ? path : "/usr/bin:/bin")});
  if (!server.ok() ||
      server.Call(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})").empty()) {
    state.SkipWithError("cannot start the server");
    return;
  }

  const std::vector<std::string> direct = {"ffmpeg", "-y", "-i", clip, "-ss", "00:00:01", "-to", "00:00:08",
                                           "-c", "copy", out_dir + "/direct.mp4"};
  std::vector<double> via_server, run_directly;
  int64_t id = 0;
  auto time_server = [&] {
    rw::Json call = {{"jsonrpc", "2.0"},
                     {"id", ++id},
                     {"method", "tools/call"},
                     {"params",
                      {{"name", "trim_video"},
                       {"arguments", {{"input", clip}, {"start", "1"}, {"end", "8"}, {"output", "served.mp4"}}}}}};
    std::string line = call.dump();
    auto t0 = Clock::now();
    std::string answer = server.Call(line);
    auto t1 = Clock::now();
    if (answer.empty() || answer.find("\"isError\"") != std::string::npos) return false;
    via_server.push_back(Seconds(t1 - t0));
    return true;
  };
  auto time_direct = [&] {
    auto t0 = Clock::now();
    int rc = RunQuiet(direct);
    auto t1 = Clock::now();
    if (rc != 0) return false;
    run_directly.push_back(Seconds(t1 - t0));
    return true;
  };

  bool server_first = true;
  for (auto _ : state) {
    // Alternate which goes first, so neither always finds the cache warm.
    bool ok = server_first ? time_server() && time_direct() : time_direct() && time_server();
    server_first = !server_first;
    if (!ok) {
      state.SkipWithError("a trim failed");
      break;
    }
    state.SetIterationTime(via_server.back());
  }

  double server_median = Median(via_server);
  double direct_median = Median(run_directly);
  state.counters["server_median_ms"] = server_median * 1e3;
  state.counters["direct_median_ms"] = direct_median * 1e3;
  state.counters["overhead_ratio"] = direct_median > 0 ? server_median / direct_median : 0;
}

BENCHMARK(BM_TrimServerVsDirect)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
