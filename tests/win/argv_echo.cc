// Stand-in child: writes back the arguments it finds on its command line,
// each as UTF-8 followed by a NUL byte, on standard output. It reads them
// twice, through CommandLineToArgvW (as ffmpeg does) and through the C
// runtime's argv, and exits with status 3 when the two readings differ.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
  int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "<not text>";
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

bool WriteAll(HANDLE h, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    DWORD n = 0;
    if (!::WriteFile(h, data.data() + done, static_cast<DWORD>(data.size() - done), &n, nullptr)) return false;
    done += n;
  }
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!words) return 2;
  std::string out;
  bool same = count == argc;
  for (int i = 0; i < count; ++i) {
    out += Utf8(words[i]);
    out.push_back('\0');
    if (same && std::wcscmp(words[i], argv[i]) != 0) same = false;
  }
  ::LocalFree(words);
  if (!WriteAll(::GetStdHandle(STD_OUTPUT_HANDLE), out)) return 2;
  return same ? 0 : 3;
}
