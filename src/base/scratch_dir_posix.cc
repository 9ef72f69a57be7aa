#include "base/scratch_dir.h"

#include <stdlib.h>

#include <cerrno>

#include "base/fs.h"
#include "base/paths.h"

namespace rw {

Expected<ScratchDir> ScratchDir::Create(const std::string& temp_dir, const std::string& prefix) {
  std::string name = JoinPath(temp_dir, prefix + "XXXXXX");
  // mkdtemp picks an unused random name and creates it with mode 0700.
  if (!::mkdtemp(name.data()))
    return Fail("cannot create scratch directory in '" + temp_dir + "': " + ErrnoText(errno));
  return ScratchDir(std::move(name));
}

}  // namespace rw
