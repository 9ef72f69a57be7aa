#include "media/ffmpeg.h"

#include <string_view>
#include <utility>

#include "base/fs.h"
#include "base/numbers.h"
#include "base/paths.h"
#include "base/strings.h"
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

std::string DecodeError(const std::string& text) {
  ParseErrorCatcher catcher;
  Json::sax_parse(text, &catcher, nlohmann::detail::input_format_t::json, true, false);
  return catcher.message.empty() ? "invalid JSON" : catcher.message;
}

}  // namespace

Expected<std::string> FfmpegRunner::Run(const Context& ctx, const std::vector<std::string>& args) const {
  ProcessResult r = RunProcess(ctx, {ffmpeg_path_, args});
  if (!r.ok()) return Fail("ffmpeg error: " + r.failure + "\nstderr: " + r.err);
  return std::move(r.out);
}

Expected<std::string> FfmpegRunner::RunOverwrite(const Context& ctx, std::vector<std::string> args) const {
  if (args.empty()) return Run(ctx, args);
  std::string output = args.back();
  args.back() = PositionalPath(output);
  args.insert(args.begin(), "-y");
  FileStamp before = StampOf(output);
  ProcessResult r = RunProcess(ctx, {ffmpeg_path_, args});
  if (!r.ok()) return Fail("ffmpeg error: " + r.failure + "\nstderr: " + r.err);
  if (auto empty = EmptyOutput(ctx, output, before, r.err)) {
    // Only what this run wrote is removed; an older file it never touched stays.
    if (StampOf(output) != before) RemoveAll(output);
    return Fail("ffmpeg error: " + *empty + "\nstderr: " + r.err);
  }
  return std::move(r.out);
}

namespace {
constexpr std::string_view kNothingEncoded = "ffmpeg error: nothing was encoded into ";
}  // namespace

bool FfmpegRunner::NothingEncoded(const std::string& error) { return error.starts_with(kNothingEncoded); }

std::optional<std::string> FfmpegRunner::EmptyOutput(const Context& ctx, const std::string& output,
                                                     const FileStamp& before, const std::string& err) const {
  if (err.find("Output file is empty, nothing was encoded") != std::string::npos)
    return std::string(kNothingEncoded.substr(std::string_view("ffmpeg error: ").size())) + output;
  FileStamp after = StampOf(output);
  // No file (ffmpeg wrote to a protocol such as pipe:) or a device or a pipe
  // given as the output: not ours to inspect.
  if (!after.exists || !IsRegularFile(output)) return std::nullopt;
  if (after == before) return "the output file was not written: " + output;
  if (after.size == 0) return "the output file is empty: " + output;
  // "-pattern_type none": a name holding "%" is the file itself, not a numbered sequence.
  ProcessResult probe = RunProcess(ctx, {ffprobe_path_,
                                         {"-v", "error", "-pattern_type", "none", "-show_entries",
                                          "stream=codec_type", "-of", "csv=p=0", PositionalPath(output)}});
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
  if (!r.ok()) return Fail("ffprobe error: " + r.failure + "\nstderr: " + r.err);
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

Expected<double> FfmpegRunner::GetDuration(const Context& ctx, const std::string& input) const {
  ProcessResult r = RunProcess(ctx, {ffprobe_path_,
                                     {"-v", "error", "-show_entries", "format=duration", "-of",
                                      "default=noprint_wrappers=1:nokey=1", PositionalPath(input)},
                                     /*capture_stdout=*/true,
                                     /*capture_stderr=*/false});
  if (!r.ok()) return Fail(r.failure);
  return ScanFloatPrefix(TrimSpace(r.out));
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
