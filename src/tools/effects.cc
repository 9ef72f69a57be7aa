#include "tools/stub.h"
#include "tools/tools.h"

namespace rw {
const ToolDef kAddFade = StubTool("add_fade");
const ToolDef kAddWatermark = StubTool("add_watermark");
const ToolDef kBlurRegion = StubTool("blur_region");
}  // namespace rw
