#include "process/command_line.h"

#include <string_view>

namespace rw {

namespace {

void AppendArgument(std::string_view arg, std::string* line) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    line->append(arg);
    return;
  }
  line->push_back('"');
  size_t backslashes = 0;  // a run not yet written: its length depends on what follows
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // 2n+1 backslashes and a quote read back as n backslashes and a quote.
      line->append(2 * backslashes + 1, '\\');
    } else {
      line->append(backslashes, '\\');
    }
    line->push_back(c);
    backslashes = 0;
  }
  // Before the closing quote, 2n backslashes read back as n.
  line->append(2 * backslashes, '\\');
  line->push_back('"');
}

}  // namespace

std::string BuildCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i > 0) line.push_back(' ');
    AppendArgument(argv[i], &line);
  }
  return line;
}

}  // namespace rw
