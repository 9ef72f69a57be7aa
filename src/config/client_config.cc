/*
 * Prints or installs the configuration that makes an MCP client start this program as a server.
 * RunClientConfig reads the arguments, gathers the host's folders and the program's own path, then
 * either prints the snippet from SetupFor or lets WriteClientFile merge the entry into the
 * client's file. Both look the client up in one table and ask PlaceOf where its file belongs. Only
 * WriteClientFile changes files: it validates the old content first, then makes a backup, and
 * replaces the file by a rename at the end.
 */
#include "config/client_config.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/fs.h"
#include "base/system.h"
#include "json/json.h"
#include "json/writer.h"

namespace rw {
namespace {

constexpr const char* kEntryName = "reelwright";

// How one client is told about a server.
struct Client {
  const char* name;
  const char* title;
  const char* servers_member;  // the object of servers in the client's file
  bool typed;                  // the entry says "type": "stdio"
};

// FindClient hands out pointers into this table, and its order is the order in which names are
// listed. A new row also needs a branch in PlaceOf; without one it counts as having no file, and
// --write is refused.
const Client kClients[] = {
    {"claude-desktop", "Claude Desktop", "mcpServers", false},
    {"claude-code", "Claude Code", "mcpServers", true},
    {"vscode", "VS Code", "servers", true},
    {"cursor", "Cursor", "mcpServers", false},
    {"generic", "Most MCP clients", "mcpServers", false},
};

const Client* FindClient(std::string_view name) {
  for (const Client& c : kClients)
    if (name == c.name) return &c;
  return nullptr;
}

Json Entry(const Client& client, const std::string& binary) {
  Json entry = Json::object();
  if (client.typed) entry["type"] = "stdio";
  entry["command"] = binary;
  entry["args"] = Json::array();
  return entry;
}

// `binary` as one word of a shell's command line: POSIX shells read single
// quotes literally; cmd and PowerShell both take a double-quoted path (which
// cannot hold a '"' on Windows).
std::string ShellWord(const std::string& binary, PathStyle style) {
  // An empty path is not plain, so that it becomes a pair of quotes rather than vanishing from the
  // command line.
  bool plain = !binary.empty();
  for (char c : binary) {
    // The backslash passes unquoted in the Windows style only, because a POSIX shell would take it
    // as an escape. Bytes from 0x80 up belong to non-ASCII UTF-8 characters.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("/._-+:,=@%").find(c) != std::string_view::npos ||
              (style == PathStyle::kWindows && c == '\\') || static_cast<unsigned char>(c) >= 0x80;
    plain = plain && ok;
  }
  if (plain) return binary;
  if (style == PathStyle::kWindows) return "\"" + binary + "\"";
  std::string word = "'";
  // Nothing can be escaped inside single quotes, so each one closes the word, adds an escaped
  // quote and opens it again: /opt/it's becomes '/opt/it'\''s'.
  for (char c : binary) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// The client's file on this host, and how its documentation names that place.
struct Place {
  std::string file;
  std::string named;
};

// The style comes from `host` rather than from the build, so the paths of either system can be
// worked out on the other.
Place PlaceOf(const Client& client, const ClientHost& host) {
  PathStyle style = host.style;
  bool windows = style == PathStyle::kWindows;
  std::string_view name = client.name;
  if (name == "claude-desktop") {
    if (windows)
      return {JoinPath(host.appdata, "Claude\\claude_desktop_config.json", style),
              "%APPDATA%\\Claude\\claude_desktop_config.json"};
    // XDG_CONFIG_HOME takes the place of ~/.config when it is set; the displayed name stays the
    // usual one.
    std::string config = host.xdg_config_home.empty() ? JoinPath(host.home, ".config", style) : host.xdg_config_home;
    return {JoinPath(config, "Claude/claude_desktop_config.json", style), "~/.config/Claude/claude_desktop_config.json"};
  }
  if (name == "claude-code") return {JoinPath(host.cwd, ".mcp.json", style), ".mcp.json"};
  if (name == "vscode")
    return {JoinPath(host.cwd, windows ? ".vscode\\mcp.json" : ".vscode/mcp.json", style),
            windows ? ".vscode\\mcp.json" : ".vscode/mcp.json"};
  if (name == "cursor")
    return {JoinPath(host.home, windows ? ".cursor\\mcp.json" : ".cursor/mcp.json", style),
            windows ? "%USERPROFILE%\\.cursor\\mcp.json" : "~/.cursor/mcp.json"};
  // An empty file name marks a client without a known place, and callers test for it before
  // writing.
  return {};
}

std::string Rendered(const Json& value) {
  auto text = RenderJson(value, JsonStyle::kIndentedAsBuilt);
  return text ? *text + "\n" : "";  // strings and arrays always render
}

// The first of FILE.bak, FILE.bak.1, FILE.bak.2, ... that is free.
std::string FreeBackupName(const std::string& file) {
  std::string name = file + ".bak";
  // Earlier backups are never reused: with FILE.bak and FILE.bak.1 present, the result is
  // FILE.bak.2.
  for (int n = 1; !PathMissing(name); ++n) name = file + ".bak." + std::to_string(n);
  return name;
}

// The file a link leads to, so that the link stays a link.
std::string Target(const std::string& file) {
  std::error_code ec;
  // A rename onto a link would replace the link itself, so the write is aimed at what it points
  // to. If the link cannot be resolved, the given path is used.
  if (!std::filesystem::is_symlink(FsPath(file), ec)) return file;
  std::filesystem::path target = std::filesystem::weakly_canonical(FsPath(file), ec);
  return ec ? file : Utf8Path(target);
}

// The flush puts this text out before any note that WriteStderr sends afterwards, as that bypasses
// stdio's buffers.
void Print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::string NameList() {
  std::string list;
  for (const Client& c : kClients) list += std::string("  ") + c.name + "\n";
  return list;
}

constexpr const char* kUsage = "usage: reelwright --client-config NAME [--write], NAME one of:\n";

}  // namespace

ClientHost ThisHost() {
  ClientHost host;
  host.home = HomeDir();
  host.appdata = GetEnv("APPDATA");
  host.xdg_config_home = GetEnv("XDG_CONFIG_HOME");
  // Project files are placed under the working directory; making it absolute lets the messages
  // show a full path.
  host.cwd = AbsolutePath(".");
  return host;
}

const std::vector<std::string>& ClientNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const Client& c : kClients) v.push_back(c.name);
    return v;
  }();
  return names;
}

