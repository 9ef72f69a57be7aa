// The built binary's command-line options: --version, --check (which
// programs the configuration finds), --client-config and a wrong argument.
// Standard output carries that text and nothing else.
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "mcp/server.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

namespace rw {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

struct Outcome {
  int status;
  std::string out, err;
};

Outcome RunBinary(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {REELWRIGHT_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  Outcome run;
  run.status = testing::RunCommand(argv, &run.out, &run.err);
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

std::string Literal(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

TEST(CliTest, VersionPrintsTheVersionAndTheCommit) {
  Outcome run = RunBinary({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_STREQ(kServerVersion, "1.0.0");
  EXPECT_TRUE(std::regex_match(run.out, std::regex(R"(reelwright 1\.0\.0 \(commit ([0-9a-f]{12}(-modified)?|unknown)\)\n)")))
      << run.out;
  EXPECT_EQ(run.err, "");
}

TEST(CliTest, AnyOtherArgumentIsAUsageError) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"serve"}, {""}, {"--version", "--check"}}) {
    Outcome run = RunBinary(args);
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_EQ(run.out, "") << args[0];
    EXPECT_EQ(run.err, "usage: reelwright [--version | --check | --client-config [NAME [--write]]]\n") << args[0];
  }
}

const std::string kFake = REELWRIGHT_FIXTURES "/fake_program.sh";
const std::string kWhisper = REELWRIGHT_FIXTURES "/whisper_standin.sh";
const std::string kWhisperCpp = REELWRIGHT_FIXTURES "/whisper_cpp_standin.sh";
const char* kFfmpeg = R"(ffmpeg   /\S+/ffmpeg  ffmpeg version \S+.*)";
const char* kFfprobe = R"(ffprobe  /\S+/ffprobe  ffprobe version \S+.*)";
const char* kYtdlp = R"(yt-dlp   /\S+/yt-dlp  \d{4}\.\d{2}\.\d{2}.*)";
const char* kOpenai = R"(engine   openai \(whisper_engine auto\), model medium)";

struct CheckCase {
  const char* name;
  std::vector<std::pair<const char*, std::string>> env;  // "$DIR" in a value: a fresh directory
  int status;
  std::vector<std::string> lines;  // a pattern for each line of standard output
};

const CheckCase kCheckCases[] = {
    {"RealProgramsWhisperMissing", {{"KINOROLL_WHISPER_PATH", "no-such-whisper"}}, 0,
     {kFfmpeg, kFfprobe, kYtdlp, Literal(R"(whisper  missing (no "no-such-whisper" on PATH))"), kOpenai}},
    {"FfmpegPathMissing", {{"KINOROLL_FFMPEG_PATH", "$DIR/bin/ffmpeg"}, {"KINOROLL_WHISPER_PATH", kWhisper}}, 1,
     {R"(ffmpeg   missing \(no executable file at /\S+/bin/ffmpeg\))", kFfprobe, kYtdlp,
      "whisper  " + Literal(kWhisper), kOpenai}},
    {"FfprobeNameMissing", {{"KINOROLL_FFPROBE_PATH", "no-such-ffprobe"}}, 1,
     {kFfmpeg, Literal(R"(ffprobe  missing (no "no-such-ffprobe" on PATH))"), kYtdlp, "whisper  .*", kOpenai}},
    {"VersionFails", {{"KINOROLL_YTDLP_PATH", kFake}, {"RW_FAKE_STATUS", "3"}}, 0,
     {kFfmpeg, kFfprobe, "yt-dlp   " + Literal(kFake + "  (no version: exit status 3)"), "whisper  .*", kOpenai}},
    // whisper.cpp under a name that says nothing is known by its --help, and
    // a model name where it needs a file is pointed out.
    {"WhisperCppWithAModelName", {{"KINOROLL_WHISPER_PATH", kWhisperCpp}, {"KINOROLL_WHISPER_MODEL", "base.en"}}, 0,
     {kFfmpeg, kFfprobe, kYtdlp, "whisper  " + Literal(kWhisperCpp),
      Literal("engine   cpp (whisper_engine auto), model base.en (not a file: this engine needs the path of a ggml "
              "model file)")}},
    {"EngineSettingUnknown", {{"KINOROLL_WHISPER_ENGINE", "whisperx"}}, 0,
     {kFfmpeg, kFfprobe, kYtdlp, "whisper  .*",
      Literal("engine   none: whisper_engine must be one of auto, openai, faster, cpp, ffmpeg (it is 'whisperx')")}},
};

class CheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckTest, SaysWhichProgramsItFinds) {
  const CheckCase& c = GetParam();
  TempDir dir;
  // No configuration file: a home of its own.
  std::vector<std::unique_ptr<ScopedEnv>> env;
  for (auto [name, value] : std::vector<std::pair<const char*, std::string>>{
           {"HOME", dir.File("home")}, {"KINOROLL_OUTPUT_DIR", dir.File("out")}, {"KINOROLL_TEMP_DIR", dir.File("tmp")}})
    env.push_back(std::make_unique<ScopedEnv>(name, value));
  for (auto [name, value] : c.env) {
    if (size_t at = value.find("$DIR"); at != std::string::npos) value.replace(at, 4, dir.path());
    env.push_back(std::make_unique<ScopedEnv>(name, value));
  }
  Outcome run = RunBinary({"--check"});
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(!run.out.empty() && run.out.back() == '\n') << run.out;
  std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), c.lines.size()) << run.out;
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(c.lines[i]))) << lines[i] << "\n  vs " << c.lines[i];
}

