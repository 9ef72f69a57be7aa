#include "base/scratch_dir.h"

#include <utility>

#include "base/fs.h"
#include "base/paths.h"

namespace rw {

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
