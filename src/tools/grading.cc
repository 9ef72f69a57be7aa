#include "tools/stub.h"
#include "tools/tools.h"

namespace rw {
const ToolDef kZoomEffect = StubTool("zoom_effect");
const ToolDef kColorGrade = StubTool("color_grade");
}  // namespace rw
