// render_edit: an edit plan rendered in one ffmpeg run: the clips cut from
// their sources, framed for the target, joined, captioned from their
// transcripts, the sound levelled and a music bed ducked under the voice,
// encoded once with a platform preset. Before it, one run that reads only
// the sound measures its loudness (and the music's) for the levelling;
// after it, one more that reads only the sound measures what the output
// holds.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/numbers.h"
#include "base/paths.h"
#include "base/scratch_dir.h"
#include "base/strings.h"
#include "base/timestamps.h"
#include "media/caption_script.h"
#include "media/loudness.h"
#include "media/output_name.h"
#include "media/transcript.h"
#include "tools/captions.h"
#include "tools/common.h"
#include "tools/edit_plan.h"
#include "tools/export.h"
#include "tools/render_graph.h"
#include "tools/tools.h"

namespace rw {

namespace {

constexpr char kTool[] = "render_edit";
constexpr double kDefaultCrossfade = 0.5;
// Copies of a short music file looped under a long edit, at most.
constexpr int kMaxMusicCopies = 200;

ToolResult Invalid(const std::string& message) { return ErrorResult("INVALID_INPUT", message, kTool); }

// A number member of `object` within [low, high]; nothing when it is absent.
tl::expected<std::optional<double>, ToolResult> NumberIn(const Json& object, const char* key, double low, double high,
                                                         const std::string& place, const char* unit) {
  const Json* value = GetArg(object, key);
  // Absent and null both succeed with an empty optional, so the caller can tell "not given" from a
  // bad value, which comes back as an error.
  if (!value || value->is_null()) return std::nullopt;
  // Anything but a number becomes NAN, so the one test below turns away wrong types, infinities
  // and values out of range alike. Both ends of the range are accepted.
  double number = value->is_number() ? value->get<double>() : NAN;
  if (!std::isfinite(number) || number < low || number > high)
    return tl::unexpected(Invalid(Format("%s%s must be a number of %s from %g to %g", place.c_str(), key, unit, low, high)));
  return number;
}

// What the `audio` argument asks for, with its defaults. ReadSound fills it; RenderEdit takes from
// it whether to measure, how to level and how to lay the music.
struct SoundChoice {
  std::optional<double> loudness;  // target LUFS; nothing: not levelled
  std::string music;               // a path, or ""
  double music_volume = -18;
  bool duck = true;
  double music_fade = 1;
};

// Starts from the defaults and replaces only the members given, so an `audio` of {} means the same
// as none at all. `social` comes from the chosen encoding, which must therefore be settled before
// this is called.
tl::expected<SoundChoice, ToolResult> ReadSound(const Json& args, bool social) {
  SoundChoice sound;
  sound.loudness = social ? -14.0 : -16.0;
  const Json* audio = GetArg(args, "audio");
  if (!audio || audio->is_null()) return sound;
  if (!audio->is_object())
    return tl::unexpected(Invalid("audio must be an object: {loudness, music, music_volume, duck, music_fade}"));
  // "off" has to be caught before NumberIn, which would refuse it as not a number. It empties the
  // target, and an empty target later skips the levelling.
  if (const Json* loudness = GetArg(*audio, "loudness"); loudness && loudness->is_string() &&
                                                         loudness->get<std::string>() == "off") {
    sound.loudness.reset();
  } else {
    auto target = NumberIn(*audio, "loudness", -70, -5, "audio.", "LUFS");
    if (!target) {
      return tl::unexpected(Invalid("audio.loudness must be a target in LUFS from -70 to -5 (e.g. -14), or \"off\""));
    }
    // The outer optional-or-error was checked above; this tests the inner one. A missing loudness
    // leaves the default of -14 or -16 in place instead of clearing it.
    if (*target) sound.loudness = **target;
  }
  if (const Json* music = GetArg(*audio, "music"); music && !music->is_null()) {
    if (!music->is_string() || music->get<std::string>().empty())
      return tl::unexpected(Invalid("audio.music must be the path of a sound or video file"));
    sound.music = music->get<std::string>();
    // Looked up here so that a mistyped path fails before the sound is measured or anything is
    // encoded.
    if (auto missing = CheckInputExists(sound.music, kTool)) return tl::unexpected(*missing);
  }
  auto volume = NumberIn(*audio, "music_volume", -60, 0, "audio.", "dB below the voice");
  if (!volume) return tl::unexpected(volume.error());
  sound.music_volume = volume->value_or(-18);
  if (const Json* duck = GetArg(*audio, "duck"); duck && !duck->is_null()) {
    if (!duck->is_boolean()) return tl::unexpected(Invalid("audio.duck must be true or false"));
    sound.duck = duck->get<bool>();
  }
  auto fade = NumberIn(*audio, "music_fade", 0, 30, "audio.", "seconds");
  if (!fade) return tl::unexpected(fade.error());
  sound.music_fade = fade->value_or(1);
  return sound;
}

// The kept words as a transcript of the edit: one segment per clip's run of
// words, so that a caption line never spans a cut.
Transcript EditTranscript(const PlanWords& words, double duration) {
  // A new segment opens whenever a word's clip differs from that of the word before it. Words of
  // clips 0, 0, 1, 1 give two segments; a clip without words gives none. The times are taken as
  // they come, so they must already count from the start of the edit.
  Transcript transcript;
  transcript.language = words.language;
  transcript.source = "speech";
  transcript.duration = duration;
  for (size_t i = 0; i < words.words.size(); ++i) {
    const PlanWords::Word& word = words.words[i];
    if (i == 0 || words.words[i - 1].clip != word.clip) transcript.segments.push_back({word.start, word.end, "", {}});
    TranscriptSegment& segment = transcript.segments.back();
    TranscriptWord each;
    each.start = word.start;
    // A word whose end lies before its start is given no length rather than a negative one.
    each.end = std::max(word.end, word.start);
    each.text = word.text;
    segment.words.push_back(std::move(each));
    // The end only grows, so a word that ends sooner than an earlier one does not shorten its
    // segment.
    segment.end = std::max(segment.end, word.end);
  }
  // The texts are put together last, once each segment has its full list of words.
  for (TranscriptSegment& segment : transcript.segments) segment.text = WordsText(segment.words);
  return transcript;
}

// Clips that repeat or go back in their source: allowed, and said.
std::optional<std::string> ReorderNote(const EditPlan& plan) {
  // Each clip is held against the earlier ones of the same source, and the first it overlaps or
  // precedes counts it once. After a clip of 10 to 20 s, one that starts at 5 s is noted, and one
  // that starts at exactly 20 s is not. The text describes only the first such pair; the rest are
  // a number.
  size_t count = 0;
  std::string first;
  for (size_t k = 1; k < plan.clips.size(); ++k) {
    for (size_t j = 0; j < k; ++j) {
      const PlanClip& a = plan.clips[j];
      const PlanClip& b = plan.clips[k];
      if (a.source != b.source || b.start >= a.end) continue;
      if (count++ == 0)
        first = Format("clips[%zu] plays %s of %s again or earlier than clips[%zu] ends", k,
                       FormatTimestamp(b.start).c_str(), BaseName(plan.sources[b.source].path).c_str(), j);
      break;
    }
  }
  if (count == 0) return std::nullopt;
  return first + (count > 1 ? Format(" (and %zu more clips)", count - 1) : "") +
         ": the edit repeats or goes back in time, as the clips ask";
}

// Works from cheap checks to costly runs: the arguments, the plan and the output paths are settled
// first, then the captions are written and the music probed, then the sound is measured, and only
// then is the video encoded. Each early return before the encode leaves the output path untouched
// by this function. Things that do not stop the render gather in `warnings` and are joined into
// one at the end.
HandlerResult RenderEdit(const ToolCall& call, ToolEnv& env) {
  std::string preset = GetStringArg(call.args, "preset");
  std::optional<PresetEncoding> encoding;
  if (!preset.empty()) {
    // The edit's length is not known yet, so 0 is passed; this call serves to check the name and
    // to learn the preset's short side and whether it is social.
    encoding = PlatformPreset(preset, 0);
    if (!encoding) return Invalid(std::string("preset must be one of ") + kPlatformPresetNames);
  }
  std::string transition = GetStringArg(call.args, "transition");
  if (!transition.empty() && transition != "cut" && transition != "crossfade")
    return Invalid("transition must be cut or crossfade");
  auto crossfade = NumberIn(call.args, "transition_duration", 0.04, 5, "", "seconds");
  if (!crossfade) return crossfade.error();

  std::optional<CaptionChoice> captions;
  if (const Json* given = GetArg(call.args, "captions"); given && !given->is_null()) {
    if (!given->is_object())
      return Invalid("captions must be an object: {style, words, font, size, color, highlight_color, position, "
                     "uppercase}, each optional ({} for the defaults)");
    auto choice = ReadCaptionChoice(*given, kTool, "captions.");
    if (!choice) return choice.error();
    captions = std::move(*choice);
  }

  // The preset and the frame depend on each other, so the order matters: a preset that was given
  // sets the default short side here, and when none was given the frame that comes out picks the
  // preset just below.
  auto plan = ReadEditPlan(call, env, kTool, encoding ? encoding->short_side : 1080);
  if (!plan) return plan.error();
  // Only a frame taller than it is wide counts as vertical: 1080x1920 gives tiktok, while a square
  // 1080x1080 gives youtube.
  if (preset.empty()) preset = plan->frame.height > plan->frame.width ? "tiktok" : "youtube";
  if (!encoding) encoding = PlatformPreset(preset, 0);

  auto sound = ReadSound(call.args, encoding->social);
  if (!sound) return sound.error();

  auto transcripts = ReadClipTranscripts(call, kTool);
  if (!transcripts) return transcripts.error();

  // Every file the render reads is gathered, transcripts and music included, so that the checks
  // below can keep the output from landing on one of them.
  std::vector<std::string> inputs;
  for (const PlanSource& source : plan->sources) inputs.push_back(source.path);
  for (const std::string& transcript : *transcripts)
    if (!transcript.empty()) inputs.push_back(transcript);
  if (!sound->music.empty()) inputs.push_back(AbsolutePath(sound->music));

  std::string output = GetStringArg(call.args, "output");
  const std::string& first = plan->sources[plan->clips[0].source].path;
  // Without an output the name comes from the source of the first clip in the edit: a first clip
  // from talk.mov gives talk_edit.mp4 in the output folder.
  output = output.empty() ? JoinPath(env.config.OutputDir, BaseName(WithoutExtension(first)) + "_edit.mp4")
                          : OutputPath(env.config, output);
  std::string ext = AsciiLower(Extension(output));
  if (ext != ".mp4" && ext != ".mov" && ext != ".m4v" && ext != ".mkv")
    return Invalid("output must be an .mp4, .mov, .m4v or .mkv file: " + output);
  if (auto clash = CheckOutputNotInput(output, inputs, kTool)) return *clash;
  // With captions two more files are written beside the video: out/talk_edit.mp4 brings
  // out/talk_edit.ass and out/talk_edit.words.json. They are held against the inputs too, since a
  // clip's own transcript could bear the second name and would be overwritten.
  std::string script_path = WithoutExtension(output) + ".ass", words_path = WithoutExtension(output) + ".words.json";
  if (captions) {
    for (const std::string& beside : {script_path, words_path})
      if (auto clash = CheckOutputNotInput(beside, inputs, kTool)) return *clash;
  }

  std::string name = BaseName(WithoutExtension(output));
  Timeline timeline = PlanTimeline(*plan, name);
  // Stays 0 for plain cuts, and the rest of the function reads it that way: above 0 means
  // crossfade.
  int overlap = 0;
  if (transition == "crossfade") {
    // The fade is counted in whole frames, one at least, so that it falls on the same grid as the
    // clips. The default of 0.5 s is 15 frames at 30 frames a second.
    overlap = static_cast<int>(std::max<int64_t>(1, SecondsToFrames(crossfade->value_or(kDefaultCrossfade), plan->rate)));
    // A clip must be longer than the fade, not just as long: with 15 frames of overlap a clip of
    // 15 is refused and one of 16 passes. A lone clip has nothing to fade into and is not checked.
    for (size_t k = 0; k < timeline.clips.size() && timeline.clips.size() > 1; ++k)
      if (timeline.clips[k].length <= overlap)
        return ErrorResult("INVALID_TIMESTAMP",
                           Format("clips[%zu] lasts %.3f s: a crossfade of %.3f s needs clips longer than it", k,
                                  FramesToSeconds(timeline.clips[k].length, plan->rate), FramesToSeconds(overlap, plan->rate)),
                           kTool);
  }
  std::vector<int64_t> starts = ClipStarts(timeline, overlap);
  // `placed` carries the starts with the overlap taken into account and serves to time the caption
  // words. `timeline` stays as planned, because the graph builder is handed the overlap separately
  // in crossfade_frames.
  Timeline placed = timeline;
  for (size_t k = 0; k < placed.clips.size(); ++k) placed.clips[k].at = starts[k];
  // The last clip's start already accounts for the overlaps, so adding its length gives the whole
  // edit: a last clip at frame 75 that lasts 60 makes 135 frames, or 4.5 s at 30 frames a second.
  const int64_t frames = starts.back() + timeline.clips.back().length;
  const double seconds = FramesToSeconds(frames, plan->rate);
  // Asked for again now that the length is known, in place of the encoding made for 0 seconds. It
  // must come before the encoder arguments are put together.
  if (preset == "discord") encoding = PlatformPreset(preset, seconds);

  std::vector<std::string> warnings;
  if (auto note = ReorderNote(*plan)) warnings.push_back(*note);

  // Holds the caption script and the filter graph that ffmpeg reads, so it has to stay in scope
  // until the encode is over.
  auto scratch = ScratchDir::Create(env.config.TempDir);
  if (!scratch) return ErrorResult("FFMPEG_ENCODE_ERROR", scratch.error(), kTool);

  // The captions, from the words said in the kept ranges.
  PlanWords words;
  // Declared outside the block because the script and the transcript are saved beside the output
  // only after the encode.
  CaptionScript script;
  Transcript said;
  RenderOptions options;
  options.crossfade_frames = overlap;
  if (captions) {
    // Reads the words against `placed`, so that their times follow the clips as they lie in the
    // output, crossfades included.
    words = ReadPlanWords(*plan, placed, env.config.OutputDir, *transcripts);
    // Captions with no transcript at all are an error, since there would be nothing to burn; when
    // only some clips lack one, the render goes on with a warning.
    if (words.transcripts.empty())
      return ErrorResult("FILE_NOT_FOUND",
                         "No transcript of " + first + " (beside it or in the output folder): run transcribe on each "
                         "input first, or give each clip a transcript (a .words.json file)",
                         kTool);
    if (words.ignored > 0)
      warnings.push_back(Format("%zu words of a transcript lie beyond its input's end and were left out: the "
                                "transcript may belong to another file",
                                words.ignored));
    size_t bare = std::count(words.clip_has_transcript.begin(), words.clip_has_transcript.end(), false);
    if (bare > 0)
      warnings.push_back(bare == 1 ? std::string("1 clip has no transcript and carries no captions")
                                   : Format("%zu clips have no transcript and carry no captions", bare));
    said = EditTranscript(words, seconds);
    script = RenderCaptionScript(LinesFromTranscript(said, captions->words_per_line), captions->options,
                                 plan->frame.width, plan->frame.height);
    // The encode reads this scratch copy; the one beside the output is written once the render has
    // succeeded.
    options.captions = scratch->File("captions.ass");
    if (auto saved = WriteFinished(options.captions, script.text); !saved)
      return ErrorResult("FFMPEG_ENCODE_ERROR", "cannot write the captions: " + saved.error(), kTool);
  }

  std::optional<MusicBed> music;
  if (!sound->music.empty()) {
    std::string path = AbsolutePath(sound->music);
    auto probe = env.ffmpeg.ProbeJSON(call.ctx, path);
    if (!probe) return ErrorResult("FFMPEG_ENCODE_ERROR", probe.error(), kTool);
    bool heard = false;
    if (const Json* streams = GetArg(*probe, "streams"); streams && streams->is_array())
      for (const Json& stream : *streams) heard |= GetStringArg(stream, "codec_type") == "audio";
    double length = 0;
    // A duration that is missing or unreadable counts as 0 and is refused below, as the number of
    // loops is worked out from it.
    if (const Json* format = GetArg(*probe, "format"))
      length = ScanFloatPrefix(GetStringArg(*format, "duration")).value_or(0);
    if (!heard || length <= 0) return Invalid("audio.music has no sound to play: " + path);
    if (LoopFor(length, seconds).copies > kMaxMusicCopies)
      return Invalid(Format("audio.music lasts %.2f s: too short to loop under %s of edit; give a longer piece",
                            length, FormatTimestamp(seconds).c_str()));
    // The gain starts at 0 dB and is set once both the voice and the music have been measured.
    music = MusicBed{path, length, 0, sound->music_fade, sound->duck};
  }

  // Progress counts the edit's seconds in each run: the measurement of the
  // sound before the encode (when there is one), the encode, and the
  // measurement of the output.
  ExpectSeconds(call, seconds * ((sound->loudness || music) ? 3 : 2));
  const std::string graph_path = scratch->File("graph.txt");
  // Writes the graph to a file and returns the inputs plus the option that names it; the caller
  // adds the maps and outputs. Every run uses the same file, so a run must have ended before the
  // next graph is written.
  auto run_args = [&](const RenderGraph& graph) -> Expected<std::vector<std::string>> {
    if (auto saved = WriteFinished(graph_path, graph.graph); !saved) return tl::unexpected(saved.error());
    std::vector<std::string> args = graph.inputs;
    args.insert(args.end(), {"-filter_complex_script", graph_path});
    return args;
  };

  // A run that reads only the sound and measures it: the voice, then the
  // music; or the voice levelled each way of `trials`.
  auto measure_sound = [&](const std::vector<std::string>& trials,
                           bool with_music) -> tl::expected<std::vector<Loudness>, ToolResult> {
    // Starts from `options` as they stand at the moment of the call, so the measured sound is
    // joined with the same crossfades as the encoded one. The picture and the captions are
    // dropped, as neither changes the sound and both cost time.
    RenderOptions measure = options;
    measure.picture = false;
    measure.captions.clear();
    measure.trials = trials;
    // The music is measured along with the voice in the first reading only; the trials concern the
    // voice alone.
    if (with_music) measure.music = music;
    measure.probe = kQuickLoudnessProbe;
    RenderGraph graph = BuildRenderGraph(*plan, timeline, measure);
    auto args = run_args(graph);
    if (!args)
      return tl::unexpected(
          ErrorResult("FFMPEG_ENCODE_ERROR", "cannot write the filter graph: " + args.error(), kTool));
    // Each label gets a null output of its own, which decodes the sound and throws it away,
    // leaving just the figures ffmpeg prints.
    for (const std::string& label : graph.outputs) args->insert(args->end(), {"-map", label, "-f", "null", "-"});
    auto measured = env.ffmpeg.Analyze(call.ctx, *args);
    if (!measured)
      return tl::unexpected(
          ErrorResult("FFMPEG_ENCODE_ERROR", "cannot measure the sound: " + measured.error(), kTool));
    std::vector<Loudness> figures = ParseLoudness(measured->err);
    // The callers index the figures by position: voice then music, or one per trial. Fewer figures
    // than outputs would make them read past the end or pair the wrong ones.
    if (figures.size() < graph.outputs.size())
      return tl::unexpected(ErrorResult("FFMPEG_ENCODE_ERROR", "ffmpeg printed no loudness of the edit's sound", kTool));
    return figures;
  };

  // Must be set before the first measurement, which copies `options`; otherwise the sound measured
  // and the sound encoded would be built differently.
  options.stereo = music.has_value();
  // The sound alone first: how loud the voice and the music are.
  if (sound->loudness || music) {
    auto figures = measure_sound({}, music.has_value());
    if (!figures) return figures.error();
    const Loudness voice = (*figures)[0];
    // Silence can come out as minus infinity or as a figure at the bottom of the scale, so both
    // are tested; -70 itself counts as silent.
    bool voiced = std::isfinite(voice.integrated) && voice.integrated > -70;
    if (sound->loudness) {
      if (voiced) {
        // A levelling that does not limit is used as it is. Only a limited one costs a second
        // reading, in which all the trials are measured together in one run.
        Levelling levelling = LevellingFor(voice, *sound->loudness);
        // The limiter takes some loudness with the peaks: the gain that
        // makes up for it, from a few tried in one more reading.
        if (levelling.limited) {
          std::vector<Levelling> trials = levelling.Trials();
          std::vector<std::string> filters;
          for (const Levelling& trial : trials) filters.push_back(trial.Filter());
          auto tried = measure_sound(filters, false);
          if (!tried) return tried.error();
          // Kept in the order of `trials`, since Reaching is given the two lists side by side.
          std::vector<double> reached;
          for (const Loudness& each : *tried) reached.push_back(each.integrated);
          levelling = Reaching(trials, reached, *sound->loudness);
        }
        // Left unset when levelling is off or the clips are silent, and the encode then gets no
        // levelling filter from here.
        options.levelling = levelling.Filter();
      } else {
        warnings.push_back("the clips' sound is silent: there is nothing to level");
      }
    }
    if (music) {
      const Loudness& bed = (*figures)[1];
      // The music sits music_volume below the voice; with no voice at all
      // it is the whole sound, at the target.
      double level = sound->loudness.value_or(voiced ? voice.integrated : -16.0);
      // With a target of -14 and the default -18, the music belongs at -32 LUFS; a bed measured at
      // -20 then gets a gain of -12 dB. With levelling off and a voice measured at -23, it belongs
      // at -41. With neither voice nor target it goes to -16.
      double music_level = voiced ? level + sound->music_volume : level;
      if (std::isfinite(bed.integrated) && bed.integrated > -70) {
        // Skipped for silent music, where the difference from minus infinity would be no usable
        // gain; the bed then keeps its 0 dB.
        music->gain_db = music_level - bed.integrated;
      } else {
        warnings.push_back("the music is silent");
      }
    }
  }
  // Handed over only now, when its gain is final: `options` holds a copy, so a later change to
  // `music` would not reach the encode.
  options.music = music;

  // The one encode.
  RenderGraph graph = BuildRenderGraph(*plan, timeline, options);
  // Replaces the measuring graph in the scratch file with the full one, picture and captions
  // included.
  auto args = run_args(graph);
  if (!args) return ErrorResult("FFMPEG_ENCODE_ERROR", "cannot write the filter graph: " + args.error(), kTool);
  for (const std::string& label : graph.outputs) args->insert(args->end(), {"-map", label});
  // ffmpeg applies options to the output that follows them, so the maps, the encoder settings and
  // the container flags all have to come before the path, which is pushed last.
  args->insert(args->end(), encoding->video.begin(), encoding->video.end());
  args->insert(args->end(), encoding->audio.begin(), encoding->audio.end());
  // Moves the index of an MP4 or MOV file to its front, so that playback can start before the
  // whole file has arrived; Matroska has no such flag.
  if (ext != ".mkv") args->insert(args->end(), {"-movflags", "+faststart"});
  // ffmpeg stops writing at this size without calling it a failure, which is why the length
  // written is checked below.
  if (preset == "discord") args->insert(args->end(), {"-fs", "8M"});
  args->push_back(output);
  // An output that stops short (the discord preset's size limit, a source
  // that ends early) is no render of the edit.
  auto whole = [seconds](const FfmpegRun& run) -> std::optional<std::string> {
    // Half a second of slack allows for rounding at the end of the streams: for a 60 s edit, 59.5
    // s written passes and 59.4 s is reported as stopped. When the run gives no written length,
    // nothing is judged.
    if (run.written_seconds && *run.written_seconds < seconds - 0.5)
      return Format("the encode stopped at %s of %s", FormatTimestamp(*run.written_seconds).c_str(),
                    FormatTimestamp(seconds).c_str());
    return std::nullopt;
  };
  // `args` is moved from here and must not be used afterwards.
  auto run = env.ffmpeg.RunOverwrite(call.ctx, std::move(*args), whole);
  if (!run) return ErrorResult("FFMPEG_ENCODE_ERROR", "Failed to render the edit: " + run.error(), kTool);
  if (auto damage = DamageWarning(*run)) warnings.push_back(*damage);

  // What the output holds (the encoder's own rounding of the peaks included).
  Json loudness = Json::object();
  // The video is already made, so a reading that fails is no error: the answer just goes without
  // the measured figures.
  if (auto heard = env.ffmpeg.Analyze(call.ctx, {"-vn", "-i", output, "-map", "0:a:0", "-af", kLoudnessProbe, "-f",
                                                 "null", "-"})) {
    std::vector<Loudness> figures = ParseLoudness(heard->err);
    if (!figures.empty()) {
      loudness["integrated"] = std::round(figures.back().integrated * 10) / 10;
      // Silence has no finite peak and JSON cannot hold an infinity, so the member is left out in
      // that case.
      if (std::isfinite(figures.back().true_peak))
        loudness["true_peak"] = std::round(figures.back().true_peak * 10) / 10;
    }
  }
  // Given next to the measured figure, so that the caller can see how near the encode came; absent
  // when levelling was off.
  if (sound->loudness) loudness["target"] = *sound->loudness;
  Json made = {{"status", "ok"}, {"output", output}, {"preset", preset}};
  // The planned length is the fallback; the length the finished file states takes its place when
  // it can be read.
  double duration = seconds;
  int width = plan->frame.width, height = plan->frame.height;
  if (auto probe = env.ffmpeg.ProbeJSON(call.ctx, output)) {
    if (const Json* format = GetArg(*probe, "format"))
      duration = ScanFloatPrefix(GetStringArg(*format, "duration")).value_or(seconds);
  }
  made["duration"] = std::round(duration * 1000) / 1000;
  made["width"] = width;
  made["height"] = height;
  Json clips = Json::array();
  // `start` and `end` are times in the clip's source, while `at` is where it begins in the output,
  // rounded to the millisecond. With crossfades that is before the previous clip has ended.
  for (size_t k = 0; k < plan->clips.size(); ++k) {
    const PlanClip& clip = plan->clips[k];
    clips.push_back(Json{{"input", plan->sources[clip.source].path},
                         {"start", FormatTimestamp(clip.start)},
                         {"end", FormatTimestamp(clip.end)},
                         {"at", std::round(FramesToSeconds(starts[k], plan->rate) * 1000) / 1000}});
  }
  made["clips"] = std::move(clips);
  made["transition"] = overlap > 0 ? "crossfade" : "cut";
  made["loudness"] = std::move(loudness);
  if (music) made["music"] = Json{{"input", music->path}, {"ducked", music->duck}, {"copies", LoopFor(music->duration, seconds).copies}};

  std::vector<std::string> files = {output};
  if (captions) {
    // Saved after the encode, so a render that fails does not leave new captions beside a video
    // that was never made.
    if (auto saved = WriteFinished(script_path, script.text); !saved)
      return ErrorResult("FFMPEG_ENCODE_ERROR", "cannot save the captions: " + saved.error(), kTool);
    if (auto saved = WriteFinished(words_path, RenderTranscript(said)); !saved)
      return ErrorResult("FFMPEG_ENCODE_ERROR", "cannot save the transcript: " + saved.error(), kTool);
    made["captions"] = script_path;
    made["transcript"] = words_path;
    made["words"] = words.words.size();
    files.push_back(script_path);
    files.push_back(words_path);
  }
  std::optional<std::string> warning;
  // Joins the warnings with "; " in the order they arose, and leaves the optional empty when there
  // were none.
  for (const std::string& each : warnings) warning = warning ? *warning + "; " + each : each;
  auto answer = SuccessResult(WithWarning(std::move(made), warning));
  // Listing the files here keeps CallTool from working them out from the answer's text; the video
  // comes first, then the caption script and the transcript.
  if (answer) answer->files = std::move(files);
  return answer;
}

}  // namespace

// The defaults told in these descriptions are plain text and are not read by the code: the values
// that count are in SoundChoice, ReadSound, kDefaultCrossfade and RenderEdit. Changing one there
// means changing its wording here.
const ToolDef kRenderEdit = {
    {kTool,
     "Render an edit in one pass: pieces of one or more videos in order, framed for the target (9:16, 1:1, 16:9…), "
     "with captions from the transcript, the sound levelled and an optional music bed ducked under the voice, "
     "encoded once with an export preset.",
     {{"clips", ParamKind::kArray,
       "The pieces in order, 1 to 500: {input, start, end} (start and end default to the whole input), each with "
       "an optional anchor (center, left, right, top, bottom, top_left, ...) or x (the crop's left edge in pixels), "
       "and an optional transcript (default: the input's .words.json beside it or in the output folder)",
       true},
      {"aspect", ParamKind::kString, "Aspect W:H of the output (e.g. '9:16', '1:1', '4:5', '16:9'; default: the "
                                     "first clip's)"},
      {"size", ParamKind::kNumber, "Short side of the output in pixels (default: the preset's, else 1080)"},
      {"fit", ParamKind::kString,
       "For a clip of another aspect: crop (default: fill the frame, cut by the clip's anchor) or pad (bars)"},
      {"captions", ParamKind::kObject,
       "Burn captions from the clips' transcripts, re-timed to the edit: {style (highlight, pop, plain), words, "
       "font, size, color, highlight_color, position, uppercase}, each optional as burn_captions takes them"},
      {"audio", ParamKind::kObject,
       "The sound: {loudness (target LUFS, default -14 for youtube, tiktok, twitter and discord, -16 for web; "
       "\"off\": as it is), music (a sound file laid under the edit, looped or cut to fit), music_volume (dB "
       "below the voice, default -18), duck (default true: the music dips under speech), music_fade (seconds in "
       "and out, default 1)}"},
      {"transition", ParamKind::kString, "cut (default; 20 ms sound fades at each cut) or crossfade"},
      {"transition_duration", ParamKind::kNumber, "Seconds each crossfade lasts (default 0.5)"},
      {"preset", ParamKind::kString,
       "Encoding: youtube, tiktok, twitter, web or discord (default: tiktok for a vertical output, youtube "
       "otherwise)"},
      {"output", ParamKind::kString, "Output video (.mp4, .mov, .m4v or .mkv; default: <first input>_edit.mp4)"}}},
    RenderEdit};

}  // namespace rw
