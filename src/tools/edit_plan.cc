/*
 * Turns a tool call's JSON list of clips into a checked edit plan, lays it out in frames and
 * collects the words spoken in the kept ranges. ReadEditPlan checks the arguments first, then
 * probes each distinct input, and only then settles times and crops, which need the probed length
 * and picture size. Clips point at their inputs by index, so the order of the sources must not
 * change once clips exist. PlanTimeline turns seconds into frames, and ReadPlanWords pairs its
 * timeline with the plan by clip index, so both need the same clips in the same order.
 */
#include "tools/edit_plan.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>

#include "base/fs.h"
#include "base/numbers.h"
#include "base/paths.h"
#include "base/strings.h"
#include "base/timestamps.h"
#include "media/transcript.h"
#include "tools/common.h"

namespace rw {

namespace {

constexpr const char* kInvalid = "INVALID_INPUT";
constexpr const char* kBadTime = "INVALID_TIMESTAMP";
// Tested on the finished frame, since a permitted size can still grow too wide: 4320 at 16:9 gives
// 7680x4320 and passes, while 4320 at 2:1 gives 8640 and is refused.
constexpr int kMaxSide = 8192;
constexpr const char* kAnchorNames = "center, left, right, top, bottom, top_left, top_right, bottom_left, bottom_right";

// Takes numbers and numeric text alike, cutting fractions off. A missing key, another type and
// text without leading digits all come out as 0, so callers have to read 0 as "not told".
int IntOf(const Json& object, const char* key) {
  const Json* value = GetArg(object, key);
  if (!value) return 0;
  if (value->is_number()) return static_cast<int>(value->get<double>());
  if (value->is_string()) return std::atoi(value->get<std::string>().c_str());
  return 0;
}

// The turn a player gives the stream: the display matrix, else the older tag.
int Rotation(const Json& stream) {
  // The first entry that has a rotation decides, even when it says 0; the tag is looked at only if
  // no entry has one.
  if (const Json* side = GetArg(stream, "side_data_list"); side && side->is_array())
    for (const Json& data : *side)
      if (GetArg(data, "rotation")) return IntOf(data, "rotation");
  if (const Json* tags = GetArg(stream, "tags")) return IntOf(*tags, "rotate");
  return 0;
}

// Rounds down to an even number, 1333 to 1332, because pictures with 4:2:0 colour need even sides.
int Even(int64_t side) { return static_cast<int>(side / 2 * 2); }

// A time of a clip: text as every tool takes it, or a number of seconds.
tl::expected<std::optional<double>, std::string> ReadTime(const Json& clip, const char* key) {
  // An absent or null time is a success holding nothing, which is different from an error. The
  // caller fills in the default later, once the input's length is known.
  const Json* value = GetArg(clip, key);
  if (!value || value->is_null()) return std::nullopt;
  if (value->is_number()) {
    double seconds = value->get<double>();
    if (!std::isfinite(seconds) || seconds < 0) return tl::unexpected(std::string(key) + " must be 0 or more seconds");
    return seconds;
  }
  if (!value->is_string()) return tl::unexpected(std::string(key) + " must be a time (MM:SS, HH:MM:SS or seconds)");
  // The errors passed on here do not say which clip they belong to; ReadEditPlan puts
  // "clips[i].start: " or "clips[i].end: " in front.
  auto text = ParseTimestamp(value->get<std::string>());
  if (!text) return tl::unexpected(text.error());
  auto seconds = TimestampToSeconds(*text);
  if (!seconds) return tl::unexpected(seconds.error());
  return *seconds;
}

std::string Place(size_t index) { return Format("clips[%zu]", index); }

}  // namespace

std::optional<FrameRate> ParseFrameRate(const std::string& text) {
  size_t slash = text.find('/');
  char* end = nullptr;
  // Parsing stops at the slash, so "30000/1001" gives 30000 here and 1001 below, while a plain
  // "25" keeps the denominator 1.
  long long num = std::strtoll(text.c_str(), &end, 10);
  long long den = 1;
  if (slash != std::string::npos) den = std::strtoll(text.c_str() + slash + 1, nullptr, 10);
  // "0/0" ends here. The upper bound also catches numbers too long for strtoll, which returns its
  // largest value for them, and keeps 1000 * den below from overflowing.
  if (num <= 0 || den <= 0 || num > 1000000000LL || den > 1000000000LL) return std::nullopt;
  // Far beyond any camera: a stream that says so has no real rate.
  if (num > 1000 * den) return std::nullopt;
  return FrameRate{num, den};
}

// Walks the streams once, taking the first sound track and the first video stream that has a real
// picture. The walk goes on after the picture is found, because the sound may be listed later.
Expected<PlanSource> SourceFromProbe(const Json& probe, const std::string& path) {
  PlanSource source;
  source.path = path;
  if (const Json* format = GetArg(probe, "format"))
    source.duration = ScanFloatPrefix(GetStringArg(*format, "duration")).value_or(0);
  bool picture = false;
  if (const Json* streams = GetArg(probe, "streams"); streams && streams->is_array()) {
    for (const Json& stream : *streams) {
      std::string type = GetStringArg(stream, "codec_type");
      if (type == "audio" && !source.has_audio) {
        source.has_audio = true;
        source.audio_channels = IntOf(stream, "channels");
      }
      if (type != "video" || picture) continue;
      const Json* disposition = GetArg(stream, "disposition");
      // Cover art is listed as a video stream too; skipping it lets a real picture further down be
      // found.
      if (disposition && IntOf(*disposition, "attached_pic") != 0) continue;
      FrameSize size{IntOf(stream, "width"), IntOf(stream, "height")};
      if (size.width <= 0 || size.height <= 0) continue;
      // Wide or tall pixels are counted as square ones of the shown shape.
      std::string sar = GetStringArg(stream, "sample_aspect_ratio");
      // Text such as "N/A" or an empty value leaves zeros here, and the stored width then stands.
      // A ratio of 4:3 on a width of 1440 gives 1440 * 4 / 3 = 1920; the height never changes.
      // Ratios of 100 to 1 or beyond are ignored.
      int sw = std::atoi(sar.c_str()), sh = 0;
      if (size_t colon = sar.find(':'); colon != std::string::npos) sh = std::atoi(sar.c_str() + colon + 1);
      if (sw > 0 && sh > 0 && sw != sh && sw < 100 * sh && sh < 100 * sw)
        size.width = std::max(2, static_cast<int>(std::llround(static_cast<double>(size.width) * sw / sh)));
      // Comes after the pixel shape, which applies to the width as stored. Turns of 90, -90 and
      // 270 all leave 90 after abs and % 180, while 180 leaves 0 and keeps the sides.
      if (std::abs(Rotation(stream)) % 180 == 90) size = Turned(size, 90);
      source.shown = size;
      // The average rate is preferred; "0/0" there falls through to the other field and finally to
      // 25, so a source that is returned has a rate above zero.
      auto rate = ParseFrameRate(GetStringArg(stream, "avg_frame_rate"));
      if (!rate) rate = ParseFrameRate(GetStringArg(stream, "r_frame_rate"));
      source.rate = rate.value_or(FrameRate{25, 1});
      // The stream's own length is used only when the container gave none.
      if (source.duration <= 0) source.duration = ScanFloatPrefix(GetStringArg(stream, "duration")).value_or(0);
      picture = true;
    }
  }
  if (!picture) return tl::unexpected(path + " has no video stream: there is no picture to edit");
  return source;
}

tl::expected<EditPlan, ToolResult> ReadEditPlan(const ToolCall& call, ToolEnv& env, const char* tool,
                                                int default_short_side) {
  auto refuse = [tool](const char* code, const std::string& message) {
    return tl::unexpected(ErrorResult(code, message, tool));
  };
  const Json* clips = GetArg(call.args, "clips");
  if (!clips || clips->is_null()) return refuse(kInvalid, "clips is required: a list of {input, start, end}");
  if (!clips->is_array() || clips->empty())
    return refuse(kInvalid, "clips must be a list of 1 to 500 {input, start, end} objects");
  if (clips->size() > kMaxPlanClips)
    return refuse(kInvalid, Format("clips holds %zu pieces; an edit takes at most %zu", clips->size(), kMaxPlanClips));

  // The frame first, so that a bad one is refused before any probe.
  std::optional<FrameSize> aspect;
  if (const Json* value = GetArg(call.args, "aspect"); value && !value->is_null()) {
    // A value that is not text leaves aspect empty, and so gets the same refusal as malformed
    // text.
    if (value->is_string()) aspect = ParseAspect(value->get<std::string>());
    if (!aspect)
      return refuse(kInvalid, "aspect must be W:H in whole numbers from 1 to 10000, e.g. \"9:16\", \"1:1\", \"16:9\"");
  }
  int short_side = default_short_side;
  if (const Json* value = GetArg(call.args, "size"); value && !value->is_null()) {
    // NAN stands for anything that is not a number, so the one test below refuses it along with
    // fractions: 1080.0 passes, the text "1080" does not.
    double number = value->is_number() ? value->get<double>() : NAN;
    if (!std::isfinite(number) || number != std::floor(number) || number < 16 || number > 4320)
      return refuse(kInvalid, "size must be a whole number of pixels from 16 to 4320 (the short side)");
    short_side = static_cast<int>(number);
  }
  EditPlan plan;
  if (const Json* value = GetArg(call.args, "fit"); value && !value->is_null()) {
    std::optional<Fit> fit;
    if (value->is_string()) fit = ParseFit(value->get<std::string>());
    // ParseFit may also answer kStretch, which a plan does not take. Without the argument, the
    // plan keeps its default, crop.
    if (!fit || *fit == Fit::kStretch) return refuse(kInvalid, "fit must be crop or pad");
    plan.fit = *fit;
  }

  // Every clip's input, time and framing, read before anything is probed.
  struct Asked {
    std::string input;
    // Left empty when not given, because the default end is the input's length, which no probe has
    // told yet.
    std::optional<double> start, end;
    std::optional<Anchor> anchor;
    std::optional<int> x;
  };
  std::vector<Asked> asked;
  for (size_t i = 0; i < clips->size(); ++i) {
    const Json& clip = (*clips)[i];
    std::string place = Place(i);
    if (!clip.is_object()) return refuse(kInvalid, place + " must be an {input, start, end} object");
    Asked one;
    one.input = GetStringArg(clip, "input");
    if (one.input.empty()) return refuse(kInvalid, place + ".input is required");
    if (auto missing = CheckInputExists(one.input, tool)) return tl::unexpected(*missing);
    auto start = ReadTime(clip, "start");
    if (!start) return refuse(kBadTime, place + ".start: " + start.error());
    auto end = ReadTime(clip, "end");
    if (!end) return refuse(kBadTime, place + ".end: " + end.error());
    one.start = *start;
    one.end = *end;
    // Compares only times that were both given. A start that lies beyond a defaulted end is caught
    // after the probe.
    if (one.start && one.end && *one.end <= *one.start)
      return refuse(kBadTime, Format("%s: end %s is not after start %s: a clip needs some length", place.c_str(),
                                     FormatTimestamp(*one.end).c_str(), FormatTimestamp(*one.start).c_str()));
    const Json* anchor = GetArg(clip, "anchor");
    const Json* x = GetArg(clip, "x");
    // A JSON null counts as not given, so {"anchor": null, "x": 40} is no conflict.
    bool has_anchor = anchor && !anchor->is_null(), has_x = x && !x->is_null();
    if (has_anchor && has_x) return refuse(kInvalid, place + ": give anchor or x, not both");
    if (has_anchor) {
      if (anchor->is_string()) one.anchor = ParseAnchor(anchor->get<std::string>());
      if (!one.anchor) return refuse(kInvalid, place + ".anchor must be one of " + kAnchorNames);
    }
    if (has_x) {
      // Only a rough range is checked here, enough for the cast to int; how far the crop can
      // really move is known after the probe.
      double number = x->is_number() ? x->get<double>() : NAN;
      if (!std::isfinite(number) || number != std::floor(number) || number < 0 || number > 100000)
        return refuse(kInvalid, place + ".x must be a whole number of pixels from 0");
      one.x = static_cast<int>(number);
    }
    asked.push_back(std::move(one));
  }

  // One probe per distinct input.
  for (size_t i = 0; i < asked.size(); ++i) {
    std::string path = AbsolutePath(asked[i].input);
    // Ends as the index of the matching source, or as the size of the list, which is exactly where
    // a new source is added. Inputs a, b, a give the sources a, b and the indexes 0, 1, 0.
    size_t source = 0;
    while (source < plan.sources.size() && !SameFile(plan.sources[source].path, path)) ++source;
    if (source == plan.sources.size()) {
      auto probe = env.ffmpeg.ProbeJSON(call.ctx, path);
      if (!probe) return refuse("FFMPEG_ENCODE_ERROR", probe.error());
      auto read = SourceFromProbe(*probe, path);
      if (!read) return refuse(kInvalid, Place(i) + ": " + read.error());
      plan.sources.push_back(std::move(*read));
    }
    // The zero times and the empty crop are placeholders that the last loop fills in, once the
    // output frame is settled.
    plan.clips.push_back(PlanClip{source, 0, 0, {}});
  }

  const PlanSource& first = plan.sources[plan.clips[0].source];
  // The first clip sets the rate of the whole edit, so putting another clip first can change the
  // frame count of all of them.
  plan.rate = first.rate;
  FrameSize shape = aspect.value_or(first.shown);
  // The size is the short side: the height of a wide or square shape, the width of a tall one.
  // 1080 at 9:16 gives 1080x1920; 1000 at 4:3 gives 1333 for the long side, made even as 1332.
  if (shape.width >= shape.height) {
    plan.frame = {Even(std::llround(static_cast<double>(short_side) * shape.width / shape.height)), Even(short_side)};
  } else {
    plan.frame = {Even(short_side), Even(std::llround(static_cast<double>(short_side) * shape.height / shape.width))};
  }
  if (plan.frame.width > kMaxSide || plan.frame.height > kMaxSide || plan.frame.width < 2 || plan.frame.height < 2)
    return refuse(kInvalid, Format("aspect and size make a %dx%d picture; each side must be from 2 to %d pixels",
                                   plan.frame.width, plan.frame.height, kMaxSide));

  double frame_seconds = FramesToSeconds(1, plan.rate);
  for (size_t i = 0; i < asked.size(); ++i) {
    PlanClip& clip = plan.clips[i];
    const PlanSource& source = plan.sources[clip.source];
    std::string place = Place(i);
    clip.start = asked[i].start.value_or(0);
    clip.end = asked[i].end.value_or(source.duration);
    if (source.duration > 0 && clip.start >= source.duration)
      return refuse(kBadTime, Format("%s: start %s is past the end of %s (%s)", place.c_str(),
                                     FormatTimestamp(clip.start).c_str(), BaseName(source.path).c_str(),
                                     FormatTimestamp(source.duration).c_str()));
    // Half a frame of slack: a length rounded to the millisecond.
    if (source.duration > 0 && clip.end > source.duration + frame_seconds / 2)
      return refuse(kBadTime, Format("%s: end %s is past the end of %s (%s)", place.c_str(),
                                     FormatTimestamp(clip.end).c_str(), BaseName(source.path).c_str(),
                                     FormatTimestamp(source.duration).c_str()));
    // Brings an end that passed within the slack back to the real length: at 25 fps an end of
    // 10.01 on a 10 second input is allowed (up to 10.02) and becomes 10.
    clip.end = std::min(clip.end, std::max(source.duration, clip.start));
    // Counts the length as PlanTimeline does, as the difference of two frame positions, so a clip
    // accepted here has at least one frame there.
    if (SecondsToFrames(clip.end, plan.rate) - SecondsToFrames(clip.start, plan.rate) < 1)
      return refuse(kBadTime, Format("%s: %s to %s is shorter than one frame", place.c_str(),
                                     FormatTimestamp(clip.start).c_str(), FormatTimestamp(clip.end).c_str()));

    FrameRect whole{0, 0, source.shown.width, source.shown.height};
    clip.crop = whole;
    // With pad the whole picture is kept, and neither anchor nor x has any effect.
    if (plan.fit != Fit::kCrop) continue;
    FrameRect rect = AspectCrop(source.shown, plan.frame, asked[i].anchor.value_or(Anchor::kCenter));
    if (rect.width == 0) continue;  // a sliver: shown whole rather than cut to nothing
    if (asked[i].x) {
      // The room the crop can move in: a 600 pixel wide crop of a 1920 pixel wide picture allows x
      // from 0 to 1320. A crop as wide as the picture allows only 0. x replaces just the left
      // edge; the top stays where AspectCrop put it.
      int spare = source.shown.width - rect.width;
      if (*asked[i].x > spare)
        return refuse(kInvalid, Format("%s.x must be from 0 to %d: the %dx%d crop of the %dx%d picture is %d wide",
                                       place.c_str(), spare, plan.frame.width, plan.frame.height,
                                       source.shown.width, source.shown.height, rect.width));
      rect.x = *asked[i].x;
    }
    clip.crop = rect;
  }
  return plan;
}

tl::expected<std::vector<std::string>, ToolResult> ReadClipTranscripts(const ToolCall& call, const char* tool) {
  // Dereferenced without a test: ReadEditPlan has already refused a call whose clips are missing
  // or not a list.
  const Json& clips = *GetArg(call.args, "clips");
  std::vector<std::string> transcripts(clips.size());
  for (size_t k = 0; k < clips.size(); ++k) {
    const Json* named = GetArg(clips[k], "transcript");
    // The entry stays "", which makes ReadPlanWords look in the usual places for that clip.
    if (!named || named->is_null()) continue;
    if (!named->is_string() || named->get<std::string>().empty())
      return tl::unexpected(
          ErrorResult(kInvalid, Place(k) + ".transcript must be the path of a .words.json file", tool));
    transcripts[k] = AbsolutePath(named->get<std::string>());
    if (auto missing = CheckInputExists(transcripts[k], tool)) return tl::unexpected(*missing);
  }
  return transcripts;
}

Timeline PlanTimeline(const EditPlan& plan, const std::string& name) {
  Timeline timeline;
  timeline.name = name;
  timeline.rate = plan.rate;
  timeline.width = plan.frame.width;
  timeline.height = plan.frame.height;
  int64_t at = 0;
  for (const PlanClip& clip : plan.clips) {
    const PlanSource& source = plan.sources[clip.source];
    TimelineClip piece;
    piece.path = source.path;
    piece.rate = source.rate;
    piece.width = source.shown.width;
    piece.height = source.shown.height;
    piece.has_audio = source.has_audio;
    // Held at 1 or more, so that an input of unknown or tiny length still counts as having a
    // frame.
    piece.source_frames = std::max<int64_t>(1, SecondsToFrames(source.duration, source.rate));
    // source_in and source_length count in the input's own rate, in and length in the edit's. A
    // start at 2 seconds of a 50 fps input in a 25 fps edit gives source_in 100 and in 50.
    piece.source_in = SecondsToFrames(clip.start, source.rate);
    // Subtracting positions, rather than converting the duration, lets two cuts that share a time
    // meet on the same frame, with none lost or doubled.
    piece.source_length = std::max<int64_t>(1, SecondsToFrames(clip.end, source.rate) - piece.source_in);
    piece.in = SecondsToFrames(clip.start, plan.rate);
    piece.length = std::max<int64_t>(1, SecondsToFrames(clip.end, plan.rate) - piece.in);
    // Clips are laid end to end: lengths of 50 and 75 frames put the first three clips at 0, 50
    // and 125.
    piece.at = at;
    at += piece.length;
    // The crop is stored as what is cut from each edge: 600 pixels kept from x 200 of a 1920 wide
    // picture give left 200 and right 1120.
    piece.crop_left = clip.crop.x;
    piece.crop_top = clip.crop.y;
    piece.crop_right = source.shown.width - clip.crop.x - clip.crop.width;
    piece.crop_bottom = source.shown.height - clip.crop.y - clip.crop.height;
    timeline.clips.push_back(std::move(piece));
  }
  return timeline;
}

PlanWords ReadPlanWords(const EditPlan& plan, const Timeline& timeline, const std::string& output_dir,
                        const std::vector<std::string>& given) {
  PlanWords result;
  result.clip_has_transcript.assign(plan.clips.size(), false);
  // Each file is read once, however many clips take it.
  std::map<std::string, std::optional<Transcript>> read;
  auto load = [&](const std::string& path) -> const Transcript* {
    // The empty entry goes in before the file is opened, so one that fails is remembered and not
    // tried again. The pointers returned stay valid while more files load, because a std::map does
    // not move its elements.
    auto [it, fresh] = read.try_emplace(path);
    if (fresh && IsRegularFile(path)) {
      auto text = ReadFile(path);
      if (text) {
        auto parsed = ParseTranscript(*text, path);
        if (parsed) {
          it->second = std::move(*parsed);
          result.transcripts.push_back(path);
          if (result.language.empty()) result.language = it->second->language;
        }
      }
    }
    return it->second ? &*it->second : nullptr;
  };
  std::set<std::pair<std::string, size_t>> counted;  // (transcript, source) pairs whose strays are counted
  for (size_t c = 0; c < plan.clips.size(); ++c) {
    const PlanClip& clip = plan.clips[c];
    const PlanSource& source = plan.sources[clip.source];
    const Transcript* transcript = nullptr;
    std::string path;
    // A transcript named for the clip is the only one tried; if it cannot be read, the usual
    // places are not searched.
    if (c < given.size() && !given[c].empty()) {
      path = given[c];
      transcript = load(path);
    } else {
      for (const std::string& place : TranscriptPlaces(output_dir, source.path))
        if ((transcript = load(place))) {
          path = place;
          break;
        }
    }
    if (!transcript) continue;
    result.clip_has_transcript[c] = true;
    // Clips that share an input and a transcript would otherwise count the same stray words again.
    // Half a second of slack is given: on a 10 second input a word ending at 10.4 is kept, one
    // ending at 10.6 is a stray.
    if (source.duration > 0 && counted.insert({path, clip.source}).second)
      for (const TranscriptWord* word : AllWords(*transcript))
        if (word->end > source.duration + 0.5) ++result.ignored;
    // Taken from the timeline and not summed from clip lengths, so that words follow clips whose
    // places were moved by overlapping joins.
    double at = FramesToSeconds(timeline.clips[c].at, timeline.rate);
    for (const TranscriptWord* word : AllWords(*transcript)) {
      if (source.duration > 0 && word->end > source.duration + 0.5) continue;
      // A word belongs to the clip that keeps most of it.
      double middle = (word->start + word->end) / 2;
      // The range is half open, so a middle exactly on a cut goes to the later clip only. With a
      // cut at 5, a word from 4.8 to 5.4 has its middle at 5.1 and goes to the clip that starts
      // there.
      if (middle < clip.start || middle >= clip.end) continue;
      // Trims the word to its clip, so that it does not reach into the neighbour: the word from
      // 4.8 now starts at 5.
      double start = std::max(word->start, clip.start), end = std::min(word->end, clip.end);
      // Moves input time to edit time: in a clip that starts at 5 and sits at 3 in the edit, a
      // word from 5.2 to 5.6 lands at 3.2 to 3.6.
      result.words.push_back({at + start - clip.start, at + end - clip.start, c, word->text});
    }
  }
  return result;
}

}  // namespace rw
