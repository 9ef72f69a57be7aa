// The built server through real pipes: cold start to the initialize answer,
// pings answered per second, tools/list latency in both protocol versions
// (the whole list and a page) and its answers per second, and peak resident memory.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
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
      // Counted with memchr: a byte loop would cost the reader more than
      // the server spends on a long answer.
      for (const char *at = buf, *end = buf + n; (at = static_cast<const char*>(std::memchr(at, '\n', end - at)));
           ++at)
        --lines;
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

std::string Initialize(const std::string& version) {
  std::string line = kInitialize;
  line.replace(line.find("2024-11-05"), 10, version);
  return line;
}

const std::string kListPage =
    R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"cursor":"Z2V0X2ZpbGVfaW5mbw=="}})" "\n";

// One tools/list at a time, as a client waits for it, in a session of
// `version`: the whole list, or the page after a cursor ("get_file_info").
void BM_ToolsList(benchmark::State& state, const std::string& version, const std::string& request) {
  Child child;
  child.Send(Initialize(version));
  child.ReadLines(1);
  for (auto _ : state) {
    child.Send(request);
    child.ReadLines(1);
  }
  state.counters["peak_rss_KiB"] = static_cast<double>(child.Finish());
}
BENCHMARK_CAPTURE(BM_ToolsList, whole_2024_11_05, "2024-11-05", kList)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ToolsList, whole_2025_11_25, "2025-11-25", kList)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ToolsList, page_2025_11_25, "2025-11-25", kListPage)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// tools/list in batches of 100, as the pings: what the server spends on each
// answer once the round trip is shared.
void BM_ToolsListBatch(benchmark::State& state) {
  Child child;
  child.Send(Initialize("2025-11-25"));
  child.ReadLines(1);
  const size_t batch = 100;
  std::string lists;
  for (size_t i = 0; i < batch; ++i) lists += kList;
  for (auto _ : state) {
    child.Send(lists);
    child.ReadLines(batch);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch));
  state.counters["peak_rss_KiB"] = static_cast<double>(child.Finish());
}
BENCHMARK(BM_ToolsListBatch)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
