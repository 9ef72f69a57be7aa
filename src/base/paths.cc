#include "base/paths.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/strings.h"

namespace rw {

namespace {

bool IsSep(char c) { return c == '/' || c == '\\'; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

// The elements of `path` (split at any of `seps`) without empty and "."
// elements, each ".." taking the element before it away; a ".." with
// nothing before it stays in a relative path and goes in a rooted one.
std::vector<std::string_view> CleanElements(std::string_view path, std::string_view seps, bool rooted) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = std::min(path.find_first_of(seps, i), path.size());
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
  return parts;
}

// `out` (the root, if any) followed by the cleaned elements, `sep` between
// them; "." when that leaves nothing.
std::string AppendElements(std::string out, const std::vector<std::string_view>& parts, char sep) {
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += sep;
    out += parts[k];
  }
  if (out.empty()) out = ".";
  return out;
}

// ---------------------------------------------------------------------------
// POSIX

std::string CleanPosix(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts = CleanElements(path, "/", rooted);
  return AppendElements(rooted ? "/" : "", parts, '/');
}

std::string JoinPosix(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPosix(b);
  if (b.empty()) return CleanPosix(a);
  std::string joined(a);
  joined += '/';
  joined += b;
  return CleanPosix(joined);
}

// ---------------------------------------------------------------------------
// Windows

enum class VolumeKind { kNone, kDrive, kUnc, kLongPath, kDevice };

// The volume a Windows path begins with, and what follows it.
struct Volume {
  VolumeKind kind = VolumeKind::kNone;
  std::string root;       // C:, \\server\share, \\?\C:, \\?\UNC\server\share, \\.\COM1, or ""
  std::string_view rest;  // the path after the volume

  // UNC, long-path and device volumes stand at a root of their own; a drive
  // or no volume is rooted only when the rest begins with a separator.
  bool Rooted() const {
    if (kind == VolumeKind::kUnc || kind == VolumeKind::kLongPath || kind == VolumeKind::kDevice) return true;
    return !rest.empty() && IsSep(rest[0]);
  }
};

// The end of the element that starts at `pos`.
size_t ElementEnd(std::string_view path, size_t pos) {
  while (pos < path.size() && !IsSep(path[pos])) ++pos;
  return pos;
}

// Appends "\" and the element of `path` at `*pos` to `root`, and moves `*pos`
// to the separator after it. Returns false when there is no such element.
bool TakeElement(std::string_view path, size_t* pos, std::string* root) {
  if (*pos >= path.size()) return false;
  size_t end = ElementEnd(path, *pos);
  if (end == *pos) return false;
  *root += '\\';
  root->append(path.substr(*pos, end - *pos));
  *pos = end;
  return true;
}

Volume ParseVolume(std::string_view path) {
  Volume v;
  v.rest = path;
  if (path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == ':') {
    v.kind = VolumeKind::kDrive;
    v.root = std::string(path.substr(0, 2));
    v.rest = path.substr(2);
    return v;
  }
  if (path.size() < 3 || !IsSep(path[0]) || !IsSep(path[1]) || IsSep(path[2])) return v;
  size_t pos;
  if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && IsSep(path[3])) {
    // \\?\ (long paths) or \\.\ (devices): the prefix and the volume after it.
    v.kind = path[2] == '?' ? VolumeKind::kLongPath : VolumeKind::kDevice;
    v.root = path[2] == '?' ? "\\\\?" : "\\\\.";
    pos = 4;
    size_t first = pos;
    if (!TakeElement(path, &pos, &v.root)) {
      v.root += '\\';
    } else if (EqualFoldAscii(path.substr(first, pos - first), "UNC")) {
      if (pos < path.size()) ++pos;
      if (TakeElement(path, &pos, &v.root) && pos < path.size()) {
        ++pos;
        TakeElement(path, &pos, &v.root);
      }
    }
  } else {
    // \\server\share
    v.kind = VolumeKind::kUnc;
    v.root = "\\";
    pos = 2;
    TakeElement(path, &pos, &v.root);
    if (pos + 1 < path.size() && !IsSep(path[pos + 1])) {
      ++pos;
      TakeElement(path, &pos, &v.root);
    }
  }
  v.rest = path.substr(pos);
  return v;
}

std::string CleanWindows(std::string_view path) {
  if (path.empty()) return ".";
  Volume v = ParseVolume(path);
  bool rooted = v.Rooted();
  std::vector<std::string_view> parts = CleanElements(v.rest, "/\\", rooted);
  std::string out = v.root;
  // A share or a device alone is written without a separator after it
  // (\\server\share); the root directory of a drive keeps it (C:\).
  if (rooted && (!parts.empty() || v.root.empty() || v.root.back() == ':')) out += '\\';
  return AppendElements(std::move(out), parts, '\\');
}

