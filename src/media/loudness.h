#pragma once
// What ffmpeg's loudnorm filter measures of a sound (EBU R128), as it
// prints it with print_format=json when the stream ends. Pure functions.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rw {

struct Loudness {
  double integrated = 0;  // LUFS; -inf for silence
  double true_peak = 0;   // dBTP
  double range = 0;       // LU
  double threshold = 0;   // LUFS, the gate
  double offset = 0;      // the gain loudnorm's second pass adds after its own
};

// Every measurement in `err` (ffmpeg's standard error), in the order of
// the loudnorm filters in the graph ("[Parsed_loudnorm_7 @ ...]" before
// "[Parsed_loudnorm_12 @ ...]"), the input's figures of each.
std::vector<Loudness> ParseLoudnorm(std::string_view err);

// The loudnorm filter of a second pass that brings a sound measured as
// `measured` to `target` LUFS by one gain where its peaks allow (linear),
// resampled back to `sample_rate` (loudnorm works at 192 kHz).
std::string LevellingFilter(const Loudness& measured, double target, int sample_rate);

// The filter that measures a sound and prints what ParseLoudnorm reads.
inline constexpr char kLoudnessProbe[] = "loudnorm=print_format=json";

}  // namespace rw
