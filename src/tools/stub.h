#pragma once
// Placeholder for a tool family that is still being written.
#include "tools/common.h"
#include "tools/tool_env.h"

namespace rw {
inline HandlerResult NotYetImplemented(const ToolCall&, ToolEnv&) {
  return ErrorResult("INVALID_INPUT", "not implemented yet", "");
}
inline ToolDef StubTool(const char* name) { return ToolDef{{name, "Not implemented yet.", {}}, NotYetImplemented}; }
}  // namespace rw
