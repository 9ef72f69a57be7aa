// The built server while it re-encodes: how quickly it answers a ping when a
// color_grade of a 1280x720, 20-s clip runs (target: median under 1 ms on an
// idle machine), and how often a call carrying a progress token hears of its
// progress (notifications per second, the largest gap between two).
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "json/json.h"
#include "server_pipe.h"

namespace {

using bench::Clock;
using bench::Seconds;

// A scratch directory holding the clip the re-encodes read, and the server.
// Every call is answered at its end, however long it runs.
struct EncodeFixture {
  bench::ScratchDir scratch;
  std::string clip;
  std::optional<bench::Server> server;
  std::string error;

  EncodeFixture() {
    if (!scratch.ok()) {
      error = "mkdtemp failed";
      return;
    }
    clip = scratch.path() + "/clip.mp4";
    std::filesystem::create_directories(scratch.path() + "/out");
    if (bench::RunQuiet({"ffmpeg", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=20", "-f",
                         "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=20", "-c:v", "libx264",
                         "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", clip}) != 0) {
      error = "cannot make the clip";
      return;
    }
    server.emplace(bench::ServerEnv(scratch.path(), {"KINOROLL_BACKGROUND_AFTER=0"}));
    if (!server->ok() || server->Call(bench::kInitialize).empty()) error = "cannot start the server";
  }

