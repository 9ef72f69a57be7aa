#include "media/ffmpeg.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/fs.h"
#include "base/numbers.h"
#include "base/paths.h"
#include "base/strings.h"
#include "media/ffmpeg_status.h"
#include "media/output_name.h"
#include "process/subprocess.h"

namespace rw {

namespace {

// Collects nothing; keeps the decoder's message of the first syntax error.
class ParseErrorCatcher : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    message = ex.what();
    return false;
  }

  std::string message;
};

// Each line of `text` without its log context (WithoutLogContext).
std::string LinesWithoutLogContext(std::string_view text) {
  std::string lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (!lines.empty()) lines += '\n';
    lines += WithoutLogContext(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// A finished run with the figures of its standard error.
FfmpegRun Figured(ProcessResult r) {
  FfmpegRun run;
  run.out = std::move(r.out);
  run.err = std::move(r.err);
  FfmpegFigures figures = ReadFfmpegFigures(run.err);
  run.input_seconds = figures.input_seconds;
  run.written_seconds = figures.written_seconds;
  run.damage = std::move(figures.damage);
  return run;
}

std::string DecodeError(const std::string& text) {
  ParseErrorCatcher catcher;
  Json::sax_parse(text, &catcher, nlohmann::detail::input_format_t::json, true, false);
  return catcher.message.empty() ? "invalid JSON" : catcher.message;
}

}  // namespace

ProcessResult FfmpegRunner::RunFfmpeg(const Context& ctx, const std::vector<std::string>& args) const {
  ProcessRequest request{ffmpeg_path_, args};
  ProgressMeter* meter = ctx.meter();
  if (!meter) return RunProcess(ctx, request);
  FfmpegStatusReader status(*meter);
  request.on_stderr = [&status](std::string_view chunk) { status.Feed(chunk); };
  meter->RunStarted();
  ProcessResult r = RunProcess(ctx, request);
  meter->RunEnded();
  return r;
}

Expected<std::string> FfmpegRunner::Run(const Context& ctx, const std::vector<std::string>& args) const {
  ProcessResult r = RunFfmpeg(ctx, args);
  if (!r.ok()) return Fail("ffmpeg error: " + r.failure + "\nstderr: " + r.err);
  return std::move(r.out);
}

Expected<FfmpegRun> FfmpegRunner::Analyze(const Context& ctx, const std::vector<std::string>& args) const {
  ProcessResult r = RunFfmpeg(ctx, args);
  if (!r.ok()) return Fail("ffmpeg error: " + r.failure + "\nstderr: " + r.err);
  return Figured(std::move(r));
}

Expected<FfmpegRun> FfmpegRunner::RunOverwrite(const Context& ctx, std::vector<std::string> args,
                                               const RunCheck& accept) const {
  if (args.empty()) {
    auto run = Run(ctx, args);
    if (!run) return Fail(run.error());
    FfmpegRun done;
    done.out = std::move(*run);
    return done;
  }
  std::string output = args.back();
  // Two calls never write one file at the same time: a later one waits.
  auto claim = claims_->Acquire(output, ctx);
  if (!claim) return Fail("ffmpeg error: " + claim.error() + "\nstderr: ");
  // A device or a pipe is written as it is: there is nothing to replace.
  // So is a path whose directory does not exist: nothing can be there to
  // lose, and ffmpeg's own words say what is wrong with it.
  bool direct = (!PathMissing(output) && !IsRegularFile(output)) || !IsDirectory(DirName(output));
  std::string target = output;
  if (!direct) {
    auto temp = CreateTempBeside(output);
    if (!temp) return Fail("ffmpeg error: " + temp.error() + "\nstderr: ");
    target = std::move(*temp);
  }
  auto run = RunInto(ctx, std::move(args), target, output);
  if (run && accept) {
    if (auto refused = accept(*run)) run = Fail(*refused);
  }
  if (direct) return run;
  if (run) {
    if (auto moved = RenameOver(target, output); !moved) run = Fail("ffmpeg error: " + moved.error() + "\nstderr: ");
  }
  if (!run) RemoveAll(target);
  return run;
}

Expected<FfmpegRun> FfmpegRunner::RunInto(const Context& ctx, std::vector<std::string> args,
                                          const std::string& target, const std::string& output) const {
  args.back() = PositionalPath(target);
  args.insert(args.begin(), "-y");
  FileStamp before = StampOf(target);
  ProcessResult r = RunFfmpeg(ctx, args);
  // ffmpeg names the file it wrote; the user knows only the output.
  std::string err = ReplaceAll(std::move(r.err), PositionalPath(target), output);
  if (!r.ok()) return Fail("ffmpeg error: " + r.failure + "\nstderr: " + err);
  if (auto empty = EmptyOutput(ctx, target, output, before, err)) return Fail("ffmpeg error: " + *empty + "\nstderr: " + err);
  r.err = std::move(err);
  return Figured(std::move(r));
}

namespace {
constexpr std::string_view kNothingEncoded = "ffmpeg error: nothing was encoded into ";
constexpr std::string_view kNotWritten = "ffmpeg error: the output file was not written: ";

// True when ffmpeg's last account ("video:301kB audio:94kB subtitle:0kB
// other streams:0kB global headers:0kB muxing overhead: ...") counts data
// of some stream.
bool MuxedStreamData(std::string_view err) {
  size_t at = err.rfind("video:");
  if (at == std::string_view::npos) return false;
  std::string_view account = err.substr(at);
  account = account.substr(0, account.find_first_of("\r\n"));
  for (std::string_view key : {"video:", "audio:", "subtitle:", "other streams:"}) {
    size_t k = account.find(key);
    if (k == std::string_view::npos) continue;
    std::string_view rest = account.substr(k + key.size());
    size_t digits = rest.find_first_not_of("0123456789");
    if (digits > 0 && digits != std::string_view::npos && rest.substr(digits).starts_with("kB") &&
        rest.substr(0, digits).find_first_not_of('0') != std::string_view::npos)
      return true;
  }
  return false;
}
}  // namespace

bool FfmpegRunner::NothingEncoded(const std::string& error) {
  return error.starts_with(kNothingEncoded) || error.starts_with(kNotWritten);
}

std::optional<std::string> FfmpegRunner::EmptyOutput(const Context& ctx, const std::string& target,
                                                     const std::string& output, const FileStamp& before,
                                                     const std::string& err) const {
  if (err.find("Output file is empty, nothing was encoded") != std::string::npos)
    return std::string(kNothingEncoded.substr(std::string_view("ffmpeg error: ").size())) + output;
  FileStamp after = StampOf(target);
  if (!after.exists && target != output) return "the output file was not written: " + output;
  // No file (ffmpeg wrote to a protocol such as pipe:) or a device or a pipe
  // given as the output: not ours to inspect.
  if (!after.exists || !IsRegularFile(target)) return std::nullopt;
  if (after == before) return "the output file was not written: " + output;
  if (after.size == 0) return "the output file is empty: " + output;
  // ffmpeg's closing account of what it muxed: data of a stream went in.
  if (MuxedStreamData(err)) return std::nullopt;
  // "-pattern_type none": a name holding "%" is the file itself, not a numbered sequence.
  ProcessResult probe = RunProcess(ctx, {ffprobe_path_,
                                         {"-v", "error", "-pattern_type", "none", "-show_entries",
                                          "stream=codec_type", "-of", "csv=p=0", PositionalPath(target)}});
  if (!probe.ok()) {
    if (ctx.Cancelled()) return std::nullopt;
    return "the output cannot be read back (" + probe.failure + "): " + std::string(TrimSpace(probe.err));
  }
  if (TrimSpace(probe.out).empty()) return "the output holds no stream: " + output;
  return std::nullopt;
}

Expected<Json> FfmpegRunner::ProbeJSON(const Context& ctx, const std::string& input) const {
  ProcessResult r = RunProcess(ctx, {ffprobe_path_,
                                     {"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams",
                                      PositionalPath(input)}});
  if (!r.ok()) {
    // The quiet run says nothing of why; asked again, ffprobe names the
    // problem ("<file>: Invalid data found when processing input").
    std::string reason = r.err;
    if (TrimSpace(reason).empty() && !ctx.Cancelled()) {
      ProcessResult again = RunProcess(ctx, {ffprobe_path_,
                                             {"-v", "error", "-show_format", PositionalPath(input)},
                                             /*capture_stdout=*/false});
      reason = LinesWithoutLogContext(TrimSpace(again.err));
      if (!reason.empty() && reason.find(input) == std::string::npos) reason = input + ": " + reason;
    }
    return Fail("ffprobe error: " + r.failure + "\nstderr: " + reason);
  }
  // Every number is read as a double, whether or not it was written with a point.
  Json::parser_callback_t as_doubles = [](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::value && (parsed.is_number_integer() || parsed.is_number_unsigned()))
      parsed = parsed.get<double>();
    return true;
  };
  Json doc = Json::parse(r.out, as_doubles, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return Fail("failed to parse ffprobe output: " + DecodeError(r.out));
  if (!doc.is_object())
    return Fail("failed to parse ffprobe output: expected a JSON object, got " + std::string(doc.type_name()));
  return doc;
}

Expected<std::string> FfmpegRunner::FormatEntry(const Context& ctx, const std::string& input,
                                                const char* entry) const {
  ProcessResult r = RunProcess(ctx, {ffprobe_path_,
                                     {"-v", "error", "-show_entries", std::string("format=") + entry, "-of",
                                      "default=noprint_wrappers=1:nokey=1", PositionalPath(input)},
                                     /*capture_stdout=*/true,
                                     /*capture_stderr=*/false});
  if (!r.ok()) return Fail(r.failure);
  return std::string(TrimSpace(r.out));
}

Expected<double> FfmpegRunner::GetDuration(const Context& ctx, const std::string& input) const {
  auto text = FormatEntry(ctx, input, "duration");
  if (!text) return Fail(text.error());
  return ScanFloatPrefix(*text);
}

Expected<double> FfmpegRunner::GetStartTime(const Context& ctx, const std::string& input) const {
  auto text = FormatEntry(ctx, input, "start_time");
  if (!text) return Fail(text.error());
  return ScanFloatPrefix(*text).value_or(0.0);
}

Expected<KeyframeSpot> FfmpegRunner::KeyframeAtOrBefore(const Context& ctx, const std::string& input, double seconds,
                                                        double origin) const {
  // ffprobe seeks to the keyframe at or before the interval's start and
  // lists packets from there; half a second past the point is enough to
  // see a keyframe that follows closely. Only packets are read, nothing is decoded.
  constexpr double kLookAhead = 0.5;
  double at = origin + seconds;
  ProcessResult r = RunProcess(ctx, {ffprobe_path_,
                                     {"-v", "error", "-select_streams", "V:0", "-read_intervals",
                                      Format("%.6f%%%.6f", at, at + kLookAhead), "-show_entries",
                                      "packet=pts_time,dts_time,flags:stream=has_b_frames,avg_frame_rate,r_frame_rate",
                                      "-of", "json", PositionalPath(input)},
                                     /*capture_stdout=*/true,
                                     /*capture_stderr=*/false});
  if (!r.ok()) return Fail(r.failure);
  Json doc = Json::parse(r.out, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return Fail("failed to parse ffprobe output: " + DecodeError(r.out));
  auto number = [](const Json& object, const char* key) -> std::optional<double> {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    auto value = ScanFloatPrefix(it->get<std::string>());
    if (!value) return std::nullopt;
    return *value;
  };
  auto rate = [](const Json& stream, const char* key) -> double {
    auto it = stream.find(key);
    if (it == stream.end() || !it->is_string()) return 0;
    std::string text = *it;
    size_t slash = text.find('/');
    double num = ScanFloatPrefix(text.substr(0, slash)).value_or(0);
    double den = slash == std::string::npos ? 1 : ScanFloatPrefix(text.substr(slash + 1)).value_or(0);
    return num > 0 && den > 0 ? num / den : 0;
  };

  double frame = 0, delay = 0;
  if (doc.contains("streams") && doc["streams"].is_array() && !doc["streams"].empty()) {
    const Json& stream = doc["streams"][0];
    double fps = rate(stream, "avg_frame_rate");
    if (fps == 0) fps = rate(stream, "r_frame_rate");
    if (fps > 0) frame = 1 / fps;
    if (stream.contains("has_b_frames") && stream["has_b_frames"].is_number()) delay = stream["has_b_frames"].get<double>();
  }

  // Packets come in decode order. A keyframe less than a frame after the
  // point counts as at the point: containers shift the picture by a few
  // milliseconds against the sound (Matroska from MP4 by the audio delay).
  constexpr double kTick = 1e-6;  // ffprobe prints microseconds
  double latest = at + std::max(frame * 0.999, kTick);
  std::optional<KeyframeSpot> spot;
  std::optional<double> key_dts, following_dts;
  const Json* packets = doc.contains("packets") ? &doc["packets"] : nullptr;
  for (size_t i = 0; packets && packets->is_array() && i < packets->size(); ++i) {
    const Json& packet = (*packets)[i];
    auto pts = number(packet, "pts_time");
    std::string flags = packet.value("flags", "");
    if (!pts || flags.find('K') == std::string::npos) continue;
    if (*pts <= latest) {
      if (spot && *pts < spot->time + origin) continue;
      spot = KeyframeSpot{*pts - origin, std::nullopt, 0};
      key_dts = number(packet, "dts_time");
      following_dts = i + 1 < packets->size() ? number((*packets)[i + 1], "dts_time") : std::nullopt;
    } else if (spot && (!spot->next || *pts - origin < *spot->next)) {
      spot->next = *pts - origin;
    }
  }
  if (!spot) return Fail(Format("no video keyframe at or before %.3f s", seconds));

  if (key_dts) {
    double step = following_dts && *following_dts > *key_dts ? *following_dts - *key_dts : frame;
    spot->stop = *key_dts - origin - step / 2;
  } else {
    // ffmpeg counts the decode time of such packets on from the first
    // presentation time less the reorder delay, one frame per packet.
    spot->stop = spot->time - (delay + 0.5) * frame;
  }
  return *spot;
}

Expected<double> FfmpegRunner::FrameAtOrAfter(const Context& ctx, const std::string& input, double seconds,
                                              double origin) const {
  // As above: ffprobe starts at the keyframe at or before the point and
  // lists packets (in decode order) to a second past it.
  constexpr double kLookAhead = 1.0;
  constexpr double kTick = 1e-6;  // ffprobe prints microseconds
  double at = origin + seconds;
  ProcessResult r = RunProcess(ctx, {ffprobe_path_,
                                     {"-v", "error", "-select_streams", "V:0", "-read_intervals",
                                      Format("%.6f%%%.6f", at, at + kLookAhead), "-show_entries", "packet=pts_time",
                                      "-of", "json", PositionalPath(input)},
                                     /*capture_stdout=*/true,
                                     /*capture_stderr=*/false});
  if (!r.ok()) return Fail(r.failure);
  Json doc = Json::parse(r.out, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return Fail("failed to parse ffprobe output: " + DecodeError(r.out));
  std::optional<double> first;
  auto packets = doc.find("packets");
  if (packets != doc.end() && packets->is_array()) {
    for (const Json& packet : *packets) {
      auto pts = packet.find("pts_time");
      if (pts == packet.end() || !pts->is_string()) continue;
      auto value = ScanFloatPrefix(pts->get<std::string>());
      if (value && *value >= at - kTick && (!first || *value < *first)) first = *value;
    }
  }
  if (!first) return Fail(Format("no video frame within %.0f s after %.3f s", kLookAhead, seconds));
  return *first - origin;
}

Expected<std::vector<double>> FfmpegRunner::KeyframesRead(const Context& ctx, const std::string& input, int stream,
                                                          std::vector<ReadWindow> windows, double origin) const {
  std::vector<double> keyframes;
  if (windows.empty()) return keyframes;
  // In time order ffprobe never goes back.
  std::sort(windows.begin(), windows.end(),
            [](const ReadWindow& a, const ReadWindow& b) { return a.from < b.from; });
  std::string intervals;
  for (const ReadWindow& window : windows)
    intervals += (intervals.empty() ? "" : ",") +
                 (window.to ? Format("%.6f%%%.6f", origin + window.from, origin + *window.to)
                            : Format("%.6f%%+#1", origin + window.from));
  ProcessResult r = RunProcess(ctx, {ffprobe_path_,
                                     {"-v", "error", "-select_streams", "v:" + std::to_string(stream),
                                      "-read_intervals", intervals, "-show_entries", "packet=pts_time,flags", "-of",
                                      "json", PositionalPath(input)},
                                     /*capture_stdout=*/true,
                                     /*capture_stderr=*/false});
  if (!r.ok()) return Fail(r.failure);
  Json doc = Json::parse(r.out, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return Fail("failed to parse ffprobe output: " + DecodeError(r.out));
  auto packets = doc.find("packets");
  if (packets != doc.end() && packets->is_array()) {
    for (const Json& packet : *packets) {
      auto pts = packet.find("pts_time");
      auto flags = packet.find("flags");
      if (pts == packet.end() || !pts->is_string() || flags == packet.end() || !flags->is_string() ||
          flags->get<std::string>().find('K') == std::string::npos)
        continue;
      if (auto value = ScanFloatPrefix(pts->get<std::string>())) keyframes.push_back(*value - origin);
    }
  }
  std::sort(keyframes.begin(), keyframes.end());
  keyframes.erase(std::unique(keyframes.begin(), keyframes.end()), keyframes.end());
  return keyframes;
}

Expected<void> FfmpegRunner::ExtractAudio(const Context& ctx, const std::string& input,
                                          const std::string& output) const {
  auto run = RunOverwrite(ctx, {"-i", input, "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", output});
  if (!run) return Fail(run.error());
  return {};
}

Expected<void> CheckBinary(const std::string& name, const std::string& path) {
  if (LookPath(path)) return {};
  return Fail(name + " not found at '" + path + "'. Please install it");
}

}  // namespace rw
