/*
 * Turns the summaries that ffmpeg's ebur128 filter prints into figures, and a figure into the
 * volume filter that brings the sound to a target. ParseLoudness reads the log, and LevellingFor
 * settles the gain and whether a limiter is needed. For a limited levelling, the loudness measured
 * under each of Trials() goes to Reaching in the same order, since the two lists are matched by
 * index.
 */
#include "media/loudness.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>

#include "base/strings.h"

namespace rw {

namespace {

// The number after the first `label` in `block` ("I:", "Peak:"), which
// ebur128 prints as "%5.1f" ("-inf" for a peak of silence).
std::optional<double> Figure(std::string_view block, std::string_view label) {
  size_t at = block.find(label);
  if (at == std::string_view::npos) return std::nullopt;
  // Copied because strtod needs a terminated string, which a view does not promise.
  std::string rest(block.substr(at + label.size(), 24));
  const char* text = rest.c_str();
  while (*text == ' ') ++text;
  // Taken before strtod, as the finiteness test below would turn the peak of a silent sound into a
  // missing figure.
  if (std::string_view(text).substr(0, 4) == "-inf") return -INFINITY;
  char* stop = nullptr;
  double value = std::strtod(text, &stop);
  if (stop == text || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace

std::vector<Loudness> ParseLoudness(std::string_view err) {
  constexpr std::string_view kTag = "[Parsed_ebur128_";
  std::map<long, Loudness> found;
  size_t at = 0;
  while ((at = err.find(kTag, at)) != std::string_view::npos) {
    at += kTag.size();
    long index = std::strtol(std::string(err.substr(at, 12)).c_str(), nullptr, 10);
    size_t summary = err.find("Summary:", at);
    size_t next = err.find(kTag, at);
    // A tag with no summary before the next tag is passed over; `at` already stands behind it, so
    // the search moves on.
    if (summary == std::string_view::npos || (next != std::string_view::npos && summary > next)) continue;
    // The summary's own lines: up to the next tagged line or the end.
    std::string_view block = err.substr(summary, next == std::string_view::npos ? std::string_view::npos : next - summary);
    // "Threshold:" stands in both sections of a summary; the cut makes the search find the
    // integrated loudness's own.
    size_t range_at = block.find("Loudness range:");
    std::string_view integrated = block.substr(0, range_at);
    std::string_view range = range_at == std::string_view::npos ? std::string_view() : block.substr(range_at);
    auto i = Figure(integrated, "I:"), threshold = Figure(integrated, "Threshold:"), lra = Figure(range, "LRA:"),
         peak = Figure(block, "Peak:");
    if (!i || !peak) continue;
    found[index] = Loudness{*i, *peak, lra.value_or(0), threshold.value_or(-70)};
  }
  std::vector<Loudness> figures;
  for (const auto& [index, figure] : found) figures.push_back(figure);
  return figures;
}

namespace {
constexpr double kCeiling = -2.0;       // dBFS
constexpr double kMostMadeUp = 8.0;     // dB more than the plain gain, at most
}  // namespace

Levelling LevellingFor(const Loudness& measured, double target) {
  Levelling levelling;
  levelling.gain_db = target - measured.integrated;
  // At -23 LUFS with a peak of -5, a target of -16 gives a gain of 7 and a peak of 2, so the
  // limiter is on.
  levelling.limited = measured.true_peak + levelling.gain_db > kCeiling;
  return levelling;
}

std::vector<Levelling> Levelling::Trials() const {
  std::vector<Levelling> trials;
  for (double more = 0; more <= kMostMadeUp; more += 2) trials.push_back({gain_db + more, true});
  return trials;
}

Levelling Reaching(const std::vector<Levelling>& trials, const std::vector<double>& reached, double target) {
  if (trials.empty()) return {};
  for (size_t i = 0; i < trials.size() && i < reached.size(); ++i) {
    if (!std::isfinite(reached[i]) || reached[i] < target) continue;
    if (i == 0 || !std::isfinite(reached[i - 1])) return trials[i];
    // The trial before is finite and below the target here, so the divisor is above zero. Gains of
    // 7 and 9 that reached -17 and -15 give, for -16, a share of 0.5 and a gain of 8.
    double share = (target - reached[i - 1]) / (reached[i] - reached[i - 1]);
    return {trials[i - 1].gain_db + share * (trials[i].gain_db - trials[i - 1].gain_db), true};
  }
  return trials.back();
}

std::string Levelling::Filter() const {
  std::string filter = Format("volume=%.2fdB", gain_db);
  // alimiter takes its limit as a linear factor: -2 dB becomes 0.7943.
  if (limited)
    filter += Format(",alimiter=limit=%.4f:level=false:latency=true", std::pow(10.0, kCeiling / 20));
  return filter;
}

}  // namespace rw
