#pragma once
// A private directory for one call's scratch files (concat lists, segments,
// extracted audio), created inside the temp directory with mode 0700 under an
// unpredictable name, and removed with everything in it when the object goes.
#include <string>
#include <string_view>

#include "base/expected.h"

namespace rw {

class ScratchDir {
 public:
  // Creates "<temp_dir>/<prefix>XXXXXX" (mkdtemp; twelve characters on
  // Windows). Fails with "cannot create scratch directory in '<temp_dir>': <cause>".
  static Expected<ScratchDir> Create(const std::string& temp_dir, const std::string& prefix = "call-");

  ScratchDir(ScratchDir&& other) noexcept;
  ScratchDir& operator=(ScratchDir&& other) noexcept;
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();

  const std::string& path() const { return path_; }
  // path() joined with `name`.
  std::string File(std::string_view name) const;

 private:
  explicit ScratchDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace rw
