#include "tools/shapes.h"

#include <algorithm>

#include "base/fs.h"
#include "base/strings.h"

namespace rw {

namespace {

struct Shape {
  const char* name;
  const char* title;
  const char* fields;  // of the success object, as SuccessSchema reads them
};

// Members every success object of a media tool carries are named here;
// "warning" and later additions pass as further members.
const Shape kShapes[] = {
    {"add_fade", "Add fades", "fade_in:number fade_out:number output:string status:string"},
    {"add_intro_outro", "Add intro and outro", "has_intro:boolean has_outro:boolean output:string status:string"},
    {"add_subtitle_file", "Add subtitle file", "burn_in:boolean output:string status:string"},
    {"add_watermark", "Add watermark", "output:string position:string status:string"},
    {"blur_region", "Blur region", "output:string region:object status:string"},
    {"burn_captions", "Burn captions",
     "ass:string height:integer lines:integer output:string shrunk:integer size:number smallest_size:number "
     "status:string style:string transcript:string width:integer wrapped:integer"},
    {"cancel_job", "Cancel job", "id:string message:string status:string"},
    {"color_grade", "Color grade", "output:string preset:string status:string"},
    {"convert_video", "Convert video",
     "copied:string[] encoded:string[] format:string mode:string output:string status:string"},
    {"crop_video", "Crop video", "height:integer output:string status:string width:integer x:integer y:integer"},
    {"crossfade_clips", "Crossfade clips", "duration:number output:string status:string transition:string"},
    {"cut_by_transcript", "Cut by transcript",
     "duration_after:number duration_before:number kept:object[] output:string removed:object status:string "
     "transcript:string"},
    {"cut_and_keep", "Cut and keep ranges", "output:string segments:integer status:string"},
    {"detect_scenes", "Detect scenes", "changes:object[] count:integer input:string shots:object[]"},
    {"detect_silence", "Detect silence",
     "count:integer duration:number input:string silences:object[] total_silence:number"},
    {"download_subtitles", "Download subtitles",
     "estimated?:boolean language:string message:string output:string status:string transcript?:string "
     "words?:integer"},
    {"download_video", "Download video",
     "browser:string cookie_file:string file_path:string message:string output_dir:string quality:string "
     "status:string url:string"},
    {"export_timeline", "Export timeline",
     "captions?:string clips:object[] duration:number format:string height:integer output:string rate:string "
     "status:string width:integer words?:integer"},
    {"export_video", "Export video", "format:string output:string preset:string quality:string status:string"},
    {"extract_audio", "Extract audio", "copied:boolean format:string output:string status:string"},
    {"generate_subtitles", "Generate subtitles",
     "burn_in?:boolean language:string message:string output:string srt_file?:string status:string "
     "transcript?:string"},
    {"generate_thumbnail", "Generate thumbnail", "output:string status:string timestamp:string"},
    {"get_file_info", "Get file info", "format:object streams:object[]|null"},
    {"get_job_status", "Get job status",
     "error:string id:string output:string progress:string status:string tool:string"},
    {"get_video_info", "Get online video info",
     "available_subtitle_langs:array|null duration:string duration_seconds:number formats:array|null "
     "fps:number has_subtitles:boolean resolution:string size_mb:number title:string"},
    {"list_jobs", "List jobs", "result:string|object[]"},
    {"list_subtitles", "List online subtitles",
     "auto_gen_subtitles:array|null has_auto:boolean has_manual:boolean manual_subtitles:array|null"},
    {"merge_clips", "Merge clips", "clips_count:integer output:string status:string"},
    {"mute_audio", "Mute audio", "output:string status:string"},
    {"normalize_audio", "Normalize audio", "message:string output:string status:string"},
    {"overlay_video", "Overlay video",
     "audio:string end:string output:string position:string start:string status:string"},
    {"preview_video", "Preview video",
     "columns:integer frames:object[] height:integer input:string output?:string rows:integer width:integer"},
    {"read_subtitles", "Read subtitles",
     "count:integer cues:object[] input:string next_offset?:integer total:integer"},
    {"remove_silence", "Remove silence",
     "duration_after:number duration_before:number kept:integer output:string removed_seconds:number "
     "status:string"},
    {"remove_subtitles", "Remove subtitles", "output:string status:string"},
    {"replace_audio", "Replace audio", "mode:string output:string status:string"},
    {"resize_video", "Resize video", "fit?:string height:integer output:string status:string width:integer"},
    {"render_edit", "Render edit",
     "captions?:string clips:object[] duration:number height:integer loudness:object music?:object output:string "
     "preset:string status:string transcript?:string transition:string width:integer words?:integer"},
    {"rotate_video", "Rotate video",
     "degrees:integer flip:string height:integer output:string status:string width:integer"},
    {"set_output_path", "Set output folder", "message:string output_dir:string status:string"},
    {"speed_change", "Change speed", "output:string speed:number status:string"},
    {"split_video", "Split video", "outputs:string[] parts:integer status:string"},
    {"timeline_view", "Timeline view",
     "changes:object[] end:string frames:object[] height:integer input:string silences:object[] start:string "
     "width:integer words:object[]"},
    {"transcribe", "Transcribe speech",
     "duration:number engine:string language:string output:string segments:integer source:string srt:string "
     "status:string text:string truncated:boolean vtt:string words:integer"},
    {"trim_video", "Trim video", "end:string output:string start:string status:string"},
    {"zoom_effect", "Zoom effect", "direction:string output:string status:string zoom:number"},
};

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    size_t blank = text.find(' ');
    if (blank != 0) words.push_back(text.substr(0, blank));
    if (blank == std::string_view::npos) break;
    text.remove_prefix(blank + 1);
  }
  return words;
}