// Touches no file. Most clients get a complete JSON document, with the entry inside the member
// that the client reads.
Expected<ClientSetup> SetupFor(std::string_view name, const std::string& binary, const ClientHost& host) {
  const Client* client = FindClient(name);
  if (!client) return Fail("unknown client: " + std::string(name));
  ClientSetup setup;
  Place place = PlaceOf(*client, host);
  setup.file = place.file;
  setup.where = place.named;
  // This client is given a command line to run instead of JSON, while WriteClientFile still uses
  // the project file from PlaceOf.
  if (std::string_view(client->name) == "claude-code") {
    setup.snippet = std::string("claude mcp add ") + kEntryName + " -- " + ShellWord(binary, host.style) + "\n";
    return setup;
  }
  Json servers = Json::object();
  servers[kEntryName] = Entry(*client, binary);
  Json root = Json::object();
  root[client->servers_member] = std::move(servers);
  setup.snippet = Rendered(root);
  return setup;
}

// Checks of the existing file come before the first write, so a refusal leaves the disk as it was.
// Then the order matters: backup, temporary file, rename.
Expected<WrittenClientFile> WriteClientFile(std::string_view name, const std::string& binary,
                                            const ClientHost& host) {
  const Client* client = FindClient(name);
  if (!client) return Fail("unknown client: " + std::string(name));
  Place place = PlaceOf(*client, host);
  if (place.file.empty())
    return Fail(std::string(client->name) + " has no file of its own: paste the snippet into the client's settings");
  WrittenClientFile written;
  written.file = Target(place.file);
  const std::string& file = written.file;
  const std::string untouched = "; nothing was changed";

  // Remembered now because it decides later whether there is anything to back up.
  bool existed = !PathMissing(file);
  std::string before;
  Json root = Json::object();
  if (existed) {
    if (IsDirectory(file)) return Fail(file + " is a folder, not a file" + untouched);
    if (IsReadOnly(file)) return Fail(file + " is read-only" + untouched);
    auto text = ReadFile(file);
    if (!text) return Fail(text.error() + untouched);
    before = std::move(*text);
    // An empty file is an empty configuration (a file the user just made).
    if (before.find_first_not_of(" \t\r\n") != std::string::npos) {
      // With exceptions off, bad JSON yields a discarded value, which must be tested before
      // anything else is done with it.
      root = Json::parse(before, nullptr, /*allow_exceptions=*/false);
      if (root.is_discarded()) return Fail(file + " is not valid JSON" + untouched);
      if (!root.is_object()) return Fail(file + " holds JSON that is not an object" + untouched);
    }
  }
  // Indexing creates a missing member as null, so an absent member and an explicit null both start
  // as an empty object. Other servers and settings stay in `root` and are written back.
  Json& servers = root[client->servers_member];
  if (servers.is_null()) servers = Json::object();
  if (!servers.is_object())
    return Fail(file + ": \"" + client->servers_member + "\" is not an object" + untouched);
  // Must be asked before the assignment below, which would make the answer true every time.
  written.replaced = servers.contains(kEntryName);
  // The whole entry is replaced, not merged: fields the user had added to it, such as "env",
  // remain only in the backup.
  servers[kEntryName] = Entry(*client, binary);
  std::string after = Rendered(root);

  unsigned mode = PermissionBits(file, 0644);
  if (existed) {
    written.backup = FreeBackupName(file);
    // The backup may hold what the user keeps private (tokens in "env").
    if (auto copied = WriteFile(written.backup, before, 0600); !copied) return Fail(copied.error() + untouched);
  }
  std::string dir = DirName(file);
  if (auto made = MkdirAll(dir); !made) return Fail(made.error());
  // The temporary file sits in the target's own folder because a rename cannot cross file systems.
  // Until that rename the old file stays complete, so a failed write cannot leave half a
  // configuration.
  auto temp = CreateUniqueFile(dir, "." + BaseName(file) + ".", ".tmp");
  if (!temp) return Fail(temp.error() + untouched);
  if (auto w = WriteFile(*temp, after, mode); !w) {
    RemoveAll(*temp);
    return Fail(w.error() + untouched);
  }
  if (auto moved = RenameOver(*temp, file); !moved) {
    // The temporary file is removed on failure; a backup already made stays.
    RemoveAll(*temp);
    return Fail(moved.error() + untouched);
  }
  return written;
}