std::string JoinWindows(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanWindows(b);
  if (b.empty()) return CleanWindows(a);
  Volume va = ParseVolume(a);
  Volume vb = ParseVolume(b);
  std::string joined;
  if (vb.kind == VolumeKind::kNone && vb.Rooted()) {
    // \x: the root of a's volume (of the current drive when a has none).
    joined = va.root;
    joined += b;
    return CleanWindows(joined);
  }
  if (vb.kind != VolumeKind::kNone) {
    // A volume of its own: b stands alone unless it is relative to the
    // current directory of a's own drive.
    bool same_drive = vb.kind == VolumeKind::kDrive && !vb.Rooted() && va.kind == VolumeKind::kDrive &&
                      EqualFoldAscii(va.root, vb.root);
    if (!same_drive) return CleanWindows(b);
    b = vb.rest;
    if (b.empty()) return CleanWindows(a);
  }
  joined = a;
  // D: and x give D:x, not D:\x.
  if (!(va.kind == VolumeKind::kDrive && va.rest.empty())) joined += '\\';
  joined += b;
  return CleanWindows(joined);
}

// A name with the superscript digit ¹, ² or ³ (U+00B9, U+00B2, U+00B3) after
// it, in UTF-8.
bool IsSuperscriptDigit(std::string_view s) { return s == "\xC2\xB9" || s == "\xC2\xB2" || s == "\xC2\xB3"; }

}  // namespace

std::string CleanPath(std::string_view path, PathStyle style) {
  return style == PathStyle::kWindows ? CleanWindows(path) : CleanPosix(path);
}

std::string JoinPath(std::string_view a, std::string_view b, PathStyle style) {
  return style == PathStyle::kWindows ? JoinWindows(a, b) : JoinPosix(a, b);
}

bool IsAbsPath(std::string_view path, PathStyle style) {
  if (style == PathStyle::kPosix) return !path.empty() && path[0] == '/';
  Volume v = ParseVolume(path);
  return v.kind != VolumeKind::kNone && v.Rooted();
}

std::string BaseName(std::string_view path, PathStyle style) {
  if (path.empty()) return ".";
  if (style == PathStyle::kWindows) {
    path = ParseVolume(path).rest;
    if (path.empty()) return ".";
  }
  size_t end = path.size();
  while (end > 0 && IsSep(path[end - 1])) --end;
  if (end == 0) return style == PathStyle::kWindows ? "\\" : "/";
  size_t begin = end;
  while (begin > 0 && !IsSep(path[begin - 1])) --begin;
  return std::string(path.substr(begin, end - begin));
}

std::string Extension(std::string_view path, PathStyle style) {
  if (style == PathStyle::kWindows) path = ParseVolume(path).rest;
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (IsSep(c)) break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

bool ExtensionIn(std::string_view path, std::initializer_list<std::string_view> extensions) {
  std::string ext = AsciiLower(Extension(path));
  return std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

std::string WithoutExtension(std::string_view path, PathStyle style) {
  return std::string(path.substr(0, path.size() - Extension(path, style).size()));
}

std::string DirName(std::string_view path, PathStyle style) {
  if (style == PathStyle::kWindows) {
    Volume v = ParseVolume(path);
    size_t i = v.rest.size();
    while (i > 0 && !IsSep(v.rest[i - 1])) --i;
    std::string dir = v.root;
    dir += v.rest.substr(0, i);
    return CleanWindows(dir);
  }
  size_t i = path.size();
  while (i > 0 && path[i - 1] != '/') --i;
  return CleanPosix(path.substr(0, i));
}

std::string PositionalPath(std::string_view path) {
  if (!path.empty() && path[0] == '-') return "./" + std::string(path);
  return std::string(path);
}

bool IsReservedDeviceName(std::string_view name) {
  // The system looks at the name up to its extension or stream, blanks at
  // its end dropped.
  size_t end = name.find_first_of(".:");
  if (end == std::string_view::npos) end = name.size();
  while (end > 0 && name[end - 1] == ' ') --end;
  name = name.substr(0, end);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (EqualFoldAscii(name, device)) return true;
  if (name.size() < 4) return false;
  std::string_view stem = name.substr(0, 3);
  if (!EqualFoldAscii(stem, "COM") && !EqualFoldAscii(stem, "LPT")) return false;
  std::string_view number = name.substr(3);
  return (number.size() == 1 && number[0] >= '0' && number[0] <= '9') || IsSuperscriptDigit(number);
}

bool NamesDevice(std::string_view path, PathStyle style) {
  if (style == PathStyle::kPosix) return false;
  Volume v = ParseVolume(path);
  if (v.kind == VolumeKind::kDevice) return true;
  if (v.kind == VolumeKind::kLongPath) {
    // Only \\?\C: and \\?\UNC\... name places in a file system.
    std::string_view after = std::string_view(v.root).substr(4);
    bool drive = after.size() == 2 && IsAsciiLetter(after[0]) && after[1] == ':';
    bool unc = after.size() > 3 && EqualFoldAscii(after.substr(0, 4), "UNC\\");
    if (!drive && !unc) return true;
  }
  size_t i = 0;
  while (i < v.rest.size()) {
    size_t j = ElementEnd(v.rest, i);
    if (IsReservedDeviceName(v.rest.substr(i, j - i))) return true;
    i = j + 1;
  }
  return false;
}

}  // namespace rw
