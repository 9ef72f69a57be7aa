// A talk cut for a vertical feed three ways, through the built server and
// directly, alternating in one run, on a 68-second 1080p30 H.264/AAC file
// whose sound is speech with pauses of about a second:
// - the chain of separate tools: remove_silence, then crop_video to 9:16,
//   then export_video with the tiktok preset (three encodes);
// - render_edit with the same pieces (the stretches remove_silence keeps),
//   aspect 9:16, preset tiktok and its default levelling to -14 LUFS (a run
//   that measures the sound, the encode, a run that measures the output);
// - one ffmpeg command written by hand: each piece trimmed, joined, cropped
//   and scaled to 1080x1920, loudnorm to -14, the tiktok preset's x264 and
//   AAC options.
// Reported: the median of each, render_edit against the hand-written command
// (target: at most 1.10) and the chain against render_edit (target: at
// least 2).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "json/json.h"
#include "server_pipe.h"

namespace {

using bench::Clock;
using bench::Seconds;

constexpr double kTalkSeconds = 68;
// remove_silence's defaults: silences of at least 0.6 s below -35 dB go,
// each leaving 0.15 s of air beside the sound.
constexpr double kMinSilence = 0.6;
constexpr double kPadding = 0.15;
constexpr double kFps = 30;

// What the talk says, one phrase at a time with a pause after each.
const char* const kPhrases[] = {
    "Today we look at how a short film is cut, and why the pauses matter.",
    "The first thing to notice is the breath before each sentence.",
    "A viewer on a phone decides in two seconds whether to stay.",
    "So every silence longer than a moment is a reason to scroll away.",
    "We keep a little air around the words, so the cuts do not jump.",
    "Then the picture is framed for a tall screen, nine by sixteen.",
    "The speaker stays in the middle, where the eye expects a face.",
    "The sound is levelled, so that it plays as loud as everything else.",
    "Music can sit under the voice, and dip whenever somebody talks.",
    "Captions help too, since most people watch without sound at first.",
    "That is the whole edit, and it should take less time than the talk.",
    "Next time we will look at colour, and how a grade sets the mood.",
    "Thank you for watching, and see you in the next one.",
};
constexpr double kPause = 1.2;

// The talk, made once and kept in the temporary directory between runs.
std::string TalkFile() {
  std::string path = (std::filesystem::temp_directory_path() / "rwbench-render-talk-1080p30-68s-v1.mp4").string();
  if (std::filesystem::exists(path)) return path;
  bench::ScratchDir scratch;
  if (!scratch.ok()) return "";
  std::vector<std::string> args = {"ffmpeg", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=1920x1080:rate=30:duration=" + std::to_string(kTalkSeconds)};
  std::string graph;
  size_t n = 0;
  for (const char* phrase : kPhrases) {
    std::string wav = scratch.path() + "/p" + std::to_string(n) + ".wav";
    if (bench::RunQuiet({"espeak-ng", "-v", "en-us", "-s", "165", "-w", wav, phrase}) != 0) return "";
    args.insert(args.end(), {"-i", wav});
    char chain[160];
    std::snprintf(chain, sizeof chain, "[%zu:a]aresample=48000,apad=pad_dur=%.2f[p%zu];", n + 1, kPause, n);
    graph += chain;
    ++n;
  }
  // A second of room before the first word, a faint hiss under everything
  // (about -54 dBFS: a room, well below the silence level), stereo.
  std::string join = "anullsrc=r=48000:cl=mono:d=1[lead];[lead]";
  for (size_t i = 0; i < n; ++i) join += "[p" + std::to_string(i) + "]";
  char tail[400];
  std::snprintf(tail, sizeof tail,
                "concat=n=%zu:v=0:a=1,apad=whole_dur=%g[talk];anoisesrc=r=48000:a=0.002:d=%g[room];"
                "[talk][room]amix=inputs=2:duration=first:normalize=0,pan=stereo|c0=c0|c1=c0[a]",
                n + 1, kTalkSeconds, kTalkSeconds);
  graph += join + tail;
  std::string part = path + ".part.mp4";
  args.insert(args.end(), {"-filter_complex", graph, "-map", "0:v", "-map", "[a]", "-t", std::to_string(kTalkSeconds),
                           "-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-g", "60", "-pix_fmt", "yuv420p",
                           "-c:a", "aac", "-b:a", "160k", part});
  if (bench::RunQuiet(args) != 0) return "";
  std::filesystem::rename(part, path);
  return path;
}

struct Stretch {
  double start = 0, end = 0;
};

// The pieces remove_silence keeps of `silences` in a file `duration` long:
// each silence shrunk by the padding where sound lies beside it, the rest
// kept, the edges on the picture's frames.
std::vector<Stretch> Kept(const std::vector<Stretch>& silences, double duration) {
  std::vector<Stretch> kept;
  double at = 0;
  for (const Stretch& s : silences) {
    double start = s.start <= 0.001 ? 0 : s.start + kPadding;
    double end = s.end >= duration - 0.05 ? duration : s.end - kPadding;
    if (end <= start) continue;
    if (start > at) kept.push_back({at, start});
    at = std::max(at, end);
  }
  if (duration > at) kept.push_back({at, duration});
  for (Stretch& k : kept) {
    if (k.start > 0) k.start = std::round(k.start * kFps) / kFps;
    if (k.end < duration) k.end = std::round(k.end * kFps) / kFps;
  }
  return kept;
}

// The hand-written command: the pieces cut and joined, then framed once.
std::vector<std::string> HandCommand(const std::string& input, const std::vector<Stretch>& kept,
                                     const std::string& output) {
  size_t n = kept.size();
  std::string graph = "[0:v]split=" + std::to_string(n);
  for (size_t i = 0; i < n; ++i) graph += "[v" + std::to_string(i) + "]";
  graph += ";[0:a]asplit=" + std::to_string(n);
  for (size_t i = 0; i < n; ++i) graph += "[a" + std::to_string(i) + "]";
  graph += ";";
  std::string join;
  for (size_t i = 0; i < n; ++i) {
    char piece[240];
    std::snprintf(piece, sizeof piece,
                  "[v%zu]trim=start=%.6f:end=%.6f,setpts=PTS-STARTPTS[pv%zu];"
                  "[a%zu]atrim=start=%.6f:end=%.6f,asetpts=PTS-STARTPTS[pa%zu];",
                  i, kept[i].start, kept[i].end, i, i, kept[i].start, kept[i].end, i);
    graph += piece;
    join += "[pv" + std::to_string(i) + "][pa" + std::to_string(i) + "]";
  }
  graph += join + "concat=n=" + std::to_string(n) +
           ":v=1:a=1[vj][aj];[vj]crop=606:1080:657:0,scale=1080:1920,setsar=1[v];"
           "[aj]loudnorm=I=-14:TP=-1.5:LRA=11,aresample=48000[a]";
  return {"ffmpeg", "-y", "-i", input, "-filter_complex", graph, "-map", "[v]", "-map", "[a]",
          "-c:v", "libx264", "-preset", "medium", "-crf", "23", "-b:v", "5M", "-c:a", "aac", "-b:a", "128k",
          "-movflags", "+faststart", output};
}

// The result object of a tools/call answer, or null on any failure.
rw::Json ResultOf(const std::string& answer) {
  rw::Json reply = rw::Json::parse(answer, nullptr, false);
  if (reply.is_discarded() || !reply.is_object() || !reply.contains("result")) return nullptr;
  const rw::Json& result = reply["result"];
  if (result.value("isError", false) || !result.contains("content") || result["content"].empty()) return nullptr;
  rw::Json made = rw::Json::parse(result["content"][0].value("text", ""), nullptr, false);
  return made.is_discarded() ? rw::Json(nullptr) : made;
}

void BM_RenderEditVsChainVsHand(benchmark::State& state) {
  bench::ScratchDir scratch;
  if (!scratch.ok()) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  const std::string& dir = scratch.path();
  const std::string out_dir = dir + "/out";
  std::filesystem::create_directories(out_dir);
  const std::string talk = TalkFile();
  if (talk.empty()) {
    state.SkipWithError("cannot make the talk");
    return;
  }
  // Encodes take longer than the server waits before it answers with a job.
  bench::Server server(bench::ServerEnv(dir, {"KINOROLL_BACKGROUND_AFTER=0"}));
  if (!server.ok() || server.Call(bench::kInitialize).empty()) {
    state.SkipWithError("cannot start the server");
    return;
  }
  int64_t id = 0;
  auto call = [&](const char* tool, const rw::Json& args) {
    rw::Json line = {{"jsonrpc", "2.0"},
                     {"id", ++id},
                     {"method", "tools/call"},
                     {"params", {{"name", tool}, {"arguments", args}}}};
    return ResultOf(server.Call(line.dump()));
  };

  // The pieces, found once outside the timing.
  rw::Json found = call("detect_silence", {{"input", talk}, {"min_duration", kMinSilence}});
  if (!found.is_object() || !found.contains("silences")) {
    state.SkipWithError("detect_silence failed");
    return;
  }
  auto seconds = [](const rw::Json& text) {
    std::string t = text.get<std::string>();
    double total = 0, part = 0;
    size_t at = 0;
    while (at <= t.size()) {
      size_t colon = t.find(':', at);
      part = std::stod(t.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
      total = total * 60 + part;
      if (colon == std::string::npos) break;
      at = colon + 1;
    }
    return total;
  };
  std::vector<Stretch> silences;
  for (const rw::Json& s : found["silences"]) silences.push_back({seconds(s["start"]), seconds(s["end"])});
  double duration = found.value("duration", 0.0);
  if (duration <= 0) duration = kTalkSeconds;
  const std::vector<Stretch> kept = Kept(silences, duration);
  double kept_seconds = 0;
  rw::Json clips = rw::Json::array();
  for (const Stretch& k : kept) {
    clips.push_back({{"input", talk}, {"start", k.start}, {"end", k.end}});
    kept_seconds += k.end - k.start;
  }

  std::vector<double> chains, renders, hands;
  std::string failure;
  auto fail = [&](const char* why) {
    failure = why;
    return false;
  };
  auto time_chain = [&] {
    auto t0 = Clock::now();
    rw::Json cut = call("remove_silence", {{"input", talk}, {"output", "nosilence.mp4"}});
    if (!cut.is_object()) return fail("remove_silence failed");
    rw::Json framed = call("crop_video", {{"input", cut["output"]}, {"aspect", "9:16"}, {"output", "cropped.mp4"}});
    if (!framed.is_object()) return fail("crop_video failed");
    rw::Json exported = call("export_video", {{"input", framed["output"]}, {"preset", "tiktok"}, {"output", "chain.mp4"}});
    if (!exported.is_object()) return fail("export_video failed");
    chains.push_back(Seconds(Clock::now() - t0));
    return true;
  };
  auto time_render = [&] {
    auto t0 = Clock::now();
    rw::Json made = call("render_edit", {{"clips", clips}, {"aspect", "9:16"}, {"preset", "tiktok"}, {"output", "render.mp4"}});
    if (!made.is_object()) return fail("render_edit failed");
    renders.push_back(Seconds(Clock::now() - t0));
    return true;
  };
  const std::vector<std::string> hand = HandCommand(talk, kept, out_dir + "/hand.mp4");
  auto time_hand = [&] {
    auto t0 = Clock::now();
    if (bench::RunQuiet(hand) != 0) return fail("the hand-written command failed");
    hands.push_back(Seconds(Clock::now() - t0));
    return true;
  };

  // Each round starts one further along: chain, render, hand; render, hand,
  // chain; hand, chain, render.
  const std::vector<std::function<bool()>> order = {time_chain, time_render, time_hand};
  size_t round = 0;
  for (auto _ : state) {
    bool ok = true;
    for (size_t i = 0; i < order.size() && ok; ++i) ok = order[(round + i) % order.size()]();
    ++round;
    if (!ok) {
      state.SkipWithError(failure.c_str());
      break;
    }
    state.SetIterationTime(renders.back());
  }
  double chain = bench::Median(chains), render = bench::Median(renders), by_hand = bench::Median(hands);
  state.counters["pieces"] = static_cast<double>(kept.size());
  state.counters["kept_s"] = kept_seconds;
  state.counters["chain_median_s"] = chain;
  state.counters["render_median_s"] = render;
  state.counters["hand_median_s"] = by_hand;
  state.counters["render_vs_hand"] = by_hand > 0 ? render / by_hand : 0;
  state.counters["chain_vs_render"] = render > 0 ? chain / render : 0;
  std::printf("\n%zu pieces, %.2f s kept of %.2f s; medians of %zu rounds\n", kept.size(), kept_seconds, duration,
              renders.size());
  std::printf("  %-34s %8.2f s\n", "remove_silence+crop_video+export", chain);
  std::printf("  %-34s %8.2f s\n", "render_edit", render);
  std::printf("  %-34s %8.2f s\n", "hand-written ffmpeg", by_hand);
  std::printf("  render_edit / hand-written  %6.3f (target <= 1.10)\n", by_hand > 0 ? render / by_hand : 0);
  std::printf("  chain / render_edit         %6.3f (target >= 2)\n\n", render > 0 ? chain / render : 0);
}

BENCHMARK(BM_RenderEditVsChainVsHand)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
