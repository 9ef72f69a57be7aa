// Stand-in child that fills both output streams at once:
//   stream_flood <stdout bytes> <stderr bytes> <exit status>
// It first reads its standard input to the end and exits with status 9 if
// anything was there. Then it writes 4 KiB pieces to standard output and
// standard error in turn (byte i of standard output is 'a' + i % 26, of
// standard error 'A' + i % 26), so a reader that waits on one stream while
// the other fills up would wait for ever. Then it exits with the status.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

bool WriteAll(HANDLE h, const char* data, size_t size) {
  while (size > 0) {
    DWORD n = 0;
    if (!::WriteFile(h, data, static_cast<DWORD>(size), &n, nullptr)) return false;
    data += n;
    size -= n;
  }
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  size_t out_total = std::wcstoul(argv[1], nullptr, 10);
  size_t err_total = std::wcstoul(argv[2], nullptr, 10);
  int status = static_cast<int>(std::wcstol(argv[3], nullptr, 10));

  char sink[256];
  DWORD got = 0;
  if (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), sink, sizeof sink, &got, nullptr) && got > 0) return 9;

  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  constexpr size_t kPiece = 4096;
  std::string piece(kPiece, '\0');
  // Writes the next piece of one stream; false when the write fails.
  auto next = [&](HANDLE h, size_t* done, size_t total, char first) {
    size_t n = std::min(kPiece, total - *done);
    for (size_t i = 0; i < n; ++i) piece[i] = static_cast<char>(first + (*done + i) % 26);
    *done += n;
    return n == 0 || WriteAll(h, piece.data(), n);
  };
  size_t done_out = 0, done_err = 0;
  while (done_out < out_total || done_err < err_total) {
    if (!next(out, &done_out, out_total, 'a') || !next(err, &done_err, err_total, 'A')) return 6;
  }
  return status;
}
