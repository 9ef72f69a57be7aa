// trim_video through the built server (one tools/call line per iteration over
// pipes) against the same ffmpeg command started directly, alternating in
// one run. The second variant carries a progress token, so the server parses
// ffmpeg's status and may send progress notifications on the measured path.
// Reported: the median of each and their ratio (target: at most 1.10). The
// server starts ffmpeg alone for a trim: ffmpeg announces the input's length
// (for the range check) and accounts for what it wrote (for the output
// check), so no ffprobe runs before or after it.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "json/json.h"
#include "server_pipe.h"

namespace {

using bench::Clock;
using bench::Seconds;

void BM_TrimServerVsDirect(benchmark::State& state) {
  const bool with_progress = state.range(0) != 0;
  bench::ScratchDir scratch;
  if (!scratch.ok()) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string& dir = scratch.path();
  const std::string out_dir = dir + "/out";
  std::filesystem::create_directories(out_dir);
  const std::string clip = dir + "/clip.mp4";
  if (bench::RunQuiet({"ffmpeg", "-y", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=10", "-f",
                       "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=10", "-c:v", "libx264",
                       "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", clip}) != 0) {
    state.SkipWithError("cannot make the clip");
    return;
  }

  bench::Server server(bench::ServerEnv(dir));
  if (!server.ok() || server.Call(bench::kInitialize).empty()) {
    state.SkipWithError("cannot start the server");
    return;
  }

  // The server's own command for start "1", end "8": the seek before the input.
  const std::string direct_out = out_dir + "/direct.mp4";
  const std::vector<std::string> direct = {"ffmpeg", "-y", "-ss", "00:00:01", "-to", "00:00:08", "-i", clip,
                                           "-map", "0:v?", "-map", "0:a?", "-map", "0:s?", "-c", "copy",
                                           "-avoid_negative_ts", "make_zero", direct_out};
  std::vector<double> via_server, run_directly;
  int64_t id = 0, notifications = 0;
  std::string failure = "a trim failed";
  // The smallest share of the total that a call's last progress figure reached.
  double last_fraction = 1;
  auto time_server = [&] {
    rw::Json params = {{"name", "trim_video"},
                       {"arguments", {{"input", clip}, {"start", "1"}, {"end", "8"}, {"output", "served.mp4"}}}};
    const std::string token = "trim-" + std::to_string(id + 1);
    if (with_progress) params["_meta"] = {{"progressToken", token}};
    rw::Json call = {{"jsonrpc", "2.0"}, {"id", ++id}, {"method", "tools/call"}, {"params", params}};
    std::string line = call.dump();
    std::optional<double> reached;
    auto t0 = Clock::now();
    if (!server.Send(line)) return false;
    // Progress notifications may come before the answer.
    for (;;) {
      auto got = server.ReadLine();
      if (!got) return false;
      rw::Json message = rw::Json::parse(*got, nullptr, false);
      if (message.is_discarded()) return false;
      if (message.contains("id") && message["id"] == id) {
        auto t1 = Clock::now();
        if (got->find("\"isError\"") != std::string::npos) return false;
        via_server.push_back(Seconds(t1 - t0));
        if (reached) last_fraction = std::min(last_fraction, *reached);
        return true;
      }
      if (message.value("method", "") == "notifications/progress") {
        // Progress for an earlier call would have followed its answer.
        const rw::Json& p = message["params"];
        if (!with_progress || !p.contains("progressToken") || p["progressToken"] != token) {
          failure = "progress not for the running call: " + *got;
          return false;
        }
        ++notifications;
        if (p.contains("total") && p["total"].is_number() && p["total"].get<double>() > 0)
          reached = p.value("progress", 0.0) / p["total"].get<double>();
      }
    }
  };
  auto time_direct = [&] {
    auto t0 = Clock::now();
    int rc = bench::RunQuiet(direct);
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
      state.SkipWithError(failure.c_str());
      break;
    }
    state.SetIterationTime(via_server.back());
  }

  double server_median = bench::Median(via_server);
  double direct_median = bench::Median(run_directly);
  state.counters["server_median_ms"] = server_median * 1e3;
  state.counters["direct_median_ms"] = direct_median * 1e3;
  state.counters["overhead_ratio"] = direct_median > 0 ? server_median / direct_median : 0;
  state.counters["notifications"] = static_cast<double>(notifications);
  if (with_progress) state.counters["last_fraction"] = last_fraction;
}

BENCHMARK(BM_TrimServerVsDirect)
    ->ArgName("progress")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
