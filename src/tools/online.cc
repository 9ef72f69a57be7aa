#include "tools/stub.h"
#include "tools/tools.h"

namespace rw {
const ToolDef kGetVideoInfo = StubTool("get_video_info");
const ToolDef kDownloadVideo = StubTool("download_video");
}  // namespace rw
