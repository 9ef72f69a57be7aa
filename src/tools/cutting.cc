#include "tools/stub.h"
#include "tools/tools.h"

namespace rw {
const ToolDef kTrimVideo = StubTool("trim_video");
const ToolDef kCutAndKeep = StubTool("cut_and_keep");
const ToolDef kMergeClips = StubTool("merge_clips");
const ToolDef kSplitVideo = StubTool("split_video");
const ToolDef kSpeedChange = StubTool("speed_change");
const ToolDef kAddIntroOutro = StubTool("add_intro_outro");
}  // namespace rw
