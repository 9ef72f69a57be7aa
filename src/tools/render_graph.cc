#include "tools/render_graph.h"

#include <algorithm>
#include <cmath>

#include "base/strings.h"
#include "media/filter_escape.h"

namespace rw {

namespace {

// A clip this close after the last one read from an input is read from the
// same input: decoding the gap costs less than opening the source again.
constexpr double kNearbySeconds = 30;
// Read past the last clip's end, so that its last frame is never lost to a
// rounded duration.
constexpr double kReadSlack = 0.5;
// More inputs than this decode on one thread each: every open decoder holds
// its own frames until the run ends.
constexpr size_t kThreadedInputs = 16;
// 20 ms at kRenderSampleRate: the fade on each side of a cut.
constexpr int64_t kCutFadeSamples = kRenderSampleRate / 50;
constexpr char kStereo[] = "aformat=sample_fmts=fltp:channel_layouts=stereo";

int64_t Samples(int64_t frames, FrameRate rate) {
  return static_cast<int64_t>(std::llround(FramesToSeconds(frames, rate) * kRenderSampleRate));
}

// Half of one frame at `rate`, in seconds.
double HalfFrame(FrameRate rate) { return FramesToSeconds(1, rate) / 2; }

// The filters that bring a clip's picture (as shown, square pixels) to the
// edit's frame: cut to the clip's rectangle, then scaled to fill the frame,
// or fitted inside it with bars where the rectangle has another shape.
std::string Framing(const EditPlan& plan, const PlanClip& clip) {
  const PlanSource& source = plan.sources[clip.source];
  std::string chain;
  if (clip.crop != FrameRect{0, 0, source.shown.width, source.shown.height})
    chain += Format("crop=%d:%d:%d:%d,", clip.crop.width, clip.crop.height, clip.crop.x, clip.crop.y);
  double shape = static_cast<double>(clip.crop.width) / clip.crop.height;
  double frame = static_cast<double>(plan.frame.width) / plan.frame.height;
  int w = plan.frame.width, h = plan.frame.height;
  if (std::abs(shape - frame) <= frame * 0.01) {
    chain += Format("scale=%d:%d", w, h);
  } else {
    chain += Format("scale=%d:%d:force_original_aspect_ratio=decrease:force_divisible_by=2,pad=%d:%d:(ow-iw)/2:(oh-ih)/2",
                    w, h, w, h);
  }
  return chain;
}

}  // namespace

std::vector<RenderInput> GroupInputs(const EditPlan& plan) {
  std::vector<RenderInput> inputs;
  for (size_t k = 0; k < plan.clips.size(); ++k) {
    const PlanClip& clip = plan.clips[k];
    RenderInput* best = nullptr;
    for (RenderInput& input : inputs) {
      if (input.source != clip.source || input.end > clip.start + 1e-6) continue;
      if (clip.start - input.end > kNearbySeconds) continue;
      if (!best || input.end > best->end) best = &input;
    }
    if (!best) {
      inputs.push_back(RenderInput{clip.source, clip.start, clip.end, {}});
      best = &inputs.back();
    }
    best->clips.push_back(k);
    best->end = std::max(best->end, clip.end);
  }
  return inputs;
}

MusicLoop LoopFor(double music_seconds, double seconds) {
  if (music_seconds <= 0 || music_seconds >= seconds) return {};
  MusicLoop loop;
  loop.crossfade = std::min(1.0, music_seconds / 4);
  loop.copies = 1 + static_cast<int>(std::ceil((seconds - music_seconds) / (music_seconds - loop.crossfade)));
  return loop;
}

std::vector<int64_t> ClipStarts(const Timeline& timeline, int crossfade_frames) {
  std::vector<int64_t> at;
  int64_t next = 0;
  for (const TimelineClip& clip : timeline.clips) {
    at.push_back(next);
    next += clip.length - crossfade_frames;
  }
  return at;
}

namespace {

RenderGraph BuildGraph(const EditPlan& plan, const Timeline& timeline, const RenderOptions& options) {
  RenderGraph out;
  const size_t count = plan.clips.size();
  const int overlap = options.crossfade_frames;
  out.at = ClipStarts(timeline, overlap);
  out.frames = out.at.empty() ? 0 : out.at.back() + timeline.clips.back().length;
  const FrameRate rate = plan.rate;
  const int64_t total_samples = Samples(out.frames, rate);

  // A voice recorded in mono stays mono (levelling half the samples); any
  // source of more channels, or music, makes the edit stereo.
  bool stereo = options.stereo || options.music.has_value();
  for (const PlanSource& source : plan.sources) stereo |= source.has_audio && source.audio_channels != 1;
  const char* layout = stereo ? "stereo" : "mono";
  const std::string as_edit = Format("aformat=sample_fmts=fltp:channel_layouts=%s", layout);

  std::vector<RenderInput> inputs = GroupInputs(plan);
  std::string& g = out.graph;
  auto chain = [&g](const std::string& text) { g += text + ";\n"; };
  for (size_t i = 0; i < inputs.size(); ++i) {
    const RenderInput& input = inputs[i];
    const PlanSource& source = plan.sources[input.source];
    // A clip plays its frames on the edit's grid (as the project files
    // place them), each showing the source frame nearest to its time; the
    // grid may start up to half a frame before the clip's start, and the
    // nearest source frame half a source frame before that.
    const double read_from = std::max(0.0, input.start - 2 * (HalfFrame(rate) + HalfFrame(source.rate)));
    if (inputs.size() > kThreadedInputs) out.inputs.insert(out.inputs.end(), {"-threads", "1"});
    out.inputs.insert(out.inputs.end(), {"-ss", Format("%.6f", read_from), "-t",
                                         Format("%.6f", input.end - read_from + kReadSlack), "-i", source.path});
    // Where clip k begins and ends on the edit's grid, in the input's time.
    auto begin = [&](size_t k) { return FramesToSeconds(timeline.clips[k].in, rate) - read_from; };
    auto finish = [&](size_t k) { return begin(k) + FramesToSeconds(timeline.clips[k].length, rate); };
    const size_t n = input.clips.size();
    auto branch = [&](char kind, size_t j) {
      return n == 1 ? Format("[%zu:%s:0]", i, kind == 'v' ? "V" : "a") : Format("[%c%zu_%zu]", kind, i, j);
    };
    if (options.picture) {
      // ffmpeg turns a rotated picture upright before the graph; the scale
      // makes its pixels square, so that the crop counts shown pixels.
      std::string head = Format("[%zu:V:0]scale=%d:%d,setsar=1", i, source.shown.width, source.shown.height);
      if (n > 1) {
        head += Format(",split=%zu", n);
        for (size_t j = 0; j < n; ++j) head += Format("[v%zu_%zu]", i, j);
        chain(head);
      }
      for (size_t j = 0; j < n; ++j) {
        size_t k = input.clips[j];
        const PlanClip& clip = plan.clips[k];
        std::string from = n == 1 ? head + "," : branch('v', j);
        // Kept: from the source frame nearest to the clip's first grid
        // time. The shift makes fps, which gives each edit frame the last
        // source frame less than half an edit frame past its time, give it
        // the one nearest to it; in microseconds, as a stream counted in
        // whole frames cannot hold it.
        const double half = HalfFrame(source.rate);
        chain(Format("%strim=start=%.6f:end=%.6f,settb=AVTB,setpts=PTS-(%.6f)/TB,%s,setsar=1,fps=%s:start_time=0,"
                     "format=yuv420p,tpad=stop_mode=clone:stop=-1,trim=end_frame=%lld[c%zu]",
                     from.c_str(), std::max(0.0, begin(k) - half), finish(k) + half,
                     begin(k) + half - HalfFrame(rate), Framing(plan, clip).c_str(), RateText(rate).c_str(),
                     static_cast<long long>(timeline.clips[k].length), k));
      }
    }
    if (source.has_audio && n > 1) {
      std::string head = Format("[%zu:a:0]asplit=%zu", i, n);
      for (size_t j = 0; j < n; ++j) head += Format("[a%zu_%zu]", i, j);
      chain(head);
    }
    for (size_t j = 0; j < n; ++j) {
      size_t k = input.clips[j];
      int64_t samples = Samples(timeline.clips[k].length, rate);
      std::string sound;
      if (source.has_audio) {
        // The sound of the same grid times as the picture.
        sound = Format("%satrim=start=%.6f:end=%.6f,asetpts=PTS-STARTPTS,aresample=%d,%s,apad=whole_len=%lld,"
                       "atrim=end_sample=%lld",
                       branch('a', j).c_str(), begin(k), finish(k), kRenderSampleRate, as_edit.c_str(),
                       static_cast<long long>(samples), static_cast<long long>(samples));
      } else {
        sound = Format("anullsrc=r=%d:cl=%s,atrim=end_sample=%lld", kRenderSampleRate, layout,
                       static_cast<long long>(samples));
      }
      // A cut between two sounds clicks; a fade this short is not heard.
      int64_t fade = std::min(kCutFadeSamples, samples / 2);
      if (overlap == 0 && source.has_audio && fade > 0) {
        if (k > 0) sound += Format(",afade=t=in:ns=%lld", static_cast<long long>(fade));
        if (k + 1 < count)
          sound += Format(",afade=t=out:start_sample=%lld:ns=%lld", static_cast<long long>(samples - fade),
                          static_cast<long long>(fade));
      }
      chain(sound + Format("[s%zu]", k));
    }
  }

  // The clips joined in order: cut to cut, or each fading into the next.
  if (count == 1) {
    if (options.picture) chain("[c0]null[vj]");
    chain("[s0]anull[aj]");
  } else if (overlap == 0) {
    std::string join;
    for (size_t k = 0; k < count; ++k) join += options.picture ? Format("[c%zu][s%zu]", k, k) : Format("[s%zu]", k);
    chain(join + Format("concat=n=%zu:v=%d:a=1", count, options.picture ? 1 : 0) +
          (options.picture ? "[vj][aj]" : "[aj]"));
  } else {
    double seconds = FramesToSeconds(overlap, rate);
    int64_t samples = Samples(overlap, rate);
    std::string picture = "[c0]", sound = "[s0]";
    for (size_t k = 1; k < count; ++k) {
      std::string last = k + 1 == count ? "j" : Format("x%zu", k);
      if (options.picture) {
        chain(Format("%s[c%zu]xfade=transition=fade:duration=%.6f:offset=%.6f[v%s]", picture.c_str(), k, seconds,
                     FramesToSeconds(out.at[k], rate), last.c_str()));
        picture = "[v" + last + "]";
      }
      chain(Format("%s[s%zu]acrossfade=ns=%lld:c1=tri:c2=tri[a%s]", sound.c_str(), k, static_cast<long long>(samples),
                   last.c_str()));
      sound = "[a" + last + "]";
    }
  }

  if (options.picture) {
    chain(options.captions.empty() ? "[vj]null[v]"
                                   : "[vj]subtitles='" + EscapeSubtitlesPath(options.captions) + "'[v]");
    out.outputs.push_back("[v]");
  }

  // The sound: the voice levelled, then the music under it.
  const bool measure = !options.probe.empty();
  std::string voice = "[aj]" + (options.levelling.empty() ? std::string("anull") : options.levelling);
  if (measure && !options.trials.empty()) {
    std::string split = Format("[aj]asplit=%zu", options.trials.size());
    for (size_t t = 0; t < options.trials.size(); ++t) split += Format("[b%zu]", t);
    chain(split);
    out.outputs.clear();
    for (size_t t = 0; t < options.trials.size(); ++t) {
      chain(Format("[b%zu]%s,%s[t%zu]", t, options.trials[t].c_str(), options.probe.c_str(), t));
      out.outputs.push_back(Format("[t%zu]", t));
    }
    return out;
  }
  if (!options.music) {
    chain(voice + (measure ? "," + options.probe : "") + "[a]");
    out.outputs.push_back("[a]");
    return out;
  }
  const MusicBed& music = *options.music;
  MusicLoop loop = LoopFor(music.duration, FramesToSeconds(out.frames, rate));
  size_t first = inputs.size();
  std::string bed;
  for (int c = 0; c < loop.copies; ++c) {
    out.inputs.insert(out.inputs.end(), {"-i", music.path});
    chain(Format("[%zu:a:0]aresample=%d,%s[m%d]", first + c, kRenderSampleRate, kStereo, c));
    if (c == 0) {
      bed = "[m0]";
    } else {
      chain(Format("%s[m%d]acrossfade=d=%.6f:c1=qsin:c2=qsin[l%d]", bed.c_str(), c, loop.crossfade, c));
      bed = Format("[l%d]", c);
    }
  }
  std::string cut = Format("%sapad=whole_len=%lld,atrim=end_sample=%lld,asetpts=PTS-STARTPTS", bed.c_str(),
                           static_cast<long long>(total_samples), static_cast<long long>(total_samples));
  if (measure) {
    chain(voice + "," + options.probe + "[a]");
    chain(cut + "," + options.probe + "[m]");
    out.outputs = {"[a]", "[m]"};
    return out;
  }
  cut += Format(",volume=%.2fdB", music.gain_db);
  double seconds = FramesToSeconds(out.frames, rate);
  double fade = std::min(music.fade, seconds / 2);
  if (fade > 0) cut += Format(",afade=t=in:d=%.6f,afade=t=out:st=%.6f:d=%.6f", fade, seconds - fade, fade);
  if (music.duck) {
    chain(voice + ",asplit=2[voice][key]");
    chain(cut + "[bed]");
    // The music dips under speech: the voice is the key, 40 dB below full
    // scale the threshold, so that speech cuts the bed by some 20 dB and
    // the pauses leave it as it was.
    chain("[bed][key]sidechaincompress=threshold=0.01:ratio=20:attack=20:release=400[ducked]");
  } else {
    chain(voice + "[voice]");
    chain(cut + "[ducked]");
  }
  g += "[voice][ducked]amix=inputs=2:duration=first:dropout_transition=0:normalize=0[a]";
  out.outputs.push_back("[a]");
  return out;
}

}  // namespace

RenderGraph BuildRenderGraph(const EditPlan& plan, const Timeline& timeline, const RenderOptions& options) {
  RenderGraph out = BuildGraph(plan, timeline, options);
  // The last chain ends the graph: no separator after it.
  while (!out.graph.empty() && (out.graph.back() == '\n' || out.graph.back() == ';')) out.graph.pop_back();
  return out;
}

}  // namespace rw
