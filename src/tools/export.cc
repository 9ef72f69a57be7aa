#include "tools/stub.h"
#include "tools/tools.h"

namespace rw {
const ToolDef kExportVideo = StubTool("export_video");
const ToolDef kGenerateThumbnail = StubTool("generate_thumbnail");
}  // namespace rw
