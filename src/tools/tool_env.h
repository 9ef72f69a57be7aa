#pragma once
// What a tool handler is given: the shared objects created at start-up. The
// handlers hold references, so set_output_path's change reaches every call.
#include "config/config.h"
#include "jobs/queue.h"
#include "mcp/tool.h"
#include "media/ffmpeg.h"
#include "media/whisper.h"
#include "media/ytdlp.h"

namespace rw {

struct ToolEnv {
  Config& config;
  FfmpegRunner& ffmpeg;
  YtdlpRunner& ytdlp;
  WhisperRunner& whisper;
  Queue& queue;
};

using ToolFn = HandlerResult (*)(const ToolCall& call, ToolEnv& env);

// A declaration beside its handler.
struct ToolDef {
  ToolDecl decl;
  ToolFn fn;
  Scheduling scheduling = Scheduling::kQueued;
};

}  // namespace rw
