#include "process/subprocess.h"

namespace rw {

std::string RefusedRequest(const ProcessRequest& request) {
  auto holds_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  if (holds_nul(request.program)) return "exec: program name holds a NUL byte";
  for (size_t i = 0; i < request.args.size(); ++i)
    if (holds_nul(request.args[i]))
      return "exec " + request.program + ": argument " + std::to_string(i + 1) + " holds a NUL byte";
  return "";
}

}  // namespace rw
