#pragma once
// What ffmpeg's ebur128 filter measures of a sound (EBU R128), as it prints
// it in its summary when the stream ends, and the loudnorm filter that
// levels a sound so measured. Pure functions.
#include <string>
#include <string_view>
#include <vector>

namespace rw {

struct Loudness {
  double integrated = 0;  // LUFS; -70 or less for silence
  double true_peak = 0;   // dBTP; -inf for silence
  double range = 0;       // LU
  double threshold = 0;   // LUFS, the gate of the integrated loudness
};

// Every summary in `err` (ffmpeg's standard error), in the order of the
// ebur128 filters in the graph ("[Parsed_ebur128_7 @ ...] Summary:" before
// "[Parsed_ebur128_12 @ ...]"). A filter that prints more than one summary
// (ffmpeg may set a graph up twice) counts with its last.
std::vector<Loudness> ParseLoudness(std::string_view err);

// How a sound measured as `measured` is brought to `target` LUFS: by one
// gain, and where that gain lifts peaks past 2 dB below full scale (room
// for the peaks between samples, so about -1.5 dBTP), a limiter on them.
// A limiter takes some loudness off with the peaks, the more the harder it
// works: such a levelling is found by trying Trials() on the sound and
// taking Reaching() the target among what they measured.
struct Levelling {
  double gain_db = 0;
  bool limited = false;
  std::string Filter() const;
  // This gain and more, each with the limiter.
  std::vector<Levelling> Trials() const;
};
Levelling LevellingFor(const Loudness& measured, double target);
// Among `trials` and the loudness each reached (`reached`, as many), the
// gain that reaches `target`: between the two trials around it, in
// proportion; the last trial's where none reaches it.
Levelling Reaching(const std::vector<Levelling>& trials, const std::vector<double>& reached, double target);

// The filter that measures a sound and prints what ParseLoudness reads;
// its figures of every 100 ms go to the verbose log, which is not shown.
inline constexpr char kLoudnessProbe[] = "ebur128=peak=true:framelog=verbose";
// The same with the sample peak for the true peak: 40% quicker (no
// oversampling), and at most a fraction of a dB below it.
inline constexpr char kQuickLoudnessProbe[] = "ebur128=peak=sample:framelog=verbose";

}  // namespace rw
