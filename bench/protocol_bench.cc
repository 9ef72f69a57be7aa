// The built server through real pipes: cold start to the initialize answer,
// pings answered per second, tools/list latency, and peak resident memory.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

extern char** environ;

namespace {

class Child {
 public:
  Child() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(REELWRIGHT_BINARY), nullptr};
    if (posix_spawn(&pid_, REELWRIGHT_BINARY, &fa, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Child() {
    if (in_ >= 0) ::close(in_);
    ::close(out_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  void Send(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::write(in_, s.data() + off, s.size() - off);
      if (n <= 0) std::abort();
      off += static_cast<size_t>(n);
    }
  }
  // Reads until `lines` line feeds have arrived.
  void ReadLines(size_t lines) {
    char buf[1 << 16];
    while (lines > 0) {
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) std::abort();
      for (ssize_t i = 0; i < n; ++i)
        if (buf[i] == '\n') --lines;
    }
  }
  // Ends the input and returns the peak resident set size in KiB.
  long Finish() {
    ::close(in_);
    in_ = -1;
    int status;
    rusage ru{};
    ::wait4(pid_, &status, 0, &ru);
    pid_ = -1;
    return ru.ru_maxrss;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
};

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
    "\n";
const std::string kPing = R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n";
const std::string kList = R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})" "\n";

void BM_ColdStartToInitialize(benchmark::State& state) {
  long peak = 0;
  for (auto _ : state) {
    Child child;
    child.Send(kInitialize);
    child.ReadLines(1);
    state.PauseTiming();
    peak = std::max(peak, child.Finish());
    state.ResumeTiming();
  }
  state.counters["peak_rss_KiB"] = static_cast<double>(peak);
}
BENCHMARK(BM_ColdStartToInitialize)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pings(benchmark::State& state) {
  Child child;
  child.Send(kInitialize);
  child.ReadLines(1);
  const size_t batch = 1000;
  std::string pings;
  for (size_t i = 0; i < batch; ++i) pings += kPing;
  for (auto _ : state) {
    child.Send(pings);
    child.ReadLines(batch);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch));
  state.counters["peak_rss_KiB"] = static_cast<double>(child.Finish());
}
BENCHMARK(BM_Pings)->UseRealTime();

void BM_ToolsList(benchmark::State& state) {
  Child child;
  child.Send(kInitialize);
  child.ReadLines(1);
  for (auto _ : state) {
    child.Send(kList);
    child.ReadLines(1);
  }
  state.counters["peak_rss_KiB"] = static_cast<double>(child.Finish());
}
BENCHMARK(BM_ToolsList)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
