// One input line through the protocol handler; the answer must be one line
// of JSON (or nothing).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "jobs/queue.h"
#include "json/json.h"
#include "mcp/server.h"
#include "tools/common.h"

namespace {

rw::Server& TheServer() {
  static rw::ToolTable tools;
  static rw::Server server(tools);
  static bool once = [] {
    tools.Add({"echo_tool", "Echoes its arguments.", {{"text", rw::ParamKind::kString, "Text", true}}},
              [](const rw::ToolCall& call) -> rw::HandlerResult {
                std::string text = rw::GetStringArg(call.args, "text");
                if (text.empty()) return rw::ErrorResult("INVALID_INPUT", "text is required", "echo_tool");
                return rw::SuccessResult({{"text", text},
                                          {"number", rw::GetFloatArg(call.args, "number", 1.5)},
                                          {"int", rw::GetIntArg(call.args, "int", 2)},
                                          {"flag", rw::GetBoolArg(call.args, "flag", true)}});
              });
    return true;
  }();
  (void)once;
  return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static rw::Context ctx;
  std::string_view line(reinterpret_cast<const char*>(data), size);
  if (line.find('\n') != std::string_view::npos) return -1;  // one line only
  auto answer = TheServer().HandleLine(line, ctx);
  if (answer) {
    if (answer->find('\n') != std::string::npos) std::abort();
    if (!nlohmann::json::accept(*answer)) std::abort();
  }
  return 0;
}
