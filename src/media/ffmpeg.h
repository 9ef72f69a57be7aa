#pragma once
// The only way tools run ffmpeg and ffprobe. Errors carry the programs' own
// diagnostics ("ffmpeg error: exit status 1\nstderr: ...").
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/expected.h"
#include "base/fs.h"
#include "base/path_claims.h"
#include "json/json.h"
#include "process/subprocess.h"

namespace rw {

// Where a stream copy of the first video stream can start near a time. A
// cover picture (a stream marked attached_pic) is no video stream here.
// Seconds counted from the file's start time, as ffmpeg's -ss and -to count.
struct KeyframeSpot {
  double time = 0;             // presentation time of the keyframe
  std::optional<double> next;  // the following keyframe, when it lies close by
  // The -to that ends a copy just before this keyframe. ffmpeg stops a copy
  // at the first packet whose decode time reaches -to, and with B-frames a
  // keyframe is decoded ahead of its presentation time, so this lies half a
  // frame before the keyframe's decode time (as the container gives it, or
  // as ffmpeg works it out from the frame rate and the reorder delay).
  double stop = 0;
};

// What a finished ffmpeg run told of itself on its standard error.
struct FfmpegRun {
  std::string out;  // standard output
  std::string err;  // standard error
  // The first input's length as ffmpeg announced it ("Duration: "), and how
  // far the output got (the "time=" of its last status line); nothing where
  // ffmpeg printed none.
  std::optional<double> input_seconds;
  std::optional<double> written_seconds;
  // ffmpeg's first line about damage in an input (data cut short, invalid
  // data, frames that failed to decode), or "".
  std::string damage;
};

class FfmpegRunner {
 public:
  FfmpegRunner(std::string ffmpeg_path, std::string ffprobe_path)
      : ffmpeg_path_(std::move(ffmpeg_path)), ffprobe_path_(std::move(ffprobe_path)) {}

  // Runs ffmpeg with `args` as given; returns its standard output. Failure:
  // "ffmpeg error: <cause>\nstderr: <whole standard error>".
  Expected<std::string> Run(const Context& ctx, const std::vector<std::string>& args) const;
  // Runs ffmpeg with `args` as given for what it prints, not for a file
  // (detection filters, "-f null -"): both outputs and the figures of its
  // standard error. Progress goes to the call's meter like every run.
  // Failure as Run's.
  Expected<FfmpegRun> Analyze(const Context& ctx, const std::vector<std::string>& args) const;
  // Run with "-y" first. The last argument is the output path. ffmpeg writes
  // a new, hidden file beside it (".<name>.<random>.<ext>": the same
  // extension, so the same format), which replaces the output only once the
  // run has succeeded and left a usable file; until then whatever was at the
  // output stays as it was, and a run that fails, is cancelled or is stopped
  // removes its file. While another call of the server writes that path,
  // this one waits. A run that leaves no usable output fails like an ffmpeg
  // error: nothing encoded, nothing written, an empty file, or one in which
  // ffprobe finds no stream. An output that exists and is no regular file
  // (a device, a pipe) is written directly. A path beginning with "-" is
  // handed on as "./-...", so it is never read as an option.
  //
  // `accept`, when given, looks at a run that succeeded before its output
  // replaces anything, and returns why the output must not be kept (the
  // run then fails with exactly that text) or nothing.
  using RunCheck = std::function<std::optional<std::string>(const FfmpegRun&)>;
  Expected<FfmpegRun> RunOverwrite(const Context& ctx, std::vector<std::string> args,
                                   const RunCheck& accept = {}) const;
  // True for RunOverwrite's failure when ffmpeg ran but encoded or wrote
  // nothing (a seek past the end, say).
  static bool NothingEncoded(const std::string& error);
  // ffprobe -v quiet -print_format json -show_format -show_streams <input>.
  // Failure: "ffprobe error: <cause>\nstderr: <stderr>" (when the quiet run
  // printed nothing, what "-v error" prints, naming the file) or
  // "failed to parse ffprobe output: <decoder message>".
  Expected<Json> ProbeJSON(const Context& ctx, const std::string& input) const;
  // The format duration in seconds. Failure: the bare start/exit error, or
  // the number scan's error when the output holds no number (N/A).
  Expected<double> GetDuration(const Context& ctx, const std::string& input) const;
  // The format start time in seconds (0 when ffprobe reports none).
  Expected<double> GetStartTime(const Context& ctx, const std::string& input) const;
  // The last keyframe of the first video stream at or before `seconds`
  // (counted from `origin`, the file's start time), read from the packets
  // around that point only. Fails when the input has no video stream or no
  // keyframe there.
  Expected<KeyframeSpot> KeyframeAtOrBefore(const Context& ctx, const std::string& input, double seconds,
                                            double origin) const;
  // The presentation time of the first frame of the first video stream at
  // or after `seconds` (counted from `origin`, as above), read from the
  // packets of the second after that point. Fails when the input has no
  // video stream or no frame there (past its end).
  Expected<double> FrameAtOrAfter(const Context& ctx, const std::string& input, double seconds,
                                  double origin) const;
  // The presentation times, in order, of the keyframes of video stream
  // v:`stream` among the packets ffprobe reads for `windows` (seconds
  // counted from `origin` as above), all in one run: for each, from the
  // keyframe at or before its start, where the seek lands, to its end, or
  // only that first packet where it has none. Nothing is decoded.
  struct ReadWindow {
    double from = 0;
    std::optional<double> to;
  };
  Expected<std::vector<double>> KeyframesRead(const Context& ctx, const std::string& input, int stream,
                                              std::vector<ReadWindow> windows, double origin) const;
  // 16 kHz mono 16-bit PCM of the input's audio into `output`.
  Expected<void> ExtractAudio(const Context& ctx, const std::string& input, const std::string& output) const;

  const std::string& ffmpeg_path() const { return ffmpeg_path_; }
  const std::string& ffprobe_path() const { return ffprobe_path_; }

 private:
  // One ffmpeg run; what it reports of its progress goes to the call's meter.
  ProcessResult RunFfmpeg(const Context& ctx, const std::vector<std::string>& args) const;
  // The trimmed text ffprobe prints for one entry of the format section.
  Expected<std::string> FormatEntry(const Context& ctx, const std::string& input, const char* entry) const;
  // Why the output of a successful run is unusable, or nothing.
  std::optional<std::string> EmptyOutput(const Context& ctx, const std::string& target, const std::string& output,
                                         const FileStamp& before, const std::string& err) const;
  // The run of RunOverwrite into `target`, which stands for `output`.
  Expected<FfmpegRun> RunInto(const Context& ctx, std::vector<std::string> args, const std::string& target,
                              const std::string& output) const;

  std::string ffmpeg_path_;
  std::string ffprobe_path_;
  std::shared_ptr<PathClaims> claims_ = std::make_shared<PathClaims>();
};

// Nothing when `path` resolves to an executable program (a bare name on PATH,
// a name with a directory part directly); otherwise
// "<name> not found at '<path>'. Please install it".
Expected<void> CheckBinary(const std::string& name, const std::string& path);

}  // namespace rw
