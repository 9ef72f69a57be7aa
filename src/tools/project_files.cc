// export_timeline: an edit plan written as a project file that video
// editors open. No program runs but ffprobe (once per distinct input); the
// media stay where they are and are referenced by absolute path.
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "base/paths.h"
#include "base/strings.h"
#include "base/timestamps.h"
#include "media/output_name.h"
#include "media/timeline.h"
#include "tools/common.h"
#include "tools/edit_plan.h"
#include "tools/tools.h"

namespace rw {

namespace {

// Turns a list of clips into one timeline and writes it through the writer chosen from a table of
// formats. The handler settles the format, reads the plan and its transcripts, and fixes the
// output name before anything is saved. The timeline is then built, the transcript words are
// placed against it, and the cues grouped from them are stored in it, which has to happen before
// the writer runs. Times become whole frames at the timeline's rate for the cues, and frames
// become seconds again for the answer.
constexpr const char* kExportTimelineTool = "export_timeline";

// Ties the name a caller passes to the extension of a default output name and to the function that
// renders the whole document as text.
struct ProjectFormat {
  const char* name;
  const char* extension;
  std::string (*write)(const Timeline&);
};

// The first row is the default format. The names are repeated in the error text of the handler and
// in the tool's parameter description, so a new row needs both changed too.
const ProjectFormat kProjectFormats[] = {
    {"mlt", ".mlt", MltDocument},
    {"otio", ".otio", OtioDocument},
    {"fcpxml", ".fcpxml", FcpxmlDocument},
    {"edl", ".edl", EdlDocument},
};

// The kept words as cues of a few words each: a new cue after a pause, at
// a cut, or once a cue holds enough to read at a glance.
std::vector<TimelineCaption> CaptionCues(const PlanWords& words, FrameRate rate) {
  constexpr size_t kWordsPerCue = 7;
  constexpr double kPause = 0.6;
  auto frame = [rate](double seconds) { return SecondsToFrames(seconds, rate); };
  std::vector<TimelineCaption> cues;
  size_t in_cue = 0;
  for (size_t i = 0; i < words.words.size(); ++i) {
    const PlanWords::Word& word = words.words[i];
    // The test of in_cue comes first because it is zero for the first word, where index i - 1
    // would not exist. Eight words spoken without a pause in one clip give a cue of seven and a
    // cue of one; a gap of exactly 0.6 seconds already starts a new cue.
    bool join = in_cue > 0 && in_cue < kWordsPerCue && words.words[i - 1].clip == word.clip &&
                word.start - words.words[i - 1].end < kPause;
    // A cue lasts at least one frame: at 25 frames a second, a word from 1.00 to 1.01 starts at
    // frame 25 and ends no earlier than frame 26.
    int64_t end = std::max(frame(word.end), frame(word.start) + 1);
    if (join) {
      cues.back().text += " " + word.text;
      // A word that ends before an earlier one of the cue must not shorten it.
      cues.back().end = std::max(cues.back().end, end);
      ++in_cue;
    } else {
      cues.push_back({frame(word.start), end, word.text});
      in_cue = 1;
    }
  }
  return cues;
}

HandlerResult ExportTimeline(const ToolCall& call, ToolEnv& env) {
  const ProjectFormat* format = &kProjectFormats[0];
  // Null counts as absent and keeps the default. A value that is not a string, or not exactly one
  // of the names, leaves the pointer null and is refused.
  if (const Json* value = GetArg(call.args, "format"); value && !value->is_null()) {
    format = nullptr;
    for (const ProjectFormat& each : kProjectFormats)
      if (value->is_string() && value->get<std::string>() == each.name) format = &each;
    if (!format) return ErrorResult("INVALID_INPUT", "format must be one of mlt, otio, fcpxml, edl", kExportTimelineTool);
  }
  auto plan = ReadEditPlan(call, env, kExportTimelineTool);
  if (!plan) return plan.error();
  auto transcripts = ReadClipTranscripts(call, kExportTimelineTool);
  if (!transcripts) return transcripts.error();

  // Relies on a successfully read plan holding at least one clip.
  const std::string& first = plan->sources[plan->clips[0].source].path;
  std::string output = GetStringArg(call.args, "output");
  if (output.empty()) {
    output = JoinPath(env.config.OutputDir, WithoutExtension(BaseName(first)) + format->extension);
  } else {
    output = OutputPath(env.config, output);
  }
  // Media and transcripts alike are protected: neither the project nor the caption file may take
  // the name of something the call reads.
  std::vector<std::string> inputs;
  for (const PlanSource& source : plan->sources) inputs.push_back(source.path);
  for (const std::string& transcript : *transcripts)
    if (!transcript.empty()) inputs.push_back(transcript);
  if (auto clash = CheckOutputNotInput(output, inputs, kExportTimelineTool)) return *clash;

  std::string name = WithoutExtension(BaseName(output));
  Timeline timeline = PlanTimeline(*plan, name);
  PlanWords words = ReadPlanWords(*plan, timeline, env.config.OutputDir, *transcripts);
  timeline.captions = CaptionCues(words, timeline.rate);
  // OpenTimelineIO holds the captions as markers; the other formats have no
  // plain place for them, so they go beside as SubRip.
  std::string srt;
  // Compared as a string_view so that the text is compared, not the pointers.
  bool markers = std::string_view(format->name) == "otio";
  if (!timeline.captions.empty() && !markers) {
    // For an output cut.mlt this is cut.srt, a name the caller never gave, so it gets its own
    // clash check, made before the project is written. An empty srt from here on means that no
    // caption file is wanted.
    srt = WithoutExtension(output) + ".srt";
    if (auto clash = CheckOutputNotInput(srt, inputs, kExportTimelineTool)) return *clash;
  }
  if (auto saved = WriteFinished(output, format->write(timeline)); !saved)
    return ErrorResult("FFMPEG_ENCODE_ERROR", "cannot save the project: " + saved.error(), kExportTimelineTool);
  if (!srt.empty())
    if (auto saved = WriteFinished(srt, CaptionsSrt(timeline)); !saved)
      return ErrorResult("FFMPEG_ENCODE_ERROR", "cannot save the captions: " + saved.error(), kExportTimelineTool);

  Json clips = Json::array();
  for (size_t i = 0; i < timeline.clips.size(); ++i) {
    // The same index serves both lists, so the timeline must keep the plan's clips one for one and
    // in order. The start and end reported are the plan's own times, while "at" is a whole number
    // of frames turned into seconds.
    const PlanClip& clip = plan->clips[i];
    clips.push_back(Json{{"input", plan->sources[clip.source].path},
                     {"start", FormatTimestamp(clip.start)},
                     {"end", FormatTimestamp(clip.end)},
                     {"at", FramesToSeconds(timeline.clips[i].at, timeline.rate)}});
  }
  Json result = {{"status", "ok"},
                 {"output", output},
                 {"format", format->name},
                 {"clips", std::move(clips)},
                 {"duration", FramesToSeconds(timeline.Length(), timeline.rate)},
                 {"width", timeline.width},
                 {"height", timeline.height},
                 {"rate", RateText(timeline.rate)}};
  if (!timeline.captions.empty()) {
    // Either the word "markers" or the path of the caption file; both keys are left out when there
    // are no cues. The count is of words, not of cues.
    result["captions"] = markers ? "markers" : srt;
    result["words"] = words.words.size();
  }
  std::optional<std::string> warning;
  if (words.ignored > 0)
    warning = Format("%zu words of a transcript lie beyond its input's end and were left out: the transcript may "
                     "belong to another file",
                     words.ignored);
  auto answer = SuccessResult(WithWarning(std::move(result), warning));
  if (answer) {
    // The files are attached only to a successful answer, the project first.
    answer->files = {output};
    if (!srt.empty()) answer->files.push_back(srt);
  }
  return answer;
}

}  // namespace

const ToolDef kExportTimeline = {
    {kExportTimelineTool,
     "Write an edit as a project file a video editor opens: Shotcut/Kdenlive (MLT), DaVinci Resolve, Kdenlive and "
     "others (OpenTimelineIO), Final Cut Pro and Resolve (FCPXML), any editor (CMX 3600 EDL). The media are "
     "referenced where they are; clips may repeat, overlap or go back in time.",
     {{"clips", ParamKind::kArray,
       "The pieces in order, 1 to 500: {input, start, end} (start and end default to the whole input), each with "
       "an optional anchor (center, left, right, top, bottom, top_left, ...) or x (the crop's left edge in pixels), "
       "and an optional transcript (default: the input's .words.json beside it or in the output folder)",
       true},
      {"aspect", ParamKind::kString, "Aspect W:H of the timeline (e.g. '9:16', '1:1', '16:9'; default: the first clip's)",
       false},
      {"size", ParamKind::kNumber, "Short side of the timeline in pixels (default 1080)", false},
      {"fit", ParamKind::kString,
       "For a clip of another aspect: crop (default: fill the frame, cut by the clip's anchor) or pad (bars)", false},
      {"format", ParamKind::kString, "mlt (default), otio, fcpxml or edl", false},
      {"output", ParamKind::kString,
       "Project file (optional: named after the first clip's input, with the format's extension)", false}}},
    ExportTimeline};

}  // namespace rw
