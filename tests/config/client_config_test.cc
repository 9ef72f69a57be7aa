// What each MCP client is given to start the server: the snippet read back
// as the client reads it, for POSIX and Windows paths with blanks, quotes and
// letters beyond ASCII, and the merge into the client's own file on this
// system's file system.
#include "config/client_config.h"

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/scratch_dir.h"
#include "base/system.h"
#include "json/json.h"

namespace rw {
namespace {

constexpr PathStyle kPosix = PathStyle::kPosix;
constexpr PathStyle kWindows = PathStyle::kWindows;

// The fields are the path style, then the home, roaming, XDG config and project folders, in the
// order Home fills them below. With the XDG folder empty, the claude-desktop file is expected
// under ".config" in the home folder.
ClientHost PosixHost() { return {kPosix, "/home/ann lee", "", "", "/home/ann lee/clips"}; }
// The three folders differ so that the expected paths show which one a client uses: roaming for
// claude-desktop, home for cursor, and the project on D: for vscode and claude-code.
ClientHost WindowsHost() {
  return {kWindows, "C:\\Users\\Ann Lee", "C:\\Users\\Ann Lee\\AppData\\Roaming", "", "D:\\Проекты\\clips"};
}

// The blank forces quoting in a shell line, and the apostrophe cannot stand inside single quotes,
// so it needs an escape of its own.
const char* kPosixBinary = "/opt/my tools/it's/reelwright";
const char* kWindowsBinary = "C:\\Program Files\\Reelwright 1.0\\reelwright.exe";

// The words of a POSIX shell command line made of plain words and single-quoted ones.
std::vector<std::string> PosixWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  // in_word is kept apart from the word's text so that an empty pair of quotes still counts as a
  // word.
  bool in_word = false, quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    // Inside single quotes a backslash or a blank is an ordinary character; only the closing quote
    // has a meaning.
    if (quoted) {
      if (c == '\'') quoted = false;
      else word += c;
    } else if (c == '\'') {
      // A quote opens a stretch of the current word and does not end it. So '/opt/my
      // tools/it'\''s/reelwright' is read as a quoted stretch, an escaped apostrophe and another
      // quoted stretch, all one word.
      quoted = in_word = true;
    } else if (c == '\\' && i + 1 < line.size()) {
      // Takes the character after the backslash as it is and steps past it, so an escaped quote
      // does not open a quoted stretch.
      word += line[++i];
      in_word = true;
    } else if (c == ' ' || c == '\n') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  // A line that does not end in a blank or newline still has its last word pending here.
  if (in_word) words.push_back(word);
  return words;
}

// The words of a cmd or PowerShell command line of plain and double-quoted words.
std::vector<std::string> WindowsWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false, quoted = false;
  for (char c : line) {
    // Unlike in PosixWords, a backslash has no meaning here, so "C:\Tools\reelwright.exe" keeps
    // its separators; quotes only switch whether a blank ends the word.
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if (!quoted && (c == ' ' || c == '\n')) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

// The order of the names is part of what is checked, and a mere beginning of a name, such as
// "claude", is refused.
TEST(ClientConfigTest, TheNames) {
  EXPECT_EQ(ClientNames(), (std::vector<std::string>{"claude-desktop", "claude-code", "vscode", "cursor", "generic"}));
  auto unknown = SetupFor("claude", kPosixBinary, PosixHost());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown client: claude");
}

// One row per client and system. An empty file means that the client has no file of its own, as
// with generic.
struct SnippetCase {
  const char* client;
  bool windows;
  const char* servers;  // the member holding the servers
  bool typed;           // "type": "stdio" in the entry
  const char* file;
};

TEST(ClientConfigTest, EachSnippetReadsBackToTheBinary) {
  const SnippetCase cases[] = {
      {"claude-desktop", false, "mcpServers", false, "/home/ann lee/.config/Claude/claude_desktop_config.json"},
      {"claude-desktop", true, "mcpServers", false,
       "C:\\Users\\Ann Lee\\AppData\\Roaming\\Claude\\claude_desktop_config.json"},
      {"vscode", false, "servers", true, "/home/ann lee/clips/.vscode/mcp.json"},
      {"vscode", true, "servers", true, "D:\\Проекты\\clips\\.vscode\\mcp.json"},
      {"cursor", false, "mcpServers", false, "/home/ann lee/.cursor/mcp.json"},
      {"cursor", true, "mcpServers", false, "C:\\Users\\Ann Lee\\.cursor\\mcp.json"},
      {"generic", false, "mcpServers", false, ""},
      {"generic", true, "mcpServers", false, ""},
  };
  for (const SnippetCase& c : cases) {
    SCOPED_TRACE(std::string(c.client) + (c.windows ? " on Windows" : " on POSIX"));
    const char* binary = c.windows ? kWindowsBinary : kPosixBinary;
    auto setup = SetupFor(c.client, binary, c.windows ? WindowsHost() : PosixHost());
    ASSERT_TRUE(setup) << setup.error();
    EXPECT_EQ(setup->file, c.file);
    // With exceptions turned off, bad JSON gives a discarded value, so the next check can fail and
    // show the snippet.
    Json parsed = Json::parse(setup->snippet, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << setup->snippet;
    // The servers member must be the only one at the top level.
    ASSERT_EQ(parsed.size(), 1u) << setup->snippet;
    // at() throws when a member is missing, which ends the test, whereas operator[] would quietly
    // add a null.
    Json entry = parsed.at(c.servers).at("reelwright");
    EXPECT_EQ(entry.at("command"), binary);
    EXPECT_EQ(entry.at("args"), Json::array());
    EXPECT_EQ(entry.contains("type"), c.typed);
    if (c.typed) {
      EXPECT_EQ(entry.at("type"), "stdio");
    }
  }
  // Doubled backslashes on the page, one in the value.
  auto windows = SetupFor("claude-desktop", kWindowsBinary, WindowsHost());
  // Looks at the raw text, because the parsed value above no longer shows how the backslashes were
  // escaped.
  EXPECT_NE(windows->snippet.find(R"("C:\\Program Files\\Reelwright 1.0\\reelwright.exe")"), std::string::npos)
      << windows->snippet;
}

TEST(ClientConfigTest, ClaudeCodeGetsACommandLineItsShellReadsBack) {
  struct Case {
    const char* binary;
    bool windows;
    const char* line;
  } cases[] = {
      {"/usr/local/bin/reelwright", false, "claude mcp add reelwright -- /usr/local/bin/reelwright\n"},
      {kPosixBinary, false, "claude mcp add reelwright -- '/opt/my tools/it'\\''s/reelwright'\n"},
      {"/home/anna/Видео/reelwright", false, "claude mcp add reelwright -- /home/anna/Видео/reelwright\n"},
      {"C:\\Tools\\reelwright.exe", true, "claude mcp add reelwright -- C:\\Tools\\reelwright.exe\n"},
      {kWindowsBinary, true,
       "claude mcp add reelwright -- \"C:\\Program Files\\Reelwright 1.0\\reelwright.exe\"\n"},
  };
  for (const Case& c : cases) {
    auto setup = SetupFor("claude-code", c.binary, c.windows ? WindowsHost() : PosixHost());
    ASSERT_TRUE(setup) << setup.error();
    EXPECT_EQ(setup->snippet, c.line);
    // The line is split by the rules of the shell it is meant for; the binary must come back as a
    // single last word, whatever blanks or quotes its path holds.
    std::vector<std::string> words = c.windows ? WindowsWords(setup->snippet) : PosixWords(setup->snippet);
    EXPECT_EQ(words, (std::vector<std::string>{"claude", "mcp", "add", "reelwright", "--", c.binary}));
    EXPECT_EQ(setup->file, c.windows ? "D:\\Проекты\\clips\\.mcp.json" : "/home/ann lee/clips/.mcp.json");
  }
}

// A folder of its own under the system's temp folder, as the client's home.
class Home {
 public:
  Home() {
    // The folder is made by a call that can fail, which is why dir_ is an optional filled here and
    // not in an initialiser list.
    auto dir = ScratchDir::Create(SystemTempDir(), "client-config-");
    EXPECT_TRUE(dir) << dir.error();
    dir_.emplace(std::move(*dir));
    // The native path style is needed because these paths are really written to, unlike those of
    // PosixHost and WindowsHost. Blanks and "é" in the names take the awkward characters through
    // the file system as well.
    host_ = {kNativePathStyle, dir_->File("home é"), dir_->File("roaming"), dir_->File("xdg config"),
             dir_->File("project")};
  }
  const ClientHost& host() const { return host_; }
  std::string File(std::string_view name) const { return dir_->File(name); }

 private:
  std::optional<ScratchDir> dir_;
  ClientHost host_;
};

Json ReadJson(const std::string& path) {
  // An unreadable file fails the test and gives null; text that is not JSON gives a discarded
  // value without throwing.
  auto text = ReadFile(path);
  EXPECT_TRUE(text) << text.error();
  return text ? Json::parse(*text, nullptr, false) : Json();
}

void MakeReadOnly(const std::string& path, bool read_only) {
  namespace fs = std::filesystem;
  // Only the three write bits change and the read bits stay, so the file can still be compared
  // while it is read-only. Adding sets all three, even those that were not set before.
  fs::permissions(FsPath(path), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  read_only ? fs::perm_options::remove : fs::perm_options::add);
}

// A row has either an error or an after text, and the other is nullptr. A null before means that
// no file exists, which differs from the file holding just a newline: that one exists and gets a
// backup.
struct WriteCase {
  const char* name;
  const char* client;
  const char* before;  // nullptr: no file
  bool read_only;
  const char* error;   // what follows the file's path; nullptr: written
  const char* after;   // the file afterwards, compact, members as written
};

constexpr const char* kBinary = "/srv/reel tools/reelwright";
// Ends each refusal message in the table, and the test holds the code to it by comparing the file
// and looking for a backup.
constexpr const char* kUntouched = "; nothing was changed";

// Valid files are merged into: other members and servers keep their values and places, and an
// earlier "reelwright" entry is replaced whole, so its "--old" argument goes. Whatever cannot be
// merged without loss or guesswork, such as JSON with comments or a "servers" array, is refused.
TEST(ClientConfigTest, WriteMergesIntoTheClientsFile) {
  const WriteCase cases[] = {
      {"missing: created with its folders", "cursor", nullptr, false, nullptr,
       R"({"mcpServers":{"reelwright":{"command":"/srv/reel tools/reelwright","args":[]}}})"},
      {"other servers and settings kept", "claude-desktop",
       R"({"globalShortcut":"Ctrl+Space","mcpServers":{"files":{"command":"npx","args":["-y","files","C:\\x"],"env":{"TOKEN":"t"}}}})",
       false, nullptr,
       R"({"globalShortcut":"Ctrl+Space","mcpServers":{"files":{"command":"npx","args":["-y","files","C:\\x"],"env":{"TOKEN":"t"}},"reelwright":{"command":"/srv/reel tools/reelwright","args":[]}}})"},
      {"an earlier entry replaced, the others kept", "vscode",
       R"({"inputs":[],"servers":{"a":{"type":"stdio","command":"a"},"reelwright":{"type":"stdio","command":"/old/reelwright","args":["--old"]},"z":{"type":"http","url":"http://127.0.0.1:1/mcp"}}})",
       false, nullptr,
       R"({"inputs":[],"servers":{"a":{"type":"stdio","command":"a"},"reelwright":{"type":"stdio","command":"/srv/reel tools/reelwright","args":[]},"z":{"type":"http","url":"http://127.0.0.1:1/mcp"}}})"},
      {"no servers member yet", "claude-code", R"({"other":1})", false, nullptr,
       R"({"other":1,"mcpServers":{"reelwright":{"type":"stdio","command":"/srv/reel tools/reelwright","args":[]}}})"},
      {"an empty file", "cursor", "\n", false, nullptr,
       R"({"mcpServers":{"reelwright":{"command":"/srv/reel tools/reelwright","args":[]}}})"},
      {"not JSON", "claude-desktop", "{\"mcpServers\": {\"files\": {\"command\": \"npx\",}}\n", false,
       " is not valid JSON", nullptr},
      {"JSON with comments", "vscode", "// mine\n{\"servers\": {}}\n", false, " is not valid JSON", nullptr},
      {"not an object", "cursor", "[1, 2]", false, " holds JSON that is not an object", nullptr},
      {"servers not an object", "vscode", R"({"servers": ["a"]})", false, ": \"servers\" is not an object",
       nullptr},
      {"read-only", "claude-desktop", R"({"mcpServers": {}})", true, " is read-only", nullptr},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so no file or backup of an earlier row can affect the next.
    Home home;
    // SetupFor is asked first where the client's file belongs, so that the old content can be put
    // there before the write.
    auto setup = SetupFor(c.client, kBinary, home.host());
    ASSERT_TRUE(setup) << setup.error();
    const std::string& file = setup->file;
    // Without earlier content not even the parent folder is made here, so the write has to create
    // it.
    if (c.before) {
      ASSERT_TRUE(MkdirAll(DirName(file)));
      ASSERT_TRUE(WriteFile(file, c.before, 0600));
      if (c.read_only) MakeReadOnly(file, true);
    }
    auto written = WriteClientFile(c.client, kBinary, home.host());
    // A refusal must leave the old text byte for byte and no ".bak" beside it. "gone" stands in
    // for a file that cannot be read, so a lost file shows up as a difference.
    if (c.error) {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), file + c.error + kUntouched);
      EXPECT_EQ(ReadFile(file).value_or("gone"), c.before);
      EXPECT_TRUE(PathMissing(file + ".bak"));
      // Made writable again before the row ends, since Windows does not delete read-only files.
      if (c.read_only) MakeReadOnly(file, false);
      continue;
    }
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->file, file);
    Json after = ReadJson(file);
    // dump() without an indent gives compact text with members in their stored order, so this
    // checks the order as well as the values.
    EXPECT_EQ(after.dump(), c.after);
    if (c.before) {
      EXPECT_EQ(written->backup, file + ".bak");
      EXPECT_EQ(ReadFile(file + ".bak").value_or("gone"), c.before);
      // The search includes both quotes, so it finds the server's name but not a path such as
      // "/old/reelwright", where a slash stands before the word.
      EXPECT_EQ(written->replaced, std::string(c.before).find("\"reelwright\"") != std::string::npos);
    } else {
      EXPECT_EQ(written->backup, "");
    }
  }
}

// Two writes in a row: ".bak" must still hold the user's original after the second, whose own
// backup goes to ".bak.1" and holds what the first write left.
TEST(ClientConfigTest, EachWriteKeepsItsOwnBackup) {
  Home home;
  auto setup = SetupFor("cursor", kBinary, home.host());
  ASSERT_TRUE(MkdirAll(DirName(setup->file)));
  ASSERT_TRUE(WriteFile(setup->file, R"({"mcpServers":{"mine":{"command":"x"}}})"));
  auto first = WriteClientFile("cursor", kBinary, home.host());
  auto second = WriteClientFile("cursor", "/elsewhere/reelwright", home.host());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->backup, setup->file + ".bak");
  EXPECT_EQ(second->backup, setup->file + ".bak.1");
  // What the second write replaces is the entry made by the first, with kBinary as its command.
  EXPECT_TRUE(second->replaced);
  EXPECT_EQ(ReadFile(first->backup).value_or(""), R"({"mcpServers":{"mine":{"command":"x"}}})");
  EXPECT_EQ(ReadJson(second->backup)["mcpServers"]["reelwright"]["command"], kBinary);
  Json now = ReadJson(setup->file);
  EXPECT_EQ(now["mcpServers"]["reelwright"]["command"], "/elsewhere/reelwright");
  // The user's own server must survive both merges.
  EXPECT_EQ(now["mcpServers"]["mine"]["command"], "x");
}

