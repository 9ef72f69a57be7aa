#pragma once
// File-system helpers with messages in the form "op path: cause".
#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.h"

namespace rw {

// `count` letters and digits from the system's secure random source.
std::string RandomFileChars(size_t count);

// The system's description of an errno value, lower-cased ("no such file or directory").
std::string ErrnoText(int err);

// Creates `path` and every missing parent with `mode`. An existing directory
// is fine; an existing non-directory fails ("mkdir p: not a directory").
Expected<void> MkdirAll(const std::string& path, unsigned mode = 0755);

// True when stat(path) (following links) reports that nothing exists there:
// ENOENT or ENOTDIR. Every other outcome, errors included, counts as present.
bool PathMissing(const std::string& path);

bool IsRegularFile(const std::string& path);

// `path` made absolute against the working directory and cleaned.
std::string AbsolutePath(const std::string& path);

// True when `a` and `b` name the same file: equal cleaned absolute paths, or,
// where both exist, the same device and inode (so links are caught).
bool SameFile(const std::string& a, const std::string& b);

// What identifies one version of a file: its device, inode, size and change
// time. Two stamps differ when the file was written in between (or replaced).
struct FileStamp {
  bool exists = false;
  unsigned long long dev = 0, ino = 0, size = 0;
  long long mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const std::string& path);
bool IsDirectory(const std::string& path);

// True when `path` exists and may not be written by this user, whatever the
// super-user could do: no write permission for its owner or none for us
// (POSIX), the read-only attribute (Windows).
bool IsReadOnly(const std::string& path);

// The permission bits of `path` (0600, 0644...), `fallback` when it cannot
// be read or the system has none.
unsigned PermissionBits(const std::string& path, unsigned fallback);

Expected<std::string> ReadFile(const std::string& path);
// Writes the whole file at once with the given permission bits.
Expected<void> WriteFile(const std::string& path, std::string_view data, unsigned mode = 0644);

// Removes a file or a directory tree; missing paths are fine.
void RemoveAll(const std::string& path);

// Creates a new, empty file named `dir` / (`prefix` + random characters +
// `suffix`) that did not exist before (a name already taken is drawn again)
// and returns its path. Its permission bits are `mode` less the umask, as
// for any file a program creates (Windows has no such bits and ignores it).
// Failure: "open <path>: <cause>".
Expected<std::string> CreateUniqueFile(const std::string& dir, const std::string& prefix,
                                       const std::string& suffix, unsigned mode = 0666);

// Moves the file `from` to `to` in one step, replacing what is at `to`; both
// lie in one directory. Failure: "rename <from> <to>: <cause>".
Expected<void> RenameOver(const std::string& from, const std::string& to);

// A UTF-8 path as the standard library's path type, and back. (A plain
// string would be read in the system's code page on Windows.)
inline std::filesystem::path FsPath(std::string_view utf8) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}
inline std::string Utf8Path(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

// The user's home directory ("" when unknown) and the system temp directory.
// On POSIX the home is $HOME, else the user's entry in /etc/passwd: read
// directly, since a statically linked server cannot load the system's
// name-service modules.
std::string HomeDir();
std::string SystemTempDir();

// The home directory field of the entry for `uid` in the text of a passwd
// file (name:password:uid:gid:gecos:home:shell lines); "" when there is none.
std::string PasswdHome(std::string_view passwd, unsigned long uid);

}  // namespace rw
