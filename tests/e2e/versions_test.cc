// Sessions of each protocol version through the built binary. A client that
// asks for 2024-11-05 gets, byte for byte, the answers recorded in
// tests/fixtures/sessions, and so do the prompts of the later versions (set
// REELWRIGHT_RECORD_SESSIONS=1 to write them anew from the current build,
// which only a deliberate change may do).
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "base/strings.h"
#include "support/server_process.h"
#include "support/test_support.h"

namespace rw {
namespace {

using testing::ServerProcess;
using testing::TempDir;

std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// A session's media: a 2 s clip with a keyframe every second and a
// subtitle file.
struct SessionFiles {
  SessionFiles() {
    std::filesystem::create_directories(in);
    testing::MakeClip(in + "/clip.mp4");
    std::ofstream(in + "/talk.srt") << "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n"
                                       "2\n00:00:01,000 --> 00:00:02,000\n<i>Hello world</i>\n";
  }
  TempDir dir;
  std::string in = dir.File("in");
  std::string out = dir.File("out");

  std::string Fill(std::string text) const {
    text = ReplaceAll(text, "$IN", in);
    return ReplaceAll(text, "$OUT", out);
  }
  std::string Placeholders(std::string text) const {
    text = ReplaceAll(text, in, "$IN");
    return ReplaceAll(text, out, "$OUT");
  }
};

// Sends each request of `name`.requests and returns the answers, one per
// request with an id, with the session's folders written as placeholders.
std::vector<std::string> RunSession(const SessionFiles& files, const std::string& name) {
  ServerProcess server({{"HOME", files.dir.File("home")}, {"KINOROLL_OUTPUT_DIR", files.out},
                        {"KINOROLL_TEMP_DIR", files.dir.File("tmp")}});
  std::vector<std::string> answers;
  for (const std::string& request : ReadLines(REELWRIGHT_FIXTURES "/sessions/" + name + ".requests")) {
    server.Send(files.Fill(request) + "\n");
    if (request.find("\"id\":") == std::string::npos) continue;
    answers.push_back(files.Placeholders(server.ReadLine(60000)));
  }
  server.CloseInput();
  EXPECT_EQ(server.Wait(), 0);
  return answers;
}

// Runs the session `name` and compares its answers with `name`.answers, or
// records them there.
void CheckRecorded(const std::string& name) {
  SessionFiles files;
  std::vector<std::string> answers = RunSession(files, name);
  const std::string golden = REELWRIGHT_FIXTURES "/sessions/" + name + ".answers";
  if (std::getenv("REELWRIGHT_RECORD_SESSIONS")) {
    std::ofstream out(golden);
    for (const std::string& answer : answers) out << answer << "\n";
    GTEST_SKIP() << "recorded " << golden;
  }
  std::vector<std::string> want = ReadLines(golden);
  ASSERT_EQ(answers.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(answers[i], want[i]) << "answer " << i + 1;
}

TEST(VersionsTest, A20241105SessionIsAnsweredAsRecorded) { CheckRecorded("2024-11-05"); }

// The prompts of the later versions, as a client lists and renders them.
TEST(VersionsTest, A2025PromptsSessionIsAnsweredAsRecorded) { CheckRecorded("2025-prompts"); }

}  // namespace
}  // namespace rw
