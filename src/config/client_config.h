#pragma once
// `reelwright --client-config NAME [--write]`: what an MCP client needs to
// start this server, with the absolute path of the running binary, and where
// that client keeps it; with --write, the entry merged into the client's own
// file.
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "base/paths.h"

namespace rw {

// The facts of the user's machine the client files are found by.
struct ClientHost {
  PathStyle style = kNativePathStyle;
  std::string home;             // the user's home folder
  std::string appdata;          // Windows: %APPDATA% (the roaming profile)
  std::string xdg_config_home;  // POSIX: $XDG_CONFIG_HOME, "" for ~/.config
  std::string cwd;              // the working directory (a project's own files)
};
ClientHost ThisHost();

// The client names, in the order they are listed.
const std::vector<std::string>& ClientNames();

struct ClientSetup {
  std::string snippet;  // what to paste, ending with a newline: JSON, or a command line
  std::string file;     // the client's file --write merges into; "" when it has none
  std::string where;    // where the client keeps it, as the user would write it
};

// What `client` (one of ClientNames) needs to start `binary`.
// Fails with "unknown client: NAME" for any other name.
Expected<ClientSetup> SetupFor(std::string_view client, const std::string& binary, const ClientHost& host);

struct WrittenClientFile {
  std::string file;
  std::string backup;  // "" when there was no file before
  bool replaced = false;  // an earlier reelwright entry was replaced
};

// Merges the entry of SetupFor into the client's file: the file's bytes are
// copied beside it first (FILE.bak, or FILE.bak.N when that is taken), then
// the JSON is read, the reelwright entry set under the client's servers
// member (others kept, an earlier reelwright entry replaced) and the result
// written through a temporary file renamed over it. A missing file is
// created with its folders; a read-only file, a file that is not a JSON
// object and a servers member that is not an object are errors that leave
// everything untouched.
Expected<WrittenClientFile> WriteClientFile(std::string_view client, const std::string& binary,
                                            const ClientHost& host);

// The command: `args` are what follows --client-config. Writes to standard
// output and error; returns the exit status.
int RunClientConfig(const std::vector<std::string>& args);

}  // namespace rw
