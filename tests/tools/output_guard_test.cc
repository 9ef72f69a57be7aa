// Outputs that would destroy an input, and values that no program can be
// handed, are refused before anything runs, by every tool that writes a file.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "support/media_checks.h"
#include "support/scoped_env.h"
#include "support/test_support.h"
#include "tools/tools.h"

namespace rw {
namespace {

using testing::ListTree;
using testing::MakeClip;
using testing::ToolFixture;

// $IN is the input the output must not overwrite, $OTHER a second clip,
// $OUT the output as the row's variant spells it.
struct GuardRow {
  const ToolDef* tool;
  Json args;
};

std::vector<GuardRow> RowsWithOutput() {
  return {
      {&kTrimVideo, {{"input", "$IN"}, {"start", "0"}, {"end", "1"}, {"output", "$OUT"}}},
      {&kCutAndKeep, {{"input", "$IN"}, {"keep", {{{"start", "0"}, {"end", "1"}}}}, {"output", "$OUT"}}},
      {&kMergeClips, {{"inputs", {"$OTHER", "$IN"}}, {"output", "$OUT"}}},
      {&kAddIntroOutro, {{"input", "$OTHER"}, {"intro", "$IN"}, {"output", "$OUT"}}},
      {&kSpeedChange, {{"input", "$IN"}, {"speed", 2}, {"output", "$OUT"}}},
      {&kMuteAudio, {{"input", "$IN"}, {"output", "$OUT"}}},
      {&kNormalizeAudio, {{"input", "$IN"}, {"output", "$OUT"}}},
      {&kReplaceAudio, {{"video", "$OTHER"}, {"audio", "$IN"}, {"output", "$OUT"}}},
      {&kAddFade, {{"input", "$IN"}, {"fade_in", 1}, {"output", "$OUT"}}},
      {&kAddWatermark, {{"input", "$IN"}, {"text", "mark"}, {"output", "$OUT"}}},
      {&kBlurRegion, {{"input", "$IN"}, {"x", 0}, {"y", 0}, {"w", 10}, {"h", 10}, {"output", "$OUT"}}},
      {&kZoomEffect, {{"input", "$IN"}, {"output", "$OUT"}}},
      {&kColorGrade, {{"input", "$IN"}, {"preset", "warm"}, {"output", "$OUT"}}},
      {&kRemoveSubtitles, {{"input", "$IN"}, {"output", "$OUT"}}},
      {&kExportVideo, {{"input", "$IN"}, {"output", "$OUT"}}},
      {&kGenerateThumbnail, {{"input", "$IN"}, {"output", "$OUT"}}},
      {&kRemoveSilence, {{"input", "$IN"}, {"output", "$OUT"}}},
      {&kCutByTranscript, {{"input", "$IN"}, {"output", "$OUT"}}},
  };
}


void ExpectRefused(ToolFixture& f, const GuardRow& row, const Json& args, const std::string& output,
                   const std::string& input) {
  SCOPED_TRACE(row.tool->decl.name + " " + args.dump());
  std::string before = ReadFile(input).value_or("<unreadable>");
  Json e = f.CallError(*row.tool, args);
  EXPECT_EQ(e.value("code", ""), "INVALID_INPUT");
  EXPECT_EQ(e.value("message", ""), "output would overwrite the input: " + output);
  EXPECT_EQ(ReadFile(input).value_or("<unreadable>"), before) << "the input was changed";
}

TEST(OutputGuardTest, OutputOverAnInputIsRefused) {
  ToolFixture f;
  std::string elsewhere = f.dir.File("media");
  std::filesystem::create_directories(elsewhere);
  std::string in = elsewhere + "/clip.mp4", other = elsewhere + "/other.mp4";
  MakeClip(in);
  MakeClip(other);
  std::string in_out_dir = f.config.OutputDir + "/clip.mp4";
  std::filesystem::copy_file(in, in_out_dir);
  std::string link = f.config.OutputDir + "/link.mp4";
  std::filesystem::create_symlink(in, link);

  for (const GuardRow& row : RowsWithOutput()) {
    // The same path, absolute.
    ExpectRefused(f, row, testing::FillPlaceholders(row.args, {{"$IN", in}, {"$OTHER", other}, {"$OUT", in}}), in, in);
    // A relative name in the output directory, the input given relative to
    // the working directory, which is the output directory.
    {
      testing::ScopedCwd cwd(f.config.OutputDir);
      ExpectRefused(f, row, testing::FillPlaceholders(row.args, {{"$IN", "clip.mp4"}, {"$OTHER", other}, {"$OUT", "clip.mp4"}}),
                    in_out_dir, in_out_dir);
    }
    // A link in the output directory that points at the input.
    ExpectRefused(f, row, testing::FillPlaceholders(row.args, {{"$IN", in}, {"$OTHER", other}, {"$OUT", "link.mp4"}}), link, in);
  }

  // Tools that always name their outputs themselves: a link of that name.
  std::filesystem::create_symlink(in, f.config.OutputDir + "/clip_part1.mp4");
  ExpectRefused(f, {&kSplitVideo, {}}, {{"input", in}, {"parts", 2}}, f.config.OutputDir + "/clip_part1.mp4", in);
  std::string srt = f.dir.File("talk.srt");
  ASSERT_TRUE(WriteFile(srt, "1\n00:00:00,000 --> 00:00:01,000\nhi\n"));
  std::filesystem::create_symlink(in, f.config.OutputDir + "/clip_subbed.mp4");
  ExpectRefused(f, {&kAddSubtitleFile, {}}, {{"video", in}, {"srt", srt}},
                f.config.OutputDir + "/clip_subbed.mp4", in);
}

TEST(OutputGuardTest, NulBytesAreRefusedBeforeAnythingRuns) {
  ToolFixture f;
  std::string clip = f.dir.File("clip.mp4");
  std::string srt = f.dir.File("a.srt");
  MakeClip(clip);
  ASSERT_TRUE(WriteFile(srt, "1\n00:00:00,000 --> 00:00:01,000\nhi\n"));
  const std::string nul("\0", 1);
  struct Case {
    const ToolDef* tool;
    Json args;
    std::string message;
  };
  const Case cases[] = {
      // Cut short at the NUL, the name would be a.srt: a file that exists.
      {&kAddSubtitleFile, {{"video", clip}, {"srt", f.dir.File("a" + nul + ".srt")}}, "srt must not contain a NUL byte"},
      {&kAddSubtitleFile, {{"video", clip}, {"srt", srt}, {"style", {{"font", "Sans" + nul + "x"}}}},
       "style.font must not contain a NUL byte"},
      {&kAddWatermark, {{"input", clip}, {"text", "a" + nul + "b"}}, "text must not contain a NUL byte"},
      {&kCutAndKeep, {{"input", clip}, {"keep", {{{"start", "0"}}, {{"start", "0"}, {"end", "1" + nul}}}}},
       "keep[1].end must not contain a NUL byte"},
      {&kMergeClips, {{"inputs", {clip, clip + nul + "x"}}}, "inputs[1] must not contain a NUL byte"},
      {&kMuteAudio, {{"input", clip}, {"output", "out" + nul + ".mp4"}}, "output must not contain a NUL byte"},
      {&kDownloadVideo, {{"url", "http://127.0.0.1:9/" + nul}}, "url must not contain a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool->decl.name + " " + c.message);
    Json e = f.CallError(*c.tool, c.args);
    EXPECT_EQ(e.value("code", ""), "INVALID_INPUT");
    EXPECT_EQ(e.value("message", ""), c.message);
    EXPECT_EQ(e.value("tool", ""), c.tool->decl.name);
  }
  EXPECT_EQ(ListTree(f.config.OutputDir), std::set<std::string>{});
}

}  // namespace
}  // namespace rw
