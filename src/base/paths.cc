#include "base/paths.h"

#include <vector>

namespace rw {

namespace {
bool IsSep(char c) { return c == '/' || c == '\\'; }
}  // namespace

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(elem);
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return CleanPath(joined);
}

bool IsAbsPath(std::string_view path) { return !path.empty() && path[0] == '/'; }

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  size_t end = path.size();
  while (end > 0 && IsSep(path[end - 1])) --end;
  if (end == 0) return "/";
  size_t begin = end;
  while (begin > 0 && !IsSep(path[begin - 1])) --begin;
  return std::string(path.substr(begin, end - begin));
}

std::string Extension(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (IsSep(c)) break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

std::string DirName(std::string_view path) {
  size_t i = path.size();
  while (i > 0 && path[i - 1] != '/') --i;
  return CleanPath(path.substr(0, i));
}

std::string PositionalPath(std::string_view path) {
  if (!path.empty() && path[0] == '-') return "./" + std::string(path);
  return std::string(path);
}

}  // namespace rw
