#include <windows.h>

#include "base/system.h"
#include "base/utf16.h"

namespace rw {

std::tm LocalTime(std::time_t when) {
  std::tm local{};
  localtime_s(&local, &when);
  return local;
}

std::string GetEnv(const char* name) {
  auto wide_name = ToWide(name);
  if (!wide_name) return "";
  std::wstring value(256, L'\0');
  for (;;) {
    DWORD n = ::GetEnvironmentVariableW(wide_name->c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return "";
    if (n < value.size()) {
      value.resize(n);
      break;
    }
    value.resize(n);
  }
  auto text = FromWide(value);
  return text ? *text : "";
}

void WriteStderr(std::string_view text) {
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  size_t off = 0;
  while (off < text.size()) {
    DWORD written = 0;
    if (!::WriteFile(err, text.data() + off, static_cast<DWORD>(text.size() - off), &written, nullptr) ||
        written == 0)
      return;
    off += written;
  }
}

std::string RunningProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return "";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    if (path.size() >= 32768) return "";
    path.resize(path.size() * 2);
  }
  auto text = FromWide(path);
  return text ? *text : "";
}

}  // namespace rw
