#include "media/output_name.h"

#include <cerrno>

#include "base/fs.h"
#include "base/paths.h"

namespace rw {

std::vector<std::string> ExactOutputArgs(const std::string& output) {
  if (output.find('%') == std::string::npos) return {output};
  return {"-update", "1", output};
}

namespace {
// Bytes of the output's name kept in the temporary name: with the dot, the
// random part and an extension it stays well under 255.
constexpr size_t kMaxStem = 180;
}  // namespace

Expected<std::string> CreateTempBeside(const std::string& output, unsigned mode) {
  std::string ext = Extension(output);
  std::string stem = BaseName(output);
  if (stem.size() >= ext.size()) stem.erase(stem.size() - ext.size());
  if (stem.size() > kMaxStem) {
    size_t cut = kMaxStem;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
    stem.resize(cut);
  }
  if (ext.size() > 16) ext.clear();  // no real extension is that long
  return CreateUniqueFile(DirName(output), "." + stem + ".", ext, mode);
}

Expected<void> WriteFinished(const std::string& path, const std::string& data, unsigned mode) {
  if (IsDirectory(path)) return Fail("open " + path + ": " + ErrnoText(EISDIR));
  auto temp = CreateTempBeside(path, mode);
  if (!temp) return Fail(temp.error());
  auto written = WriteFile(*temp, data, mode);
  if (written) written = RenameOver(*temp, path);
  if (!written) RemoveAll(*temp);
  return written;
}

}  // namespace rw