INSTANTIATE_TEST_SUITE_P(Cases, CheckTest, ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The binary copied where a user may keep it: a folder with a blank and
// letters beyond ASCII.
std::string CopiedBinary(const TempDir& dir) {
  std::string folder = dir.File("my tools é");
  std::filesystem::create_directories(FsPath(folder));
  std::string binary = folder + "/reelwright";
  std::filesystem::copy_file(REELWRIGHT_BINARY, FsPath(binary));
  return binary;
}

TEST(ClientConfigCli, AloneListsTheNamesAndAnUnknownOneIsAUsageError) {
  Outcome list = RunBinary({"--client-config"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "claude-desktop\nclaude-code\nvscode\ncursor\ngeneric\n");
  const std::string names = "  claude-desktop\n  claude-code\n  vscode\n  cursor\n  generic\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--client-config", "claude"},
                                               {"--client-config", "vscode", "--force"},
                                               {"--client-config", "cursor", "--write", "x"}}) {
    Outcome run = RunBinary(args);
    EXPECT_EQ(run.status, 2) << args[1];
    EXPECT_EQ(run.out, "") << args[1];
    EXPECT_EQ(run.err, (args[1] == "claude" ? "reelwright: unknown client: claude\n" : "") +
                           std::string("usage: reelwright --client-config NAME [--write], NAME one of:\n") + names)
        << args[1];
  }
  Outcome generic = RunBinary({"--client-config", "generic", "--write"});
  EXPECT_EQ(generic.status, 2);
  EXPECT_EQ(generic.err, "reelwright: generic has no file of its own: paste what --client-config generic prints "
                         "into the client's settings\n");
}

TEST(ClientConfigCli, EachSnippetNamesTheRunningBinary) {
  TempDir dir;
  std::string binary = CopiedBinary(dir);
  for (std::string client : {"claude-desktop", "vscode", "cursor", "generic"}) {
    std::string out, err;
    ASSERT_EQ(testing::RunCommand({binary, "--client-config", client}, &out, &err), 0) << err;
    Json snippet = Json::parse(out, nullptr, false);
    ASSERT_FALSE(snippet.is_discarded()) << out;
    Json servers = snippet.begin().value();
    EXPECT_EQ(servers.at("reelwright").at("command"), binary) << client;
    EXPECT_EQ(snippet.begin().key(), client == "vscode" ? "servers" : "mcpServers") << client;
    if (client != "generic") {
      EXPECT_NE(err.find("--client-config " + client + " --write"), std::string::npos) << err;
    }
  }
  std::string out, err;
  ASSERT_EQ(testing::RunCommand({binary, "--client-config", "claude-code"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "claude mcp add reelwright -- '" + binary + "'\n");
}

TEST(ClientConfigCli, WriteMergesIntoTheFileAndSaysWhere) {
  TempDir dir;
  std::string binary = CopiedBinary(dir);
  ScopedEnv home("HOME", dir.File("home"));
  std::string file = dir.File("home/.cursor/mcp.json");
  auto write = [&] {
    Outcome run;
    run.status = testing::RunCommand({binary, "--client-config", "cursor", "--write"}, &run.out, &run.err);
    return run;
  };
  Outcome created = write();
  EXPECT_EQ(created.status, 0) << created.err;
  EXPECT_EQ(created.out, "added reelwright to " + file + " (a new file)\n");
  Outcome replaced = write();
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_EQ(replaced.out, "replaced the reelwright entry in " + file + " (the file before: " + file + ".bak)\n");
  Json written = Json::parse(ReadFile(file).value_or(""), nullptr, false);
  EXPECT_EQ(written["mcpServers"]["reelwright"]["command"], binary);

  ASSERT_TRUE(WriteFile(file, "{ not json"));
  Outcome refused = write();
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "reelwright: " + file + " is not valid JSON; nothing was changed\n");
  EXPECT_EQ(ReadFile(file).value_or(""), "{ not json");
}

}  // namespace
}  // namespace rw
