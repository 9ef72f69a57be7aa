#include "media/output_name.h"

namespace rw {

std::vector<std::string> ExactOutputArgs(const std::string& output) {
  if (output.find('%') == std::string::npos) return {output};
  return {"-update", "1", output};
}

}  // namespace rw