// Returns the exit code: 0 for success, 2 for a request that cannot be served as asked, 1 when
// finding the program or writing the file fails. Without arguments it lists the client names, one
// per line.
int RunClientConfig(const std::vector<std::string>& args) {
  if (args.empty()) {
    for (const Client& c : kClients) Print(std::string(c.name) + "\n");
    return 0;
  }
  const Client* client = FindClient(args[0]);
  bool write = args.size() == 2 && args[1] == "--write";
  // A second argument other than --write, or a third of any kind, gets the usage text rather than
  // being ignored.
  if (!client || (args.size() > 1 && !write)) {
    std::string why = client ? "" : "reelwright: unknown client: " + args[0] + "\n";
    WriteStderr(why + kUsage + NameList());
    return 2;
  }
  ClientHost host = ThisHost();
  if (write && PlaceOf(*client, host).file.empty()) {
    WriteStderr(std::string("reelwright: ") + client->name +
                " has no file of its own: paste what --client-config " + client->name +
                " prints into the client's settings\n");
    return 2;
  }
  std::string binary = RunningProgramPath();
  if (binary.empty()) {
    WriteStderr("reelwright: cannot tell where this program's file is\n");
    return 1;
  }
  auto setup = SetupFor(client->name, binary, host);
  if (!setup) {
    WriteStderr("reelwright: " + setup.error() + "\n");
    return 2;
  }
  // Only the snippet goes to standard output, so it can be piped or redirected; the advice around
  // it goes to standard error.
  if (!write) {
    Print(setup->snippet);
    std::string name = client->name;
    if (name == "claude-code")
      WriteStderr("Run this command line to add the server for you alone (Claude Code keeps it in ~/.claude.json);\n"
                  "reelwright --client-config claude-code --write adds it to " + setup->file +
                  ", the servers of this folder's project.\n");
    else if (name == "generic")
      WriteStderr("Most MCP clients read this form: the server speaks MCP on standard input and output.\n");
    else
      WriteStderr(std::string(client->title) + " reads it from " + setup->where + " (here " + setup->file +
                  "), under \"" + client->servers_member + "\";\nreelwright --client-config " + name +
                  " --write merges it into that file, a backup of the file beside it first.\n");
    return 0;
  }
  auto written = WriteClientFile(client->name, binary, host);
  if (!written) {
    WriteStderr("reelwright: " + written.error() + "\n");
    return 1;
  }
  std::string done = written->replaced ? "replaced the reelwright entry in " : "added reelwright to ";
  // An empty backup name means no file existed before, hence "a new file".
  Print(done + written->file + (written->backup.empty() ? " (a new file)" : " (the file before: " + written->backup + ")") +
        "\n");
  return 0;
}

}  // namespace rw
