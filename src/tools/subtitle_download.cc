#include "tools/stub.h"
#include "tools/tools.h"

namespace rw {
const ToolDef kDownloadSubtitles = StubTool("download_subtitles");
const ToolDef kListSubtitles = StubTool("list_subtitles");
}  // namespace rw
