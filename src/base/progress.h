#pragma once
// How far one call has got, in seconds of media, across all the program runs
// it makes. The runners feed it what the programs report; whoever watches the
// call (a client that asked for progress, or the job registry) gets a figure
// at most every kMinInterval, never the same or a smaller one twice.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace rw {

struct ProgressFigure {
  double done = 0;              // seconds processed so far
  std::optional<double> total;  // seconds expected, when known
};

// "1:23 of 10:00 (14%)"-style pieces: m:ss below an hour, h:mm:ss above.
std::string FormatClock(double seconds);
// "Encoding 1:23 of 10:00 (14%)", or "Encoding 1:23" without a total.
std::string ProgressMessage(const ProgressFigure& figure);
// "14% — 1:23 of 10:00", or "1:23" without a total (a job's progress text).
std::string ProgressText(const ProgressFigure& figure);

class ProgressMeter {
 public:
  using Sink = std::function<void(const ProgressFigure&)>;
  // About two figures a second at most: ffmpeg reports twice a second.
  static constexpr std::chrono::milliseconds kMinInterval{450};

  explicit ProgressMeter(std::chrono::milliseconds min_interval = kMinInterval) : min_interval_(min_interval) {}

  // The seconds the whole call is expected to process. Without it, the
  // duration the first run reports for its input counts as the total.
  void ExpectTotal(double seconds);
  // The runs of the call process `factor` times the duration of the first
  // run's input in all: 2 for an extraction and a transcription of what it
  // extracted, 1/speed for a speed change.
  void ExpectInputTimes(double factor);
  // The call processes the first run's input from `start` to `end` seconds,
  // an end past the input's announced duration counting as that duration.
  void ExpectRange(double start, double end);

  // A program run starts or ends; the figures of a run add to those of the
  // runs before it.
  void RunStarted();
  void RunEnded();
  // The duration of the current run's input, as the program announced it.
  void RunInputDuration(double seconds);
  // Seconds the current run has processed.
  void RunReached(double seconds);

  // Who receives the figures from now on; an empty sink receives nothing.
  // Returns once no figure is being handed to the sink it replaces.
  void SetSink(Sink sink);

 private:
  void Emit(std::unique_lock<std::mutex>& lock);

  const std::chrono::milliseconds min_interval_;
  std::mutex mu_;
  Sink sink_;
  std::optional<double> expected_;       // declared by the call
  std::optional<double> first_duration_; // announced by the first run
  double input_factor_ = 1;
  std::optional<std::pair<double, double>> range_;
  double finished_runs_ = 0;             // seconds of the runs that ended
  double current_run_ = 0;               // seconds of the run under way
  double last_sent_ = 0;
  bool sent_any_ = false;
  std::chrono::steady_clock::time_point last_time_{};
};

}  // namespace rw