Json TypeSchema(std::string_view type) {
  if (size_t bar = type.find('|'); bar != std::string_view::npos) {
    Json either = TypeSchema(type.substr(0, bar));
    Json other = TypeSchema(type.substr(bar + 1));
    if (either.size() == 1 && other.size() == 1) return {{"type", {either["type"], other["type"]}}};
    return {{"anyOf", {std::move(either), std::move(other)}}};
  }
  if (EndsWith(type, "[]")) return {{"type", "array"}, {"items", TypeSchema(type.substr(0, type.size() - 2))}};
  return {{"type", std::string(type)}};
}

Json ObjectSchema(Json properties, Json required) {
  Json schema = {{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) schema["required"] = std::move(required);
  return schema;
}

// The ToolError object of every failure.
Json ErrorSchema() {
  return ObjectSchema({{"code", {{"type", "string"}}},
                       {"error", {{"type", "boolean"}, {"const", true}}},
                       {"message", {{"type", "string"}}},
                       {"tool", {{"type", "string"}}}},
                      {"code", "error", "message", "tool"});
}

// The answer of a call that went on in the background as a job.
Json RunningSchema() {
  return ObjectSchema({{"job_id", {{"type", "string"}}},
                       {"message", {{"type", "string"}}},
                       {"status", {{"type", "string"}, {"const", "running"}}},
                       {"tool", {{"type", "string"}}}},
                      {"job_id", "message", "status", "tool"});
}

}  // namespace

Json SuccessSchema(std::string_view fields) {
  Json properties = Json::object();
  Json required = Json::array();
  for (std::string_view field : Words(fields)) {
    size_t colon = field.find(':');
    std::string name(field.substr(0, colon));
    bool optional = !name.empty() && name.back() == '?';
    if (optional) name.pop_back();
    properties[name] = TypeSchema(field.substr(colon + 1));
    if (!optional) required.push_back(name);
  }
  return ObjectSchema(std::move(properties), std::move(required));
}

ToolExtras ExtrasOf(std::string_view name, bool queued) {
  for (const Shape& shape : kShapes) {
    if (name != shape.name) continue;
    Json shapes = {SuccessSchema(shape.fields), ErrorSchema()};
    if (queued) shapes.push_back(RunningSchema());
    return ToolExtras{shape.title, {{"type", "object"}, {"anyOf", std::move(shapes)}}};
  }
  return ToolExtras{};
}

std::vector<std::string> DescribedTools() {
  std::vector<std::string> names;
  for (const Shape& shape : kShapes) names.push_back(shape.name);
  return names;
}

std::vector<std::string> WrittenFiles(const std::string& text, std::string_view tool) {
  Json result = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  std::vector<std::string> files;
  if (!result.is_object()) return files;
  auto add = [&](const Json& value) {
    if (!value.is_string() || value.get_ref<const std::string&>().empty()) return;
    std::string path = AbsolutePath(value.get<std::string>());
    if (IsRegularFile(path) && std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
  };
  bool reads_transcript = tool == "burn_captions" || tool == "timeline_view";
  for (const char* key : {"output", "file_path", "srt_file", "srt", "vtt", "ass", "captions", "transcript"}) {
    if (reads_transcript && std::string_view(key) == "transcript") continue;
    if (auto it = result.find(key); it != result.end()) add(*it);
  }
  if (auto it = result.find("outputs"); it != result.end() && it->is_array())
    for (const Json& each : *it) add(each);
  return files;
}

}  // namespace rw
