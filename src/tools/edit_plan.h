#pragma once
// The plan of an edit that several tools take: pieces of one or more videos
// in order, and the frame they are brought to.
//   clips   1 to 500 of {"input", "start", "end"} (start and end default to
//           the whole input), each with an optional "anchor" (where the
//           frame sits, as crop_video takes it) or "x" (the crop's left
//           edge, in pixels of the picture as shown);
//   aspect  "W:H" (default: the first clip's picture as shown);
//   size    the short side in pixels (default 1080, or what the caller's
//           preset is made for);
//   fit     crop (default: fill the frame and cut by the anchor) or pad.
// Clips may repeat, overlap or go back in time: an edit may reorder.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"
#include "media/timeline.h"
#include "mcp/tool.h"
#include "tools/framing.h"
#include "tools/tool_env.h"

namespace rw {

inline constexpr size_t kMaxPlanClips = 500;

// What one probe tells of an input.
struct PlanSource {
  std::string path;     // absolute
  FrameSize shown;      // the picture as shown (rotation applied, pixels square)
  FrameRate rate;       // as the stream gives it (30000/1001 kept)
  double duration = 0;  // seconds
  bool has_audio = false;
  int audio_channels = 0;  // of its first sound track
};

struct PlanClip {
  size_t source = 0;        // index into EditPlan::sources
  double start = 0, end = 0;  // seconds in the input
  FrameRect crop;           // the part of the shown picture kept (all of it for pad)
};

struct EditPlan {
  std::vector<PlanSource> sources;  // one per distinct input, in first use
  std::vector<PlanClip> clips;
  FrameSize frame;  // the output's picture, even sides
  FrameRate rate;   // the first clip's
  Fit fit = Fit::kCrop;
};

// The reading of "ffprobe -show_streams -show_format" JSON of `path`, or
// the refusal's message (no picture in it).
Expected<PlanSource> SourceFromProbe(const Json& probe, const std::string& path);

// "30000/1001" -> {30000, 1001}; nothing for "0/0" or what is not a rate.
std::optional<FrameRate> ParseFrameRate(const std::string& text);

// Reads and checks the plan of `call` (one probe per distinct input); the
// refusal comes as the tool's error result: INVALID_INPUT for a malformed
// argument, FILE_NOT_FOUND for a missing input, INVALID_TIMESTAMP naming
// the clip ("clips[2]: ...") for a clip past its input's end or of no
// length.
tl::expected<EditPlan, ToolResult> ReadEditPlan(const ToolCall& call, ToolEnv& env, const char* tool,
                                                int default_short_side = 1080);

// The transcript each clip names ("transcript": a .words.json file), as
// absolute paths by clip ("" where none is named); the refusal as
// ReadEditPlan's. Call it after ReadEditPlan.
tl::expected<std::vector<std::string>, ToolResult> ReadClipTranscripts(const ToolCall& call, const char* tool);

// The plan laid out on its own frame grid, as the project files hold it.
Timeline PlanTimeline(const EditPlan& plan, const std::string& name);

// The words said in the kept ranges, from each clip's transcript: the one
// named in `given` for that clip (by index; "" or a missing entry: look),
// else the first of TranscriptPlaces(output_dir, its input).
struct PlanWords {
  struct Word {
    double start = 0, end = 0;  // seconds in the edit
    size_t clip = 0;
    std::string text;
  };
  std::vector<Word> words;               // in the edit's order
  std::vector<std::string> transcripts;  // the files read
  std::string language;                  // the first transcript's
  // Words a transcript places beyond its input's end: it belongs to
  // another file, and they are left out.
  size_t ignored = 0;
  std::vector<bool> clip_has_transcript;  // by clip
};
// `timeline` is PlanTimeline(plan, ...), or one whose clips sit at other
// places (joins that overlap). A transcript that cannot be read is passed
// over, as if there were none.
PlanWords ReadPlanWords(const EditPlan& plan, const Timeline& timeline, const std::string& output_dir,
                        const std::vector<std::string>& given = {});

}  // namespace rw
