// Stand-in child: handle_probe <handle as hex> tries to write "x" through
// that handle value and prints "wrote <hex>" or "refused <hex>" on standard
// output (the value as it understood it). A handle inherited from the parent
// keeps its value in the child, so "refused" means it was not inherited.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  unsigned long long value = std::wcstoull(argv[1], nullptr, 16);
  HANDLE probe = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
  DWORD n = 0;
  bool wrote = ::WriteFile(probe, "x", 1, &n, nullptr) && n == 1;
  char line[64];
  int len = std::snprintf(line, sizeof line, "%s %llx", wrote ? "wrote" : "refused", value);
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(len), &n, nullptr);
  return 0;
}
