#include "tools/common.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs.h"
#include "support/test_support.h"
#include "tools/tools.h"

namespace rw {
namespace {

TEST(ArgReadersTest, WrongTypesFallBack) {
  Json args = {{"s", "x"},     {"blank", "  "},  {"n", 24.9},   {"neg", -0.5}, {"i", 7},
               {"str2", "2"},  {"t", true},      {"sf", "false"}, {"null", nullptr}, {"arr", {1, 2}}};
  EXPECT_EQ(GetStringArg(args, "s"), "x");
  EXPECT_EQ(GetStringArg(args, "blank"), "  ");
  for (const char* key : {"n", "t", "null", "arr", "missing"}) EXPECT_EQ(GetStringArg(args, key), "") << key;
  EXPECT_EQ(GetStringArg(Json(nullptr), "s"), "");
  EXPECT_EQ(GetFloatArg(args, "n", 1), 24.9);
  EXPECT_EQ(GetFloatArg(args, "str2", 1.5), 1.5);
  EXPECT_EQ(GetFloatArg(args, "t", 1.5), 1.5);
  EXPECT_EQ(GetIntArg(args, "n", 0), 24);
  EXPECT_EQ(GetIntArg(args, "neg", 9), 0);
  EXPECT_EQ(GetIntArg(Json{{"x", -2.9}}, "x", 9), -2);
  EXPECT_EQ(GetIntArg(args, "i", 0), 7);
  EXPECT_EQ(GetIntArg(args, "str2", 5), 5);
  EXPECT_EQ(GetIntArg(Json{{"x", 1e300}}, "x", 0), INT64_MAX);
  EXPECT_EQ(GetBoolArg(args, "t", false), true);
  EXPECT_EQ(GetBoolArg(args, "sf", true), true);
  EXPECT_EQ(GetBoolArg(args, "i", false), false);
}

TEST(ResultBuildersTest, Envelopes) {
  ToolResult err = ErrorResult("INVALID_INPUT", "a <b> & c", "trim_video");
  EXPECT_TRUE(err.is_error);
  EXPECT_EQ(err.text,
            R"({"error":true,"code":"INVALID_INPUT","message":"a \u003cb\u003e \u0026 c","tool":"trim_video"})");
  auto ok = SuccessResult({{"status", "ok"}, {"output", "o"}, {"start", "s"}, {"end", "e"}});
  ASSERT_TRUE(ok);
  EXPECT_FALSE(ok->is_error);
  EXPECT_EQ(ok->text, "{\n  \"end\": \"e\",\n  \"output\": \"o\",\n  \"start\": \"s\",\n  \"status\": \"ok\"\n}");
  EXPECT_EQ(TextResult("No jobs found.").text, "No jobs found.");
}

TEST(OutputRuleTest, NamingTable) {
  Config config;
  config.OutputDir = "/data/out";
  struct Case {
    const char* input;
    Json args;
    const char* want;
  };
  const Case cases[] = {
      {"/videos/clip.final.mp4", Json::object(), "/data/out/clip.final_trimmed.mp4"},
      {"/videos/noext", Json::object(), "/data/out/noext_trimmed"},
      {"/videos/.mp4", Json::object(), "/data/out/_trimmed.mp4"},
      {"/my.videos/clip", Json::object(), "/data/out/clip_trimmed"},
      {"C:\\films\\a.b\\clip.mkv", Json::object(), "/data/out/clip_trimmed.mkv"},
      {"clip.mp4", {{"output", "sub/out.mp4"}}, "/data/out/sub/out.mp4"},
      {"clip.mp4", {{"output", "/abs//x/../y.mp4"}}, "/abs//x/../y.mp4"},
      {"clip.mp4", {{"output", "../beside.mp4"}}, "/data/beside.mp4"},
      {"clip.mp4", {{"output", "./a//b/./c.mp4"}}, "/data/out/a/b/c.mp4"},
      {"clip.mp4", {{"output", 5}}, "/data/out/clip_trimmed.mp4"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ResolveOutput(config, c.args, c.input, "_trimmed"), c.want) << c.input << " " << c.args.dump();
  config.OutputDir = "rel//out/";
  EXPECT_EQ(ResolveOutput(config, Json::object(), "a.mp4", "_cut"), "rel/out/a_cut.mp4");
}

TEST(InputCheckTest, OnlyMissingPathsFail) {
  testing::TempDir dir;
  EXPECT_FALSE(CheckInputExists(dir.path(), "trim_video"));
  EXPECT_FALSE(CheckInputExists(std::string(5000, 'a'), "trim_video"));  // name too long: the program reports it
  auto missing = CheckInputExists(dir.File("nope.mp4"), "trim_video");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->text, R"({"error":true,"code":"FILE_NOT_FOUND","message":"File not found: )" +
                               dir.File("nope.mp4") + R"(","tool":"trim_video"})");
  EXPECT_TRUE(CheckInputExists(dir.File("nope/deeper.mp4"), "x"));
}

TEST(SetOutputPathTest, ChangesOutputDirForLaterCalls) {
  testing::ToolFixture f;
  for (const Json& args : {Json(nullptr), Json{{"path", ""}}, Json{{"path", 3}}})
    EXPECT_EQ(f.Call(kSetOutputPath, args).text,
              R"({"error":true,"code":"INVALID_INPUT","message":"path is required","tool":"set_output_path"})");

  std::string target = f.dir.File("a/b/c");
  EXPECT_EQ(f.Call(kSetOutputPath, {{"path", target}}).text,
            "{\n  \"message\": \"Output directory set to: " + target + "\",\n  \"output_dir\": \"" + target +
                "\",\n  \"status\": \"ok\"\n}");
  EXPECT_EQ(f.config.OutputDir, target);
  EXPECT_TRUE(std::filesystem::is_directory(target));

  std::string file = f.dir.File("plain.txt");
  ASSERT_TRUE(WriteFile(file, "x").has_value());
  Json err = f.CallError(kSetOutputPath, {{"path", file}});
  EXPECT_EQ(err["code"], "OUTPUT_DIR_NOT_WRITABLE");
  EXPECT_EQ(err["message"], "Cannot create directory '" + file + "': mkdir " + file + ": not a directory");
  EXPECT_EQ(f.config.OutputDir, target);
}

}  // namespace
}  // namespace rw
