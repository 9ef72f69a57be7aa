/*
 * Checks the helpers that the tools share: readers that take a typed value from the JSON
 * arguments, builders for result texts, the rule that names an output, and the checks on input and
 * output paths. The last test runs set_output_path through a ToolFixture to see the shared Config
 * change. The path rules are tables of input and expected result; the Windows ones pass
 * PathStyle::kWindows, so they run on other systems too. A check returns an optional result that
 * is empty when the path is accepted, so EXPECT_FALSE on it means no refusal.
 */
#include "tools/common.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs.h"
#include "base/strings.h"
#include "support/test_support.h"
#include "tools/tools.h"

namespace rw {
namespace {

TEST(ArgReadersTest, WrongTypesFallBack) {
  Json args = {{"s", "x"},     {"blank", "  "},  {"n", 24.9},   {"neg", -0.5}, {"i", 7},
               {"str2", "2"},  {"t", true},      {"sf", "false"}, {"null", nullptr}, {"arr", {1, 2}}};
  EXPECT_EQ(GetStringArg(args, "s"), "x");
  // Blanks come back untrimmed; a caller that treats them as empty has to trim them itself.
  EXPECT_EQ(GetStringArg(args, "blank"), "  ");
  for (const char* key : {"n", "t", "null", "arr", "missing"}) EXPECT_EQ(GetStringArg(args, key), "") << key;
  EXPECT_EQ(GetStringArg(Json(nullptr), "s"), "");
  EXPECT_EQ(GetFloatArg(args, "n", 1), 24.9);
  EXPECT_EQ(GetFloatArg(args, "str2", 1.5), 1.5);
  EXPECT_EQ(GetFloatArg(args, "t", 1.5), 1.5);
  // Fractions are cut towards zero: 24.9 gives 24, -0.5 gives 0 and -2.9 gives -2. The 0 for -0.5
  // is a converted value, as the fallback there is 9.
  EXPECT_EQ(GetIntArg(args, "n", 0), 24);
  EXPECT_EQ(GetIntArg(args, "neg", 9), 0);
  EXPECT_EQ(GetIntArg(Json{{"x", -2.9}}, "x", 9), -2);
  EXPECT_EQ(GetIntArg(args, "i", 0), 7);
  EXPECT_EQ(GetIntArg(args, "str2", 5), 5);
  // Converting a double beyond the range of int64 is undefined in C++, so the reader has to clamp
  // it.
  EXPECT_EQ(GetIntArg(Json{{"x", 1e300}}, "x", 0), INT64_MAX);
  EXPECT_EQ(GetBoolArg(args, "t", false), true);
  // The text "false" is no boolean, so the fallback true is returned.
  EXPECT_EQ(GetBoolArg(args, "sf", true), true);
  EXPECT_EQ(GetBoolArg(args, "i", false), false);
}

TEST(ResultBuildersTest, Envelopes) {
  ToolResult err = ErrorResult("INVALID_INPUT", "a <b> & c", "trim_video");
  EXPECT_TRUE(err.is_error);
  EXPECT_EQ(err.text,
            R"({"error":true,"code":"INVALID_INPUT","message":"a \u003cb\u003e \u0026 c","tool":"trim_video"})");
  // The success builder returns something that can be empty, so it is tested before use. Its text
  // is indented by two spaces with the keys sorted: status is given first and comes out last.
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
  // Without an output, the last extension moves behind the suffix; a dot in a directory name does
  // not count, and .mp4 is all extension, which leaves an empty stem. A backslash also separates
  // directories here. A relative output is joined and cleaned, so ../beside.mp4 leaves /data/out
  // for /data, while an absolute one keeps even its // and .. parts.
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
  // The configured directory is cleaned as well: rel//out/ becomes rel/out and stays relative.
  EXPECT_EQ(ResolveOutput(config, Json::object(), "a.mp4", "_cut"), "rel/out/a_cut.mp4");
}

TEST(OutputRuleTest, WindowsNamingTable) {
  Config config;
  config.OutputDir = "C:\\Users\\ann\\Downloads\\kinoroll-output";
  const std::string out = config.OutputDir + "\\";
  struct Case {
    const char* input;
    Json args;
    std::string want;
  };
  // A path with a drive letter but no root depends on the drive: c:y.mp4 is on the output
  // directory's drive, whatever the letter's case, and lands in that directory, while E:y.mp4 is
  // on another drive and is left alone. Slashes in a relative output turn into backslashes.
  const Case cases[] = {
      {"D:\\films\\clip.final.mp4", Json::object(), out + "clip.final_trimmed.mp4"},
      {"D:clip.mp4", Json::object(), out + "clip_trimmed.mp4"},
      {"\\\\srv\\share\\a.b\\clip", Json::object(), out + "clip_trimmed"},
      {"C:/films/.mp4", Json::object(), out + "_trimmed.mp4"},
      {"clip.mp4", {{"output", "sub/out.mp4"}}, out + "sub\\out.mp4"},
      {"clip.mp4", {{"output", "..\\beside.mp4"}}, "C:\\Users\\ann\\Downloads\\beside.mp4"},
      {"clip.mp4", {{"output", "E:\\x\\..\\y.mp4"}}, "E:\\x\\..\\y.mp4"},
      {"clip.mp4", {{"output", "\\\\srv\\share\\y.mp4"}}, "\\\\srv\\share\\y.mp4"},
      // Rooted on the current drive: the root of the output directory's drive.
      {"clip.mp4", {{"output", "\\y.mp4"}}, "C:\\y.mp4"},
      {"clip.mp4", {{"output", "c:y.mp4"}}, out + "y.mp4"},
      {"clip.mp4", {{"output", "E:y.mp4"}}, "E:y.mp4"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ResolveOutput(config, c.args, c.input, "_trimmed", PathStyle::kWindows), c.want)
        << c.input << " " << c.args.dump();
}

TEST(InputCheckTest, MissingPathsAndWhatIsNoFileFail) {
  testing::TempDir dir;
  // A directory, a FIFO and a device are refused before any program starts:
  // ffmpeg would wait for ever on a FIFO.
  ASSERT_EQ(::mkfifo(dir.File("pipe.mp4").c_str(), 0600), 0);
  // These three paths exist, so the answer is INVALID_INPUT and not FILE_NOT_FOUND.
  for (const std::string& path : {dir.path(), dir.File("pipe.mp4"), std::string("/dev/null")}) {
    auto refused = CheckInputExists(path, "trim_video");
    ASSERT_TRUE(refused) << path;
    EXPECT_EQ(refused->text, R"({"error":true,"code":"INVALID_INPUT","message":")" + path +
                                 R"( is not a regular file","tool":"trim_video"})");
  }
  ASSERT_TRUE(WriteFile(dir.File("clip.mp4"), "x"));
  std::filesystem::create_symlink(dir.File("clip.mp4"), dir.File("link.mp4"));
  // The link is followed, and what counts is that its target is a regular file.
  EXPECT_FALSE(CheckInputExists(dir.File("link.mp4"), "trim_video"));
  EXPECT_FALSE(CheckInputExists(std::string(5000, 'a'), "trim_video"));  // name too long: the program reports it
  auto missing = CheckInputExists(dir.File("nope.mp4"), "trim_video");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->text, R"({"error":true,"code":"FILE_NOT_FOUND","message":"File not found: )" +
                               dir.File("nope.mp4") + R"(","tool":"trim_video"})");
  // A missing parent directory is reported as a missing file too.
  EXPECT_TRUE(CheckInputExists(dir.File("nope/deeper.mp4"), "x"));
}

