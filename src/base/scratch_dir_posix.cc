#include "base/scratch_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <utility>

#include "base/fs.h"
#include "base/paths.h"

namespace rw {

Expected<ScratchDir> ScratchDir::Create(const std::string& temp_dir) {
  std::string name = JoinPath(temp_dir, "call-XXXXXX");
  // mkdtemp picks an unused random name and creates it with mode 0700.
  if (!::mkdtemp(name.data()))
    return Fail("cannot create scratch directory in '" + temp_dir + "': " + ErrnoText(errno));
  return ScratchDir(std::move(name));
}

ScratchDir::ScratchDir(ScratchDir&& other) noexcept : path_(std::exchange(other.path_, std::string())) {}

ScratchDir& ScratchDir::operator=(ScratchDir&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) RemoveAll(path_);
    path_ = std::exchange(other.path_, std::string());
  }
  return *this;
}

ScratchDir::~ScratchDir() {
  if (!path_.empty()) RemoveAll(path_);
}

std::string ScratchDir::File(std::string_view name) const { return JoinPath(path_, name); }

}  // namespace rw
