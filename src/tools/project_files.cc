// export_timeline: an edit plan written as a project file that video
// editors open. No program runs but ffprobe (once per distinct input); the
// media stay where they are and are referenced by absolute path.
#include <string>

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

constexpr const char* kExportTimelineTool = "export_timeline";

struct ProjectFormat {
  const char* name;
  const char* extension;
  std::string (*write)(const Timeline&);
};

const ProjectFormat kProjectFormats[] = {
    {"mlt", ".mlt", MltDocument},
    {"otio", ".otio", OtioDocument},
    {"fcpxml", ".fcpxml", FcpxmlDocument},
    {"edl", ".edl", EdlDocument},
};

double SecondsOf(int64_t frames, FrameRate rate) {
  return static_cast<double>(frames) * static_cast<double>(rate.den) / static_cast<double>(rate.num);
}

HandlerResult ExportTimeline(const ToolCall& call, ToolEnv& env) {
  const ProjectFormat* format = &kProjectFormats[0];
  if (const Json* value = GetArg(call.args, "format"); value && !value->is_null()) {
    format = nullptr;
    for (const ProjectFormat& each : kProjectFormats)
      if (value->is_string() && value->get<std::string>() == each.name) format = &each;
    if (!format) return ErrorResult("INVALID_INPUT", "format must be one of mlt, otio, fcpxml, edl", kExportTimelineTool);
  }
  auto plan = ReadEditPlan(call, env, kExportTimelineTool);
  if (!plan) return plan.error();

  const std::string& first = plan->sources[plan->clips[0].source].path;
  std::string output = GetStringArg(call.args, "output");
  if (output.empty()) {
    std::string stem = BaseName(first);
    std::string ext = Extension(stem);
    stem.erase(stem.size() - ext.size());
    output = JoinPath(env.config.OutputDir, stem + format->extension);
  } else {
    output = OutputPath(env.config, output);
  }
  std::vector<std::string> inputs;
  for (const PlanSource& source : plan->sources) inputs.push_back(source.path);
  if (auto clash = CheckOutputNotInput(output, inputs, kExportTimelineTool)) return *clash;

  std::string name = BaseName(output);
  name.erase(name.size() - Extension(name).size());
  Timeline timeline = PlanTimeline(*plan, name);
  if (auto saved = WriteFinished(output, format->write(timeline)); !saved)
    return ErrorResult("FFMPEG_ENCODE_ERROR", "cannot save the project: " + saved.error(), kExportTimelineTool);

  Json clips = Json::array();
  for (size_t i = 0; i < timeline.clips.size(); ++i) {
    const PlanClip& clip = plan->clips[i];
    clips.push_back(Json{{"input", plan->sources[clip.source].path},
                     {"start", FormatTimestamp(clip.start)},
                     {"end", FormatTimestamp(clip.end)},
                     {"at", SecondsOf(timeline.clips[i].at, timeline.rate)}});
  }
  return SuccessResult({{"status", "ok"},
                        {"output", output},
                        {"format", format->name},
                        {"clips", std::move(clips)},
                        {"duration", SecondsOf(timeline.Length(), timeline.rate)},
                        {"width", timeline.width},
                        {"height", timeline.height},
                        {"rate", Format("%lld/%lld", static_cast<long long>(timeline.rate.num),
                                        static_cast<long long>(timeline.rate.den))}});
}

}  // namespace

const ToolDef kExportTimeline = {
    {kExportTimelineTool,
     "Write an edit as a project file a video editor opens: Shotcut/Kdenlive (MLT), DaVinci Resolve, Kdenlive and "
     "others (OpenTimelineIO), Final Cut Pro and Resolve (FCPXML), any editor (CMX 3600 EDL). The media are "
     "referenced where they are; clips may repeat, overlap or go back in time.",
     {{"clips", ParamKind::kArray,
       "The pieces in order, 1 to 500: {input, start, end} (start and end default to the whole input), each with "
       "an optional anchor (center, left, right, top, bottom, top_left, ...) or x (the crop's left edge in pixels)",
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
