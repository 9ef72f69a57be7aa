#include "base/log.h"

#include <ctime>
#include <string>

#include "base/system.h"

namespace rw {

void LogLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local = LocalTime(now);
  char prefix[32];
  size_t n = std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(prefix, n);
  line.append(message);
  if (line.empty() || line.back() != '\n') line += '\n';
  WriteStderr(line);
}

}  // namespace rw
