#pragma once
// The one ffmpeg run of render_edit: which inputs it opens, and the filter
// graph that cuts the clips out of them, frames them, joins them, draws the
// captions and mixes the sound. Pure functions: no file system, no program
// run.
//
// Each input is one source opened at a time with -ss and -t, and serves the
// clips of that source that play in the order they lie in it and near one
// another (a jump-cut edit of one recording opens it once); every other
// clip opens the source again where it starts, so nothing is decoded far
// ahead and no picture waits in memory for a later clip.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "media/timeline.h"
#include "tools/edit_plan.h"

namespace rw {

inline constexpr int kRenderSampleRate = 48000;

struct RenderInput {
  size_t source = 0;          // into EditPlan::sources
  double start = 0, end = 0;  // the part of the source its clips take, seconds (read from a frame or two before)
  std::vector<size_t> clips;  // the clips it serves, in the order they play
};

// The inputs for `plan`'s clips (every clip in exactly one).
std::vector<RenderInput> GroupInputs(const EditPlan& plan);

// A music bed under the edit: looped (copies crossfaded) when shorter than
// it, cut when longer, faded in and out, at `gain_db`, and ducked under the
// voice.
struct MusicBed {
  std::string path;
  double duration = 0;  // seconds
  double gain_db = 0;
  double fade = 1;      // seconds in and out; 0: none
  bool duck = true;
};

// How many copies of `music` a bed under `seconds` needs, and the crossfade
// between them.
struct MusicLoop {
  int copies = 1;
  double crossfade = 0;
};
MusicLoop LoopFor(double music_seconds, double seconds);

struct RenderOptions {
  int crossfade_frames = 0;  // 0: cuts, each with 20 ms fades of the sound
  // The sound is stereo even where every voice is mono (music will lie
  // under it): every measurement of it must count its channels as the
  // encode does.
  bool stereo = false;
  bool picture = true;       // false: the sound alone, for its measurement
  std::string levelling;     // a filter that levels the voice, or ""
  std::optional<MusicBed> music;
  std::string captions;      // an .ass script's path, or ""
  // Where the sound alone is measured, this filter ends the voice and the
  // music before the mix (kLoudnessProbe), and the graph has two outputs.
  std::string probe;
  // Where the sound alone is measured without music: levellings to try,
  // each measured on its own copy of the voice (outputs "[t0]", "[t1]"...).
  std::vector<std::string> trials;
};

struct RenderGraph {
  std::vector<std::string> inputs;  // ffmpeg's input arguments, in order
  std::string graph;                // for -filter_complex_script
  std::vector<std::string> outputs; // the labels to map: "[v]" and "[a]", or "[a]" and "[m]" for a measurement
  int64_t frames = 0;               // of the whole edit
  std::vector<int64_t> at;          // each clip's first frame in the edit
};

// `timeline` is PlanTimeline(plan, ...): its clips' lengths are the frames
// each clip plays.
RenderGraph BuildRenderGraph(const EditPlan& plan, const Timeline& timeline, const RenderOptions& options);

// Each clip's first frame in the edit when `crossfade_frames` of every join
// overlap.
std::vector<int64_t> ClipStarts(const Timeline& timeline, int crossfade_frames);

}  // namespace rw
