#include <windows.h>

#include <string>

#include "base/fs.h"
#include "base/paths.h"
#include "base/random.h"
#include "base/scratch_dir.h"
#include "base/utf16.h"
#include "base/win_error.h"

namespace rw {

Expected<ScratchDir> ScratchDir::Create(const std::string& temp_dir, const std::string& prefix) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  DWORD err = ERROR_ALREADY_EXISTS;
  // An unpredictable name, created only if nothing has it yet; a taken name
  // is drawn again.
  for (int attempt = 0; attempt < 100 && err == ERROR_ALREADY_EXISTS; ++attempt) {
    std::string name = prefix;
    while (name.size() < prefix.size() + 12) {
      unsigned char b = SecureRandomByte();
      if (b < 252) name += kAlphabet[b % 36];
    }
    std::string path = JoinPath(temp_dir, name);
    auto wide = ToWide(path);
    if (!wide) return Fail("cannot create scratch directory in '" + temp_dir + "': " + wide.error());
    if (::CreateDirectoryW(wide->c_str(), nullptr)) return ScratchDir(std::move(path));
    err = ::GetLastError();
  }
  return Fail("cannot create scratch directory in '" + temp_dir + "': " + WinErrorText(err));
}

}  // namespace rw