TEST(OutputNameCheckTest, DevicesAndNonTextOnWindowsOnly) {
  struct Case {
    std::string path;
    std::string windows_message;  // "" when Windows writes it as a file
  };
  // A device name counts with an extension behind it (nul.mp4), with a blank before the dot (con
  // .mp4) and as a directory (aux). The last path holds the three-byte form of a surrogate, which
  // UTF-8 does not allow.
  const Case cases[] = {
      {"C:\\out\\clip.mp4", ""},
      {"C:\\out\\nul.mp4", "output path names a device: C:\\out\\nul.mp4"},
      {"C:\\out\\com1.mp4", "output path names a device: C:\\out\\com1.mp4"},
      {"C:\\out\\con .mp4", "output path names a device: C:\\out\\con .mp4"},
      {"NUL", "output path names a device: NUL"},
      {"aux\\x.mp4", "output path names a device: aux\\x.mp4"},
      {"\\\\.\\pipe\\x", "output path names a device: \\\\.\\pipe\\x"},
      {"C:\\out\\\xed\xa0\x80.mp4", "output path is not valid UTF-8 text: C:\\out\\\xed\xa0\x80.mp4"},
  };
  for (const Case& c : cases) {
    // The same names are ordinary files under the POSIX style, so none is refused there.
    EXPECT_FALSE(CheckOutputName(c.path, "trim_video", "output path", PathStyle::kPosix)) << c.path;
    auto refused = CheckOutputName(c.path, "trim_video", "output path", PathStyle::kWindows);
    if (c.windows_message.empty()) {
      EXPECT_FALSE(refused) << c.path;
      continue;
    }
    ASSERT_TRUE(refused) << c.path;
    EXPECT_TRUE(refused->is_error);
    Json body = Json::parse(refused->text);
    EXPECT_EQ(body["code"], "INVALID_INPUT");
    // JSON text must be valid UTF-8, so the bad bytes in the path are replaced in the reply. The
    // expected message goes through the same replacement.
    EXPECT_EQ(body["message"], SanitizeUtf8(c.windows_message));
    EXPECT_EQ(body["tool"], "trim_video");
  }
  // The third argument is the wording that opens the message, here "path" for a directory setting.
  auto dir = CheckOutputName("nul", "set_output_path", "path", PathStyle::kWindows);
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->text, R"({"error":true,"code":"INVALID_INPUT","message":"path names a device: nul","tool":"set_output_path"})");

  // Every tool's output goes through the check with the system's own style.
  testing::TempDir temp;
  // No style is passed, so the expected answer depends on the system the test runs on: a refusal
  // on Windows, none elsewhere.
  EXPECT_EQ(CheckOutputNotInput(temp.File("nul.mp4"), {}, "trim_video").has_value(),
            kNativePathStyle == PathStyle::kWindows);
}

TEST(SetOutputPathTest, ChangesOutputDirForLaterCalls) {
  testing::ToolFixture f;
  for (const Json& args : {Json(nullptr), Json{{"path", ""}}, Json{{"path", 3}}})
    EXPECT_EQ(f.Call(kSetOutputPath, args).text,
              R"({"error":true,"code":"INVALID_INPUT","message":"path is required","tool":"set_output_path"})");

  // None of the three levels exists yet, so the tool has to create the parents too.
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
  // The setting changes only once the directory can be used; after the failure the earlier target
  // is still in force.
  EXPECT_EQ(f.config.OutputDir, target);
}

}  // namespace
}  // namespace rw
