// Stand-in child with a child of its own, as yt-dlp starts ffmpeg:
//   spawn_tree <id file>   starts "spawn_tree --sleep" (handing on its
//                          standard handles), writes "<own id> <child id>"
//                          into <id file> (whole, through a rename), sleeps
//   spawn_tree --sleep     sleeps
// The sleeps are long, but not endless, so a runner that fails to kill them
// still lets a test run end.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

constexpr DWORD kSleepMs = 120000;

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  if (std::wcscmp(argv[1], L"--sleep") == 0) {
    ::Sleep(kSleepMs);
    return 0;
  }
  wchar_t self[32768];
  DWORD n = ::GetModuleFileNameW(nullptr, self, 32768);
  if (n == 0 || n == 32768) return 2;
  std::wstring command_line = L"\"" + std::wstring(self) + L"\" --sleep";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(self, command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &info))
    return 4;
  ::CloseHandle(info.hThread);

  std::string ids = std::to_string(::GetCurrentProcessId()) + " " + std::to_string(info.dwProcessId);
  std::wstring temp = std::wstring(argv[1]) + L".part";
  HANDLE file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 5;
  DWORD written = 0;
  BOOL ok = ::WriteFile(file, ids.data(), static_cast<DWORD>(ids.size()), &written, nullptr);
  ::CloseHandle(file);
  if (!ok || !::MoveFileExW(temp.c_str(), argv[1], MOVEFILE_REPLACE_EXISTING)) return 5;
  ::Sleep(kSleepMs);
  return 0;
}
