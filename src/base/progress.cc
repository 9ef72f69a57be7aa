#include "base/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace rw {

std::string FormatClock(double seconds) {
  long long whole = seconds > 0 ? static_cast<long long>(seconds) : 0;
  char buf[48];
  if (whole >= 3600) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld", whole / 60, whole % 60);
  }
  return buf;
}

namespace {

int Percent(const ProgressFigure& f) {
  if (!f.total || *f.total <= 0) return 0;
  return static_cast<int>(std::clamp(std::floor(100 * f.done / *f.total), 0.0, 100.0));
}

}  // namespace

std::string ProgressMessage(const ProgressFigure& f) {
  std::string text = "Encoding " + FormatClock(f.done);
  if (f.total) text += " of " + FormatClock(*f.total) + " (" + std::to_string(Percent(f)) + "%)";
  return text;
}

std::string ProgressText(const ProgressFigure& f) {
  if (!f.total) return FormatClock(f.done);
  return std::to_string(Percent(f)) + "% \u2014 " + FormatClock(f.done) + " of " + FormatClock(*f.total);
}

void ProgressMeter::ExpectTotal(double seconds) {
  std::lock_guard lock(mu_);
  if (std::isfinite(seconds) && seconds > 0) expected_ = seconds;
}

void ProgressMeter::ExpectInputTimes(double factor) {
  std::lock_guard lock(mu_);
  if (std::isfinite(factor) && factor > 0) input_factor_ = factor;
}

void ProgressMeter::ExpectRange(double start, double end) {
  std::lock_guard lock(mu_);
  if (std::isfinite(start) && std::isfinite(end) && end > start) range_ = {start, end};
}

void ProgressMeter::RunStarted() {
  std::lock_guard lock(mu_);
  current_run_ = 0;
}

void ProgressMeter::RunEnded() {
  std::lock_guard lock(mu_);
  finished_runs_ += current_run_;
  current_run_ = 0;
}

void ProgressMeter::RunInputDuration(double seconds) {
  std::lock_guard lock(mu_);
  if (!first_duration_ && std::isfinite(seconds) && seconds > 0) first_duration_ = seconds;
}

void ProgressMeter::RunReached(double seconds) {
  std::unique_lock lock(mu_);
  if (!std::isfinite(seconds) || seconds <= current_run_) return;
  current_run_ = seconds;
  Emit(lock);
}

void ProgressMeter::SetSink(Sink sink) {
  std::lock_guard lock(mu_);
  sink_ = std::move(sink);
}

void ProgressMeter::Emit(std::unique_lock<std::mutex>&) {
  if (!sink_) return;
  ProgressFigure figure;
  figure.total = expected_;
  if (!figure.total && range_) {
    double end = first_duration_ ? std::min(range_->second, *first_duration_) : range_->second;
    if (end > range_->first) figure.total = end - range_->first;
  }
  if (!figure.total && first_duration_) figure.total = *first_duration_ * input_factor_;
  figure.done = finished_runs_ + current_run_;
  if (figure.total) figure.done = std::min(figure.done, *figure.total);
  if (sent_any_ && figure.done <= last_sent_) return;
  auto now = std::chrono::steady_clock::now();
  if (sent_any_ && now - last_time_ < min_interval_) return;
  sent_any_ = true;
  last_sent_ = figure.done;
  last_time_ = now;
  // Under the lock: SetSink waits for a figure in flight, so nothing reaches
  // a sink after it was replaced.
  sink_(figure);
}

}  // namespace rw
