// set_output_path: changes Config.OutputDir for every later call (never
// written back to the configuration file).
#include "base/fs.h"
#include "tools/common.h"
#include "tools/tools.h"

namespace rw {

namespace {

HandlerResult SetOutputPath(const ToolCall& call, ToolEnv& env) {
  std::string path = GetStringArg(call.args, "path");
  if (path.empty()) return ErrorResult("INVALID_INPUT", "path is required", "set_output_path");
  if (auto refused = CheckOutputName(path, "set_output_path", "path")) return *refused;
  if (auto made = MkdirAll(path, 0755); !made)
    return ErrorResult("OUTPUT_DIR_NOT_WRITABLE", "Cannot create directory '" + path + "': " + made.error(),
                       "set_output_path");
  env.config.OutputDir = path;
  return SuccessResult(
      {{"status", "ok"}, {"output_dir", path}, {"message", "Output directory set to: " + path}});
}

}  // namespace

const ToolDef kSetOutputPath = {{"set_output_path",
                                 "Set or change the default output directory for all video operations.",
                                 {{"path", ParamKind::kString, "New output directory path", true}}},
                                SetOutputPath,
                                Scheduling::kInline};

}  // namespace rw
