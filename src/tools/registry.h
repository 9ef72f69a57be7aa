#pragma once
#include <memory>

#include "config/config.h"
#include "jobs/queue.h"
#include "mcp/tool.h"
#include "tools/tool_env.h"

namespace rw {

// The runners built from the configuration, owned for the life of the server.
struct Runners;
struct RunnersDeleter {
  void operator()(Runners* r) const;
};
using RunnersPtr = std::unique_ptr<Runners, RunnersDeleter>;

// Builds the ffmpeg, yt-dlp and whisper runners from `config` and registers
// the 28 tools into `table`. Keep the returned runners alive while serving.
RunnersPtr Register(ToolTable& table, Config& config, Queue& queue);

// Calls one tool as the server does: arguments that no program could be
// handed are refused first, then the handler runs.
HandlerResult CallTool(const ToolDef& def, const ToolCall& call, ToolEnv& env);

}  // namespace rw
