#include "tools/stub.h"
#include "tools/tools.h"

namespace rw {
const ToolDef kMuteAudio = StubTool("mute_audio");
const ToolDef kReplaceAudio = StubTool("replace_audio");
const ToolDef kNormalizeAudio = StubTool("normalize_audio");
}  // namespace rw
