#include "tools/stub.h"
#include "tools/tools.h"

namespace rw {
const ToolDef kGenerateSubtitles = StubTool("generate_subtitles");
const ToolDef kAddSubtitleFile = StubTool("add_subtitle_file");
const ToolDef kRemoveSubtitles = StubTool("remove_subtitles");
}  // namespace rw
