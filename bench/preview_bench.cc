// The looking tools' pictures of a 10-minute 1080p H.264 file with a
// keyframe every 2 s, each against one generate_thumbnail of its middle
// frame, both through the built server, alternating in one run. Reported:
// the median of each and their ratio (target: at most 3):
// - preview_video's 12-frame sheet, which seeks once per tile and takes the
//   keyframe nearest each time, so its cost does not grow with the file's
//   length;
// - timeline_view's image of the whole file without its marks (8 exact
//   frames, the waveform of the sound, the ruler), one ffmpeg run; and with
//   them over one minute (the reading that finds scenes and silences
//   decodes what the stretch holds).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "json/json.h"
#include "server_pipe.h"

namespace {

using bench::Clock;
using bench::Seconds;

// The long file, made once and kept in the temporary directory between runs
// (encoding ten minutes of 1080p takes a few minutes on a small machine).
std::string LongFile() {
  std::string path = (std::filesystem::temp_directory_path() / "rwbench-preview-1080p-10min-v1.mp4").string();
  if (std::filesystem::exists(path)) return path;
  std::string part = path + ".part.mp4";
  if (bench::RunQuiet({"ffmpeg", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=600", "-f",
                       "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=600", "-c:v", "libx264",
                       "-preset", "ultrafast", "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-pix_fmt",
                       "yuv420p", "-c:a", "aac", part}) != 0)
    return "";
  std::filesystem::rename(part, path);
  return path;
}

// `tool` with `args` (its input added) against the thumbnail, in turns.
void CompareWithThumbnail(benchmark::State& state, const char* tool, rw::Json args) {
  bench::ScratchDir scratch;
  if (!scratch.ok()) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string& dir = scratch.path();
  std::filesystem::create_directories(dir + "/out");
  const std::string clip = LongFile();
  if (clip.empty()) {
    state.SkipWithError("cannot make the long file");
    return;
  }
  bench::Server server(bench::ServerEnv(dir));
  if (!server.ok() || server.Call(bench::kInitialize).empty()) {
    state.SkipWithError("cannot start the server");
    return;
  }

  int64_t id = 0;
  std::vector<double> sheets, thumbnails;
  auto time_call = [&](const char* tool, const rw::Json& args, std::vector<double>& into) {
    rw::Json call = {{"jsonrpc", "2.0"},
                     {"id", ++id},
                     {"method", "tools/call"},
                     {"params", {{"name", tool}, {"arguments", args}}}};
    auto t0 = Clock::now();
    std::string answer = server.Call(call.dump());
    auto t1 = Clock::now();
    if (answer.empty() || answer.find("\"isError\":true") != std::string::npos) return false;
    into.push_back(Seconds(t1 - t0));
    return true;
  };
  args["input"] = clip;
  auto sheet = [&] { return time_call(tool, args, sheets); };
  auto thumbnail = [&] {
    return time_call("generate_thumbnail", {{"input", clip}, {"timestamp", "5:00"}, {"output", "middle.jpg"}},
                     thumbnails);
  };
  bool sheet_first = true;
  for (auto _ : state) {
    bool ok = sheet_first ? sheet() && thumbnail() : thumbnail() && sheet();
    sheet_first = !sheet_first;
    if (!ok) {
      state.SkipWithError("a call failed");
      break;
    }
    state.SetIterationTime(sheets.back());
  }
  double sheet_median = bench::Median(sheets);
  double thumbnail_median = bench::Median(thumbnails);
  state.counters["sheet_median_ms"] = sheet_median * 1e3;
  state.counters["thumbnail_median_ms"] = thumbnail_median * 1e3;
  state.counters["ratio"] = thumbnail_median > 0 ? sheet_median / thumbnail_median : 0;
}

void BM_SheetVsThumbnail(benchmark::State& state) { CompareWithThumbnail(state, "preview_video", rw::Json::object()); }
void BM_TimelineVsThumbnail(benchmark::State& state) {
  CompareWithThumbnail(state, "timeline_view", {{"marks", false}});
}
void BM_MarkedMinuteVsThumbnail(benchmark::State& state) {
  CompareWithThumbnail(state, "timeline_view", {{"start", "4:30"}, {"end", "5:30"}});
}

BENCHMARK(BM_SheetVsThumbnail)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimelineVsThumbnail)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkedMinuteVsThumbnail)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
