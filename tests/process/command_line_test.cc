#include "process/command_line.h"

#include <string_view>

#include <gtest/gtest.h>

namespace rw {
namespace {

// Splits a command line the way CommandLineToArgvW and the C runtime do:
// the first word runs to the next quote when it opens with one, else to a
// blank; after it, 2n backslashes and a quote give n backslashes and open or
// close quoting, 2n+1 give n and a literal quote, other backslashes are
// literal, and blanks or tabs outside quotes end an argument. A quote right
// after a closing quote has readings that differ between the two readers;
// it must never be produced, so meeting it fails the test.
std::vector<std::string> SplitLikeWindows(std::string_view line) {
  std::vector<std::string> argv;
  size_t i = 0;
  std::string first;
  if (!line.empty() && line[0] == '"') {
    size_t close = line.find('"', 1);
    first = std::string(line.substr(1, close - 1));
    i = close == std::string_view::npos ? line.size() : close + 1;
  } else {
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') first.push_back(line[i++]);
  }
  argv.push_back(first);
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      if (line[i] == '\\') {
        size_t run = 0;
        while (i < line.size() && line[i] == '\\') ++run, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(run / 2, '\\');
          if (run % 2 == 1) {
            arg.push_back('"');
            ++i;
          }
        } else {
          arg.append(run, '\\');
        }
        continue;
      }
      if (line[i] == '"') {
        ++i;
        if (quoted && i < line.size() && line[i] == '"') ADD_FAILURE() << "\"\" inside quotes in: " << line;
        quoted = !quoted;
        continue;
      }
      arg.push_back(line[i++]);
    }
    argv.push_back(arg);
  }
  return argv;
}

TEST(CommandLineTest, EveryArgumentComesBackExactly) {
  struct Case {
    std::string arg;
    std::string written;
  } cases[] = {
      {"-i", "-i"},
      {"plain.mp4", "plain.mp4"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"line\nbreak", "\"line\nbreak\""},
      {" ", "\" \""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\"", "\"\\\"\""},
      {"\"\"", "\"\\\"\\\"\""},
      {"C:\\dir\\file.mp4", "C:\\dir\\file.mp4"},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"C:\\my dir\\\\", "\"C:\\my dir\\\\\\\\\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"\\\\server\\share\\x y.mp4", "\"\\\\server\\share\\x y.mp4\""},
      {"trailing\\", "trailing\\"},
      {"%PATH%", "%PATH%"},
      {"100%", "100%"},
      {"^caret^", "^caret^"},
      {"a&b|c<d>e", "a&b|c<d>e"},
      {"& calc.exe", "\"& calc.exe\""},
      {"drawtext=text='It''s 5:00':x=10", "\"drawtext=text='It''s 5:00':x=10\""},
      {"subtitles='D\\:/out/talk.srt'", "subtitles='D\\:/out/talk.srt'"},
      {"Größe ñ 東京", "\"Größe ñ 東京\""},
      {"clip\xF0\x9F\x8E\xAC.mp4", "clip\xF0\x9F\x8E\xAC.mp4"},
      {"-filter_complex", "-filter_complex"},
      {"--", "--"},
      {"-y \"x\"", "\"-y \\\"x\\\"\""},
  };
  std::vector<std::string> argv = {"C:\\Program Files\\ffmpeg\\bin\\ffmpeg.exe"};
  for (const Case& c : cases) {
    EXPECT_EQ(BuildCommandLine({"prog", c.arg}), "prog " + c.written) << c.arg;
    std::vector<std::string> back = SplitLikeWindows(BuildCommandLine({"prog", c.arg}));
    EXPECT_EQ(back, (std::vector<std::string>{"prog", c.arg})) << c.arg;
    argv.push_back(c.arg);
  }
  // All of them at once, behind a program path that needs quotes itself.
  std::string line = BuildCommandLine(argv);
  EXPECT_TRUE(line.starts_with("\"C:\\Program Files\\ffmpeg\\bin\\ffmpeg.exe\" -i plain.mp4 \"\" \"two words\""));
  EXPECT_EQ(SplitLikeWindows(line), argv);
}

TEST(CommandLineTest, EmptyListIsEmptyLine) { EXPECT_EQ(BuildCommandLine({}), ""); }

}  // namespace
}  // namespace rw
