#pragma once
// JSON-RPC 2.0 over newline-delimited JSON: one message per input line, one
// answer line per request, answered strictly in order.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/expected.h"
#include "mcp/tool.h"

namespace rw {

class Server {
 public:
  explicit Server(ToolTable& tools) : tools_(tools) {}

  // Handles one input line (without its line feed). Returns the answer line
  // (without line feed), or nothing for notifications and client responses.
  std::optional<std::string> HandleLine(std::string_view line, const Context& ctx);

  // Reads lines from in_fd and writes answers to out_fd until the input ends
  // (success; an unterminated last line is dropped) or serving fails or the
  // context is cancelled (the error that ended it).
  Expected<void> Serve(int in_fd, int out_fd, const Context& ctx);

 private:
  std::string HandleRequest(const std::string& method, const std::string& id, const Json* params,
                            const Context& ctx);
  std::string CallTool(const std::string& id, const Json* params, const Context& ctx);
  std::string ListTools(const std::string& id, const Json* params);

  ToolTable& tools_;
  // Set by Serve: writes the answers held back so far, before a tool runs.
  std::function<void()> before_tool_call_;
};

// Names of the server, announced in the initialize answer.
inline constexpr const char* kServerName = "reelwright";
inline constexpr const char* kServerVersion = "1.0.0";
inline constexpr const char* kProtocolVersion = "2024-11-05";

}  // namespace rw
