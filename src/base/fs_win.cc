#include <windows.h>

#include <cerrno>

#include "base/fs.h"
#include "base/paths.h"
#include "base/system.h"
#include "base/utf16.h"
#include "base/win_error.h"

namespace rw {

namespace {

// A UTF-8 path as the system takes it; text that is not UTF-8 opens nothing.
std::wstring Wide(const std::string& path) {
  auto wide = ToWide(path);
  return wide ? *wide : std::wstring();
}

DWORD Attributes(const std::string& path) {
  std::wstring wide = Wide(path);
  if (wide.empty()) {
    ::SetLastError(ERROR_INVALID_NAME);
    return INVALID_FILE_ATTRIBUTES;
  }
  return ::GetFileAttributesW(wide.c_str());
}

bool Missing(DWORD err) {
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME ||
         err == ERROR_BAD_NETPATH || err == ERROR_BAD_NET_NAME || err == ERROR_INVALID_DRIVE;
}

// Opens an existing file or directory only to ask about it.
HANDLE OpenForQuery(const std::string& path) {
  std::wstring wide = Wide(path);
  if (wide.empty()) return INVALID_HANDLE_VALUE;
  return ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool IsSep(char c) { return c == '/' || c == '\\'; }

}  // namespace

Expected<void> MkdirAll(const std::string& path, unsigned) {
  DWORD attrs = Attributes(path);
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return {};
    return Fail("mkdir " + path + ": " + ErrnoText(ENOTDIR));
  }
  std::wstring wide = Wide(path);
  if (wide.empty()) return Fail("mkdir " + path + ": invalid file name");
  // Create the parent first, then this element; a root needs no creating.
  size_t end = path.size();
  while (end > 1 && IsSep(path[end - 1])) --end;
  size_t sep = path.find_last_of("/\\", end - 1);
  if (sep != std::string::npos && sep > 0) {
    std::string parent = path.substr(0, sep);
    if (!(parent.size() == 2 && parent[1] == ':') && CleanPath(parent) != CleanPath(path)) {
      auto made = MkdirAll(parent, 0);
      if (!made) return made;
    }
  }
  if (!::CreateDirectoryW(wide.c_str(), nullptr)) {
    DWORD err = ::GetLastError();
    attrs = Attributes(path);
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
    return Fail("mkdir " + path + ": " + WinErrorText(err));
  }
  return {};
}

bool PathMissing(const std::string& path) {
  if (Attributes(path) != INVALID_FILE_ATTRIBUTES) return false;
  return Missing(::GetLastError());
}

bool IsRegularFile(const std::string& path) {
  DWORD attrs = Attributes(path);
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

bool IsDirectory(const std::string& path) {
  DWORD attrs = Attributes(path);
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsReadOnly(const std::string& path) {
  DWORD attrs = Attributes(path);
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY);
}

// Windows keeps who may write a file in its access list, not in mode bits.
unsigned PermissionBits(const std::string&, unsigned fallback) { return fallback; }

std::string AbsolutePath(const std::string& path) {
  if (IsAbsPath(path)) return CleanPath(path);
  std::wstring wide = Wide(path);
  if (wide.empty()) return CleanPath(path);
  // The system resolves a drive-relative or rooted name against the current
  // directory of that drive.
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return CleanPath(path);
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  auto text = FromWide(full);
  return text ? CleanPath(*text) : CleanPath(path);
}

FileStamp StampOf(const std::string& path) {
  HANDLE h = OpenForQuery(path);
  if (h == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = ::GetFileInformationByHandle(h, &info);
  ::CloseHandle(h);
  if (!ok) return {};
  auto join = [](DWORD high, DWORD low) { return (static_cast<unsigned long long>(high) << 32) | low; };
  // FILETIME counts 100 ns ticks.
  long long mtime = static_cast<long long>(join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
  return FileStamp{true, info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
                   join(info.nFileSizeHigh, info.nFileSizeLow), mtime * 100};
}

bool SameFile(const std::string& a, const std::string& b) {
  if (AbsolutePath(a) == AbsolutePath(b)) return true;
  // Names differing in case, short names, links: the same volume and file index.
  FileStamp sa = StampOf(a), sb = StampOf(b);
  return sa.exists && sb.exists && sa.dev == sb.dev && sa.ino == sb.ino;
}

Expected<std::string> ReadFile(const std::string& path) {
  std::wstring wide = Wide(path);
  if (wide.empty()) return Fail("open " + path + ": invalid file name");
  HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail("open " + path + ": " + WinErrorText(::GetLastError()));
  std::string data;
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      DWORD err = ::GetLastError();
      ::CloseHandle(h);
      return Fail("read " + path + ": " + WinErrorText(err));
    }
    if (n == 0) break;
    data.append(buf, n);
  }
  ::CloseHandle(h);
  return data;
}

Expected<void> WriteFile(const std::string& path, std::string_view data, unsigned) {
  std::wstring wide = Wide(path);
  if (wide.empty()) return Fail("open " + path + ": invalid file name");
  HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail("open " + path + ": " + WinErrorText(::GetLastError()));
  size_t off = 0;
  while (off < data.size()) {
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - off, 1 << 20));
    if (!::WriteFile(h, data.data() + off, chunk, &n, nullptr)) {
      DWORD err = ::GetLastError();
      ::CloseHandle(h);
      return Fail("write " + path + ": " + WinErrorText(err));
    }
    off += n;
  }
  if (!::CloseHandle(h)) return Fail("close " + path + ": " + WinErrorText(::GetLastError()));
  return {};
}

void RemoveAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(FsPath(path), ec);
}

Expected<std::string> CreateUniqueFile(const std::string& dir, const std::string& prefix,
                                       const std::string& suffix, unsigned /*mode*/) {
  for (;;) {
    std::string path = JoinPath(dir, prefix + RandomFileChars(8) + suffix);
    std::wstring wide = Wide(path);
    if (wide.empty()) return Fail("open " + path + ": invalid file name");
    HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      ::CloseHandle(file);
      return path;
    }
    DWORD err = ::GetLastError();
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) return Fail("open " + path + ": " + WinErrorText(err));
  }
}

Expected<void> RenameOver(const std::string& from, const std::string& to) {
  std::wstring wide_from = Wide(from), wide_to = Wide(to);
  if (wide_from.empty() || wide_to.empty()) return Fail("rename " + from + " " + to + ": invalid file name");
  if (!::MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return Fail("rename " + from + " " + to + ": " + WinErrorText(::GetLastError()));
  return {};
}

std::string HomeDir() {
  if (std::string profile = GetEnv("USERPROFILE"); !profile.empty()) return profile;
  std::string drive = GetEnv("HOMEDRIVE"), rest = GetEnv("HOMEPATH");
  if (!drive.empty() && !rest.empty()) return drive + rest;
  return "";
}

std::string SystemTempDir() {
  std::wstring temp(MAX_PATH + 1, L'\0');
  DWORD n = ::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data());
  if (n == 0 || n > temp.size()) return "C:\\Windows\\Temp";
  temp.resize(n);
  auto text = FromWide(temp);
  if (!text) return "C:\\Windows\\Temp";
  // "C:\Users\x\AppData\Local\Temp\" without its closing separator (a root keeps it).
  if (text->size() > 3 && IsSep(text->back())) text->pop_back();
  return *text;
}

}  // namespace rw
