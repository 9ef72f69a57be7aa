#include "media/loudness.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "base/strings.h"

namespace rw {

namespace {

// The number after `"key" : "` in `block`; loudnorm prints every figure as
// a string ("-23.01", "-inf").
std::optional<double> Figure(std::string_view block, std::string_view key) {
  std::string quoted = "\"" + std::string(key) + "\"";
  size_t at = block.find(quoted);
  if (at == std::string_view::npos) return std::nullopt;
  at = block.find('"', at + quoted.size());
  if (at == std::string_view::npos) return std::nullopt;
  size_t end = block.find('"', at + 1);
  if (end == std::string_view::npos) return std::nullopt;
  std::string text(block.substr(at + 1, end - at - 1));
  if (text == "-inf") return -INFINITY;
  if (text == "inf") return INFINITY;
  char* stop = nullptr;
  double value = std::strtod(text.c_str(), &stop);
  if (stop == text.c_str()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<Loudness> ParseLoudnorm(std::string_view err) {
  constexpr std::string_view kTag = "[Parsed_loudnorm_";
  std::vector<std::pair<long, Loudness>> found;
  size_t at = 0;
  while ((at = err.find(kTag, at)) != std::string_view::npos) {
    at += kTag.size();
    long index = std::strtol(std::string(err.substr(at, 12)).c_str(), nullptr, 10);
    size_t open = err.find('{', at), close = open == std::string_view::npos ? open : err.find('}', open);
    size_t next = err.find(kTag, at);
    if (close == std::string_view::npos || (next != std::string_view::npos && open > next)) continue;
    std::string_view block = err.substr(open, close - open);
    auto i = Figure(block, "input_i"), tp = Figure(block, "input_tp"), lra = Figure(block, "input_lra"),
         thresh = Figure(block, "input_thresh"), offset = Figure(block, "target_offset");
    if (!i || !tp) continue;
    found.push_back({index, Loudness{*i, *tp, lra.value_or(0), thresh.value_or(-70), offset.value_or(0)}});
    at = close;
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Loudness> figures;
  for (auto& [index, figure] : found) figures.push_back(figure);
  return figures;
}

std::string LevellingFilter(const Loudness& measured, double target, int sample_rate) {
  // loudnorm refuses figures outside its ranges; a measured sound is inside
  // them but for silence, which the caller leaves unlevelled.
  auto clamp = [](double value, double low, double high) { return std::min(high, std::max(low, value)); };
  return Format(
      "loudnorm=I=%.1f:TP=-1.5:LRA=11:measured_I=%.2f:measured_TP=%.2f:measured_LRA=%.2f:measured_thresh=%.2f:"
      "offset=%.2f:linear=true,aresample=%d",
      target, clamp(measured.integrated, -99, 0), clamp(measured.true_peak, -99, 99), clamp(measured.range, 0, 99),
      clamp(measured.threshold, -99, 0), clamp(measured.offset, -99, 99), sample_rate);
}

}  // namespace rw
