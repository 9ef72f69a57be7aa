#include "tools/stub.h"
#include "tools/tools.h"

namespace rw {
const ToolDef kGetFileInfo = StubTool("get_file_info");
}  // namespace rw