  // The color_grade call line; with a token, the call asks for progress.
  std::string GradeCall(const std::string& id, const std::string& token = "") const {
    rw::Json params = {{"name", "color_grade"},
                       {"arguments", {{"input", clip}, {"preset", "warm"}, {"output", "graded.mp4"}}}};
    if (!token.empty()) params["_meta"] = {{"progressToken", token}};
    return rw::Json({{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", params}}).dump();
  }
};

std::string PingLine(int64_t id) { return rw::Json({{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}}).dump(); }

std::string CancelLine(const std::string& id) {
  return rw::Json({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", id}}}})
      .dump();
}

void BM_PingWhileEncoding(benchmark::State& state) {
  EncodeFixture f;
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  bench::Server& server = *f.server;
  int64_t ping = 0;
  int grades = 0;
  std::string grade_id;  // the running encode's, "" when none runs
  std::string failure;

  // One ping's round trip in seconds (negative on failure); an encode's
  // answer met on the way marks it ended.
  auto round_trip = [&]() -> double {
    const int64_t id = ++ping;
    const std::string line = PingLine(id);
    auto t0 = Clock::now();
    if (!server.Send(line)) return -1;
    for (;;) {
      auto got = server.ReadLine();
      if (!got) return -1;
      rw::Json message = rw::Json::parse(*got, nullptr, false);
      if (message.is_discarded() || !message.contains("id")) continue;
      if (message["id"] == id) return Seconds(Clock::now() - t0);
      if (!grade_id.empty() && message["id"] == grade_id) {
        if (got->find("\"isError\"") != std::string::npos) failure = "the encode failed: " + *got;
        grade_id.clear();
      }
    }
  };

  std::vector<double> idle, busy;
  for (int i = 0; i < 200; ++i) {
    double rtt = round_trip();
    if (rtt < 0) {
      state.SkipWithError("no answer to a ping");
      return;
    }
    idle.push_back(rtt);
  }

  for (auto _ : state) {
    if (grade_id.empty()) {
      grade_id = "grade-" + std::to_string(++grades);
      if (!server.Send(f.GradeCall(grade_id))) {
        state.SkipWithError("cannot send the call");
        break;
      }
      // Let ffmpeg get going before the first ping.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    double rtt = round_trip();
    if (rtt < 0 || !failure.empty()) {
      state.SkipWithError(failure.empty() ? "no answer to a ping" : failure.c_str());
      break;
    }
    state.SetIterationTime(rtt);
    // Only pings answered before the encode's answer count as under load.
    if (!grade_id.empty()) busy.push_back(rtt);
    // A client checking in now and then, not flooding the server.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!grade_id.empty()) server.Send(CancelLine(grade_id));

  state.counters["busy_median_us"] = bench::Median(busy) * 1e6;
  state.counters["busy_p90_us"] = bench::Quantile(busy, 0.9) * 1e6;
  state.counters["busy_max_us"] = busy.empty() ? 0 : *std::max_element(busy.begin(), busy.end()) * 1e6;
  state.counters["idle_median_us"] = bench::Median(idle) * 1e6;
  state.counters["busy_pings"] = static_cast<double>(busy.size());
  state.counters["encodes"] = grades;
}
BENCHMARK(BM_PingWhileEncoding)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ProgressCadence(benchmark::State& state) {
  EncodeFixture f;
  if (!f.error.empty()) {
    state.SkipWithError(f.error.c_str());
    return;
  }
  bench::Server& server = *f.server;
  int calls = 0;
  int64_t ping = 0;
  size_t notifications = 0;
  std::vector<double> gaps;
  double total_seconds = 0, max_gap = 0, max_first = 0, max_tail = 0, min_last_fraction = 1;
  std::string failure;

  for (auto _ : state) {
    const std::string id = "cadence-" + std::to_string(++calls);
    const std::string token = "token-" + std::to_string(calls);
    auto t0 = Clock::now();
    if (!server.Send(f.GradeCall(id, token))) {
      failure = "cannot send the call";
      break;
    }
    std::vector<Clock::time_point> seen;
    double last = -1, last_fraction = 0;
    Clock::time_point end;
    for (;;) {
      auto got = server.ReadLine();
      if (!got) {
        failure = "no answer";
        break;
      }
      rw::Json message = rw::Json::parse(*got, nullptr, false);
      if (message.is_discarded()) continue;
      if (message.value("method", "") == "notifications/progress") {
        const rw::Json& p = message["params"];
        double progress = p.value("progress", -1.0);
        if (!p.contains("progressToken") || p["progressToken"] != token)
          failure = "progress for another token: " + *got;
        if (!(progress > last)) failure = "progress not increasing: " + *got;
        if (p.contains("total") && p["total"].is_number() && p["total"].get<double>() > 0)
          last_fraction = progress / p["total"].get<double>();
        last = progress;
        seen.push_back(Clock::now());
        continue;
      }
      if (message.contains("id") && message["id"] == id) {
        end = Clock::now();
        if (got->find("\"isError\"") != std::string::npos) failure = "the encode failed: " + *got;
        break;
      }
    }
    if (!failure.empty()) break;
    // Nothing for the call follows its answer: the next line answers a ping.
    const int64_t ping_id = ++ping;
    auto next = server.Call(PingLine(ping_id));
    rw::Json pong = rw::Json::parse(next, nullptr, false);
    if (pong.is_discarded() || !pong.contains("id") || pong["id"] != ping_id) {
      failure = "a line other than the ping's answer followed the call's answer: " + next;
      break;
    }

    double seconds = Seconds(end - t0);
    state.SetIterationTime(seconds);
    total_seconds += seconds;
    notifications += seen.size();
    if (seen.empty()) {
      failure = "no progress notification";
      break;
    }
    max_first = std::max(max_first, Seconds(seen.front() - t0));
    max_tail = std::max(max_tail, Seconds(end - seen.back()));
    for (size_t i = 1; i < seen.size(); ++i) {
      gaps.push_back(Seconds(seen[i] - seen[i - 1]));
      max_gap = std::max(max_gap, gaps.back());
    }
    min_last_fraction = std::min(min_last_fraction, last_fraction);
  }
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }

  state.counters["notifications_per_s"] = total_seconds > 0 ? static_cast<double>(notifications) / total_seconds : 0;
  state.counters["median_gap_ms"] = bench::Median(gaps) * 1e3;
  state.counters["max_gap_ms"] = max_gap * 1e3;
  state.counters["first_after_ms"] = max_first * 1e3;
  state.counters["last_to_answer_ms"] = max_tail * 1e3;
  state.counters["last_fraction"] = min_last_fraction;
  state.counters["notifications"] = static_cast<double>(notifications);
}
BENCHMARK(BM_ProgressCadence)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
