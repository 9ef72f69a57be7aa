#include <windows.h>

#include "base/utf16.h"
#include "base/win_error.h"

namespace rw {

std::string WinErrorText(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "no such file or directory";
    case ERROR_ACCESS_DENIED:
      return "permission denied";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return "file exists";
    case ERROR_INVALID_NAME:
      return "invalid file name";
    case ERROR_DISK_FULL:
      return "no space left on device";
    case ERROR_SHARING_VIOLATION:
      return "file in use by another process";
    default:
      break;
  }
  wchar_t* buffer = nullptr;
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer) {
    auto narrow = FromWide(std::wstring_view(buffer, n));
    if (narrow) text = *narrow;
  }
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) return "windows error " + std::to_string(code);
  if (text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string WinCallError(const char* call, unsigned long code) {
  return std::string(call) + " failed (code " + std::to_string(code) + "): " + WinErrorText(code);
}

}  // namespace rw
