/*
 * Supplies the parts of a jump cut that its callers put together into one ffmpeg run. A probe
 * first tells length, frame rate and picture offset; the caller then starts a filter graph with
 * the split pieces, trims each one and joins them under the labels [v] and [a]. The last step
 * turns that finished graph into an argument list. No state is kept here: a scratch directory, if
 * one is needed, belongs to the caller and must live until ffmpeg has run.
 */
#include "tools/jump_cuts.h"

#include <algorithm>
#include <cmath>

#include "base/fs.h"
#include "base/numbers.h"
#include "base/strings.h"

namespace rw {

namespace {

// ffprobe writes times as JSON strings ("12.5") and other values as numbers, so both are read. A
// missing or unreadable value gives 0.
double NumberField(const Json& object, const char* key) {
  const Json* v = GetArg(object, key);
  if (v && v->is_number()) return v->get<double>();
  if (v && v->is_string()) return ParseFloat(v->get<std::string>()).value_or(0);
  return 0;
}

// "30000/1001" -> 29.97; 0 for "0/0" or anything unreadable.
double Rate(const std::string& text) {
  // Without a slash the whole text is the numerator and the denominator is 1, so "25" gives 25.
  size_t slash = text.find('/');
  double num = ParseFloat(text.substr(0, slash)).value_or(0);
  double den = slash == std::string::npos ? 1 : ParseFloat(text.substr(slash + 1)).value_or(0);
  return num > 0 && den > 0 ? num / den : 0;
}

// Above this size the filter graph goes to ffmpeg in a file.
constexpr size_t kInlineGraphLimit = 4096;

}  // namespace

double Millis(double seconds) { return std::round(seconds * 1000) / 1000; }

tl::expected<SoundInput, ToolResult> ProbeSound(const ToolCall& call, ToolEnv& env, const std::string& input,
                                                const char* tool) {
  auto probe = env.ffmpeg.ProbeJSON(call.ctx, input);
  if (!probe) return tl::unexpected(ErrorResult("FFMPEG_ENCODE_ERROR", probe.error(), tool));
  SoundInput info;
  bool audio = false;
  double origin = 0;
  if (const Json* format = GetArg(*probe, "format"); format && format->is_object()) {
    info.duration = NumberField(*format, "duration");
    origin = NumberField(*format, "start_time");
  }
  if (const Json* streams = GetArg(*probe, "streams"); streams && streams->is_array()) {
    for (const Json& stream : *streams) {
      std::string type = GetStringArg(stream, "codec_type");
      if (type == "audio") audio = true;
      // Must stay below the audio test, since it skips every stream that is not a picture.
      if (type != "video" || info.video) continue;
      if (IsCover(stream)) continue;
      info.video = true;
      info.fps = Rate(GetStringArg(stream, "avg_frame_rate"));
      if (info.fps == 0) info.fps = Rate(GetStringArg(stream, "r_frame_rate"));
      // Counted from the container's own start: a stream at 1.5 in a file that starts at 1.4 gives
      // 0.1. A picture that starts earlier gives 0.
      info.video_origin = std::max(NumberField(stream, "start_time") - origin, 0.0);
    }
  }
  if (!audio) return tl::unexpected(ErrorResult("INVALID_INPUT", input + " has no audio stream", tool));
  return info;
}

// For an input of 10 seconds, 0 to 4 gives end=4.000000, 7 to 10 gives start=7.000000, and 0 to 10
// gives start=0, so that the filter still has an option.
std::string TrimOptions(double start, double end, double duration) {
  std::string options;
  if (start > 0) options += Format("start=%.6f", start);
  if (end < duration) options += Format("%send=%.6f", options.empty() ? "" : ":", end);
  return options.empty() ? "start=0" : options;
}

// A filter output can feed only one other filter, hence a copy for each piece. The text ends in a
// semicolon, ready for the caller's chains.
std::string SplitIntoPieces(size_t n, bool video) {
  std::string graph;
  if (video) {
    graph += Format("[0:v:0]%s,split=%zu", kPlayablePicture, n);
    for (size_t i = 0; i < n; ++i) graph += Format("[v%zu]", i);
    graph += ";";
  }
  graph += Format("[0:a:0]asplit=%zu", n);
  for (size_t i = 0; i < n; ++i) graph += Format("[a%zu]", i);
  graph += ";";
  return graph;
}

Expected<std::vector<std::string>> JumpCutArgs(const Config& config, const std::string& input,
                                               const std::string& graph, bool video, const std::string& output,
                                               std::optional<ScratchDir>& scratch) {
  Encoders encoders = EncodersFor(output);
  std::vector<std::string> args = {"-i", input};
  // A graph of 4096 bytes still goes inline; one of 4097 goes to the file.
  if (graph.size() > kInlineGraphLimit) {
    if (!scratch) {
      auto dir = ScratchDir::Create(config.TempDir);
      if (!dir) return Fail(dir.error());
      scratch.emplace(std::move(*dir));
    }
    std::string script = scratch->File("graph.txt");
    if (auto written = WriteFile(script, graph, 0600); !written) return Fail(written.error());
    args.insert(args.end(), {"-filter_complex_script", script});
  } else {
    args.insert(args.end(), {"-filter_complex", graph});
  }
  if (video) {
    args.insert(args.end(), {"-map", "[v]"});
    args.insert(args.end(), encoders.video.begin(), encoders.video.end());
  }
  args.insert(args.end(), {"-map", "[a]"});
  args.insert(args.end(), encoders.audio.begin(), encoders.audio.end());
  if (encoders.sample_rate) args.insert(args.end(), {"-ar", std::to_string(encoders.sample_rate)});
  args.insert(args.end(), encoders.container.begin(), encoders.container.end());
  args.insert(args.end(), {"-map_chapters", "-1"});
  // The output comes last, because ffmpeg applies options to the file named after them.
  args.push_back(output);
  return args;
}

}  // namespace rw