#ifndef _WIN32
// The result names the link's target, and the backup lies beside that target. The link itself must
// remain: putting a new file in its place would cut the client off from the file kept elsewhere.
TEST(ClientConfigTest, ALinkedFileIsWrittenWhereTheLinkLeads) {
  Home home;
  auto setup = SetupFor("cursor", kBinary, home.host());
  std::string kept = home.File("dotfiles/cursor.json");
  ASSERT_TRUE(MkdirAll(DirName(kept)) && MkdirAll(DirName(setup->file)));
  ASSERT_TRUE(WriteFile(kept, R"({"mcpServers":{}})"));
  std::filesystem::create_symlink(FsPath(kept), FsPath(setup->file));
  auto written = WriteClientFile("cursor", kBinary, home.host());
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->file, kept);
  EXPECT_TRUE(std::filesystem::is_symlink(FsPath(setup->file)));
  // Read through the link, which shows that the client sees the new entry at its usual path.
  EXPECT_EQ(ReadJson(setup->file)["mcpServers"]["reelwright"]["command"], kBinary);
  EXPECT_EQ(ReadFile(kept + ".bak").value_or(""), R"({"mcpServers":{}})");
}
#endif

// SetupFor gives generic a snippet with an empty file path, so a write has no target and must
// answer with advice instead.
TEST(ClientConfigTest, GenericHasNoFileToWrite) {
  Home home;
  auto written = WriteClientFile("generic", kBinary, home.host());
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "generic has no file of its own: paste the snippet into the client's settings");
}

}  // namespace
}  // namespace rw
