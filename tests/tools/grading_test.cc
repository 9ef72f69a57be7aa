/*
 * Checks the zoom and colour tools in two stages. In the first, an ArgvRecorder set up on the
 * fixture stands in for ffmpeg: a tool is called on a placeholder file, and the recorded argument
 * list is compared with the one FilterRun builds around the expected filter text. In the second,
 * real ffmpeg encodes generated clips, and the outputs are probed for size, rate, length, sound
 * and brightness. The recorder has to exist before the call it observes, and its run is taken
 * after each call, so that loops compare one run at a time.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "support/media_checks.h"
#include "support/test_support.h"
#include "support/tool_checks.h"
#include "tools/common.h"
#include "tools/tools.h"

namespace rw {
namespace {

using testing::ArgvRecorder;
using testing::ClipSpec;
using testing::ExpectDecl;
using testing::FilesUnder;
using testing::FirstStream;
using testing::FrameValues;
using testing::MakeClip;
using testing::ProbeDuration;
using testing::RunCommand;
using testing::ToolFixture;

using Args = std::vector<std::string>;

// pzoom is the zoom of the previous frame, 1 at the start, so the zoom grows by 0.0015 a frame up
// to the cap: 0.5 / 0.0015 is about 333 frames, or 11 seconds at 30 fps. The x and y terms keep
// the window centred. d=1 gives one output frame per input frame; with fps=30 in front, the clip
// keeps its length.
const char* const kZoomIn15 =
    "fps=30,zoompan=z='min(pzoom+0.0015,1.500000)':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':d=1:s=1920x1080:fps=30";
// These are eq's identity values. The filter is expected in the run even when no adjustment is
// asked for.
const char* const kNeutralEq = "eq=brightness=0.00:contrast=1.00:saturation=1.00:gamma=1.00";

// The factor is passed as text because its formatting is part of what is tested: six decimals, so
// 2 has to appear as 2.000000.
std::string ZoomIn(const std::string& factor) {
  return "fps=30,zoompan=z='min(pzoom+0.0015," + factor +
         ")':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':d=1:s=1920x1080:fps=30";
}
// On the first frame pzoom is 1, so the zoom jumps to the factor and then falls by 0.0015 a frame:
// 1.5, 1.4985, 1.497 and so on. The floor is 1.001 and not 1.0, because at 1.0 the lte test would
// hold again and the picture would jump back to the full factor.
std::string ZoomOut(const std::string& factor) {
  return "fps=30,zoompan=z='if(lte(pzoom,1.0)," + factor +
         ",max(1.001,pzoom-0.0015))':x='iw/2-(iw/zoom/2)':y='ih/2-(ih/zoom/2)':d=1:s=1920x1080:fps=30";
}

// The run for `filter`: the picture made playable, every sound track and
// the subtitle tracks kept beside it.
Args FilterRun(const std::string& input, const std::string& filter, const std::string& output) {
  // The question marks make the sound and subtitle maps optional, so a silent clip does not fail;
  // the picture map has none and is required. kPlayablePicture comes last in the chain so that it
  // works on the filtered picture.
  return {"-y",   "-i",   input,  "-vf",  filter + "," + kPlayablePicture,
          "-map", "0:v:0", "-map", "0:a?", "-map", "0:s?", "-c:s", "copy", "-c:a", "copy", output};
}

// An empty file is enough where the stand-in replaces ffmpeg.
std::string Placeholder(ToolFixture& f, const std::string& name) {
  // The file has to exist, since a missing input is reported before ffmpeg starts. The unnamed
  // stream closes at the end of its statement, so the byte is written before the path is returned.
  std::string path = f.dir.File(name);
  std::ofstream(path).put('x');
  return path;
}

// Each entry gives name, type, description and whether the parameter is required. The ranges in
// the descriptions are advice: the tables below expect values outside them, such as saturation 5,
// to reach the filter.
TEST(GradingToolsTest, Declarations) {
  ExpectDecl(kZoomEffect.decl, "zoom_effect", "Apply a Ken Burns style zoom/pan effect to a video.",
             {{"input", ParamKind::kString, "Path to input video file", true},
              {"zoom", ParamKind::kNumber, "Zoom factor: 1.0 = no zoom, 1.5 = 50% zoom in (default: 1.5)", false},
              {"direction", ParamKind::kString, "Zoom direction: in, out (default: in)", false},
              {"output", ParamKind::kString, "Output filename (optional)", false}});
  ExpectDecl(kColorGrade.decl, "color_grade", "Apply color grading with built-in presets or manual parameters.",
             {{"input", ParamKind::kString, "Path to input video file", true},
              {"preset", ParamKind::kString, "Color preset: warm, cool, cinematic, vintage, none (default: none)",
               false},
              {"brightness", ParamKind::kNumber, "Brightness adjustment: -1.0 to 1.0", false},
              {"contrast", ParamKind::kNumber, "Contrast: 0.5 to 2.0 (1.0 = normal)", false},
              {"saturation", ParamKind::kNumber, "Saturation: 0.0 to 3.0 (1.0 = normal)", false},
              {"gamma", ParamKind::kNumber, "Gamma: 0.5 to 2.0 (1.0 = normal)", false},
              {"output", ParamKind::kString, "Output filename (optional)", false}});
}

TEST(GradingToolsTest, InputIsRequired) {
  ToolFixture f;
  ArgvRecorder rec(f);
  for (const Json& args : {Json(nullptr), Json::object(), Json{{"input", nullptr}}, Json{{"input", 5}},
                           Json{{"input", ""}}, Json{{"input", Json::array({"a.mp4"})}}}) {
    EXPECT_EQ(f.Call(kZoomEffect, args).text,
              R"({"error":true,"code":"INVALID_INPUT","message":"input is required","tool":"zoom_effect"})");
    EXPECT_EQ(f.Call(kColorGrade, args).text,
              R"({"error":true,"code":"INVALID_INPUT","message":"input is required","tool":"color_grade"})");
  }
  // None of the twelve calls, six argument sets for two tools, may have started ffmpeg.
  EXPECT_TRUE(rec.Take().empty());
}

TEST(GradingToolsTest, MissingInputIsReportedBeforeFfmpegStarts) {
  ToolFixture f;
  ArgvRecorder rec(f);
  std::string missing = f.dir.File("nowhere/clip.mp4");
  EXPECT_EQ(f.Call(kZoomEffect, {{"input", missing}, {"output", "z.mp4"}}).text,
            R"({"error":true,"code":"FILE_NOT_FOUND","message":"File not found: )" + missing +
                R"(","tool":"zoom_effect"})");
  EXPECT_EQ(f.Call(kColorGrade, {{"input", missing}, {"preset", "warm"}}).text,
            R"({"error":true,"code":"FILE_NOT_FOUND","message":"File not found: )" + missing +
                R"(","tool":"color_grade"})");
  EXPECT_TRUE(rec.Take().empty());
  // The failed calls must not leave an output file behind either.
  EXPECT_TRUE(FilesUnder(f.config.OutputDir).empty());
}

TEST(ZoomEffectTest, DefaultsPinTheArgumentListAndResult) {
  ToolFixture f;
  ArgvRecorder rec(f);
  // The name has two dots to show that just the last part counts as the extension: talk.final.mov
  // becomes talk.final_zoomed.mov.
  std::string input = Placeholder(f, "talk.final.mov");
  std::string output = f.config.OutputDir + "/talk.final_zoomed.mov";
  ToolResult r = f.Call(kZoomEffect, {{"input", input}});
  EXPECT_FALSE(r.is_error);
  EXPECT_EQ(r.text, "{\n  \"direction\": \"in\",\n  \"output\": \"" + output +
                        "\",\n  \"status\": \"ok\",\n  \"zoom\": 1.5\n}");
  EXPECT_EQ(rec.Take(), FilterRun(input, kZoomIn15, output));
}

TEST(ZoomEffectTest, ZoomAndDirectionTable) {
  struct Case {
    Json extra;
    std::string filter;
    Json zoom;  // as reported
    std::string direction;
  };
  // A numeric zoom is used without clamping, with six decimals in the filter but reported as
  // given: 1.23456789 runs as 1.234568. A zoom of another type falls back to 1.5. Only the exact
  // text "out" zooms out; other non-empty strings zoom in yet are reported unchanged, while an
  // empty or non-string direction is reported as "in".
  const Case cases[] = {
      {{{"zoom", 2}}, ZoomIn("2.000000"), 2, "in"},
      {{{"zoom", "2"}}, ZoomIn("1.500000"), 1.5, "in"},
      {{{"zoom", true}}, ZoomIn("1.500000"), 1.5, "in"},
      {{{"zoom", nullptr}}, ZoomIn("1.500000"), 1.5, "in"},
      {{{"zoom", 1.23456789}}, ZoomIn("1.234568"), 1.23456789, "in"},
      {{{"zoom", 0.5}}, ZoomIn("0.500000"), 0.5, "in"},
      {{{"zoom", -3}}, ZoomIn("-3.000000"), -3, "in"},
      {{{"zoom", 1e6}}, ZoomIn("1000000.000000"), 1e6, "in"},
      {{{"direction", "out"}}, ZoomOut("1.500000"), 1.5, "out"},
      {{{"direction", "out"}, {"zoom", 2.5}}, ZoomOut("2.500000"), 2.5, "out"},
      {{{"direction", "OUT"}}, ZoomIn("1.500000"), 1.5, "OUT"},
      {{{"direction", "Out"}}, ZoomIn("1.500000"), 1.5, "Out"},
      {{{"direction", " out"}}, ZoomIn("1.500000"), 1.5, " out"},
      {{{"direction", "sideways"}}, ZoomIn("1.500000"), 1.5, "sideways"},
      {{{"direction", ""}}, ZoomIn("1.500000"), 1.5, "in"},
      {{{"direction", 7}}, ZoomIn("1.500000"), 1.5, "in"},
  };
  ToolFixture f;
  ArgvRecorder rec(f);
  std::string input = Placeholder(f, "clip.mp4");
  std::string output = f.config.OutputDir + "/clip_zoomed.mp4";
  for (const Case& c : cases) {
    Json args = c.extra;
    args["input"] = input;
    SCOPED_TRACE(args.dump());
    Json result = f.CallOk(kZoomEffect, args);
    // Json compares numbers by value, so an integer 2 and a floating 2.0 count as equal here; the
    // text form is pinned in the defaults test.
    EXPECT_EQ(result, (Json{{"direction", c.direction}, {"output", output}, {"status", "ok"}, {"zoom", c.zoom}}));
    EXPECT_EQ(rec.Take(), FilterRun(input, c.filter, output));
  }
}

TEST(GradingToolsTest, OutputPaths) {
  ToolFixture f;
  ArgvRecorder rec(f);
  std::string input = Placeholder(f, "clip.mp4");
  std::string abs = f.dir.File("elsewhere.mkv");
  // Relative names are resolved under OutputDir and ".." is folded away, which can lead out of
  // that directory; absolute paths are kept. An empty or non-string output falls back to the
  // input's stem plus _graded.
  const std::pair<Json, std::string> cases[] = {
      {"sub/z.mp4", f.config.OutputDir + "/sub/z.mp4"},
      {abs, abs},
      {"../beside.mp4", f.dir.path() + "/beside.mp4"},
      {"", f.config.OutputDir + "/clip_graded.mp4"},
      {12, f.config.OutputDir + "/clip_graded.mp4"},
  };
  for (const auto& [given, expected] : cases) {
    SCOPED_TRACE(given.dump());
    std::filesystem::create_directories(f.config.OutputDir + "/sub");
    EXPECT_EQ(f.CallOk(kColorGrade, {{"input", input}, {"output", given}})["output"], expected);
    EXPECT_EQ(rec.Take(), FilterRun(input, kNeutralEq, expected));
  }
  // A "%" would be read as a frame-number pattern by the image muxer.
  std::string pattern = f.config.OutputDir + "/frame%03d.png";
  EXPECT_EQ(f.CallOk(kZoomEffect, {{"input", input}, {"output", "frame%03d.png"}})["output"], pattern);
  // An image holds the picture alone.
  EXPECT_EQ(rec.Take(), (Args{"-y", "-i", input, "-vf", kZoomIn15 + std::string(",") + kPlayablePicture, "-map",
                              "0:v:0", "-c:a", "copy", "-update", "1", pattern}));
}

TEST(ColorGradeTest, PresetAndManualTable) {
  struct Case {
    Json extra;
    std::string filter;
    std::string reported_preset;
  };
  // A known preset, matched by exact case, wins over manual values: warm with brightness 0.3 has
  // no brightness in its filter. An unknown name selects the manual values and is reported as
  // given, but its text never enters the filter. Values of the wrong type take the neutral
  // default, while a saturation of 0 is a real value. Two decimals are kept, so 1.234 becomes
  // 1.23, and 0.005, stored slightly above its decimal value, becomes 0.01.
  const Case cases[] = {
      {Json::object(), kNeutralEq, ""},
      {{{"preset", "none"}}, kNeutralEq, "none"},
      {{{"preset", 3}}, kNeutralEq, ""},
      {{{"preset", "cinematic"}}, "eq=contrast=1.1:saturation=0.85,curves=preset=strong_contrast", "cinematic"},
      {{{"preset", "warm"}, {"brightness", 0.3}}, "eq=saturation=1.2:gamma_r=1.1:gamma_b=0.9", "warm"},
      {{{"preset", "cool"}, {"gamma", 1.7}}, "eq=saturation=1.1:gamma_b=1.15:gamma_r=0.9", "cool"},
      {{{"preset", "vintage"}},
       "eq=saturation=0.7:gamma=1.05,colorchannelmixer=.393:.769:.189:0:.349:.686:.168:0:.272:.534:.131",
       "vintage"},
      {{{"preset", "Warm"}, {"brightness", 0.3}},
       "eq=brightness=0.30:contrast=1.00:saturation=1.00:gamma=1.00", "Warm"},
      {{{"preset", "sepia"}, {"saturation", 5}}, "eq=brightness=0.00:contrast=1.00:saturation=5.00:gamma=1.00",
       "sepia"},
      {{{"preset", "warm'[x];"}}, kNeutralEq, "warm'[x];"},
      {{{"contrast", 1.234}}, "eq=brightness=0.00:contrast=1.23:saturation=1.00:gamma=1.00", ""},
      {{{"brightness", -0.25}, {"contrast", 1.5}, {"saturation", 0}, {"gamma", 2}},
       "eq=brightness=-0.25:contrast=1.50:saturation=0.00:gamma=2.00", ""},
      {{{"gamma", "2"}, {"brightness", false}, {"contrast", nullptr}, {"saturation", "x"}}, kNeutralEq, ""},
      {{{"brightness", 0.005}}, "eq=brightness=0.01:contrast=1.00:saturation=1.00:gamma=1.00", ""},
  };
  ToolFixture f;
  ArgvRecorder rec(f);
  std::string input = Placeholder(f, "clip.mp4");
  std::string output = f.config.OutputDir + "/clip_graded.mp4";
  for (const Case& c : cases) {
    Json args = c.extra;
    args["input"] = input;
    SCOPED_TRACE(args.dump());
    ToolResult r = f.Call(kColorGrade, args);
    // The preset can be pasted into the expected JSON as it is, because no name in the table holds
    // a character that JSON would escape.
    EXPECT_EQ(r.text, "{\n  \"output\": \"" + output + "\",\n  \"preset\": \"" + c.reported_preset +
                          "\",\n  \"status\": \"ok\"\n}");
    EXPECT_EQ(rec.Take(), FilterRun(input, c.filter, output));
  }
}

// Real ffmpeg from here on.

TEST(ZoomEffectTest, AnyInputBecomes1920x1080Or1080x1920At30Fps) {
  // The placeholder tests see s=1920x1080 throughout, so the turned size for portrait input is
  // checked here, on clips with a real picture size.
  ToolFixture f;
  struct Case {
    ClipSpec spec;
    Json extra;
    int width, height;  // portrait in, portrait out
  };
  // A 4:3 clip with sound zooming in, a portrait clip without sound zooming out.
  const Case cases[] = {
      {{.seconds = 1, .audio = true, .video = true, .width = 160, .height = 120, .fps = 25}, Json::object(), 1920,
       1080},
      {{.seconds = 1, .audio = false, .video = true, .width = 90, .height = 160, .fps = 24},
       {{"direction", "out"}, {"zoom", 2}},
       1080,
       1920},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string input = f.dir.File("in" + std::to_string(n++) + ".mp4");
    MakeClip(input, c.spec);
    Json args = c.extra;
    args["input"] = input;
    SCOPED_TRACE(args.dump());
    Json result = f.CallOk(kZoomEffect, args);
    std::string output = result["output"];
    Json video = FirstStream(output, "video");
    ASSERT_TRUE(video.is_object());
    EXPECT_EQ(video["width"], c.width);
    EXPECT_EQ(video["height"], c.height);
    EXPECT_EQ(video["r_frame_rate"], "30/1");
    // 30 frames for every second of the input, whatever its rate: the clip keeps its length.
    EXPECT_NEAR(std::stod(video.value("nb_frames", "0")), 30 * c.spec.seconds, 1);
    // The "0" defaults keep std::stod from throwing when the probe lacks a member; the check then
    // fails with a readable value instead.
    EXPECT_NEAR(std::stod(video.value("duration", "0")), c.spec.seconds, 0.05);
    Json audio = FirstStream(output, "audio");
    if (c.spec.audio) {
      ASSERT_TRUE(audio.is_object());
      EXPECT_EQ(audio["codec_name"], "aac");
      EXPECT_EQ(audio["sample_rate"], "44100");
    } else {
      EXPECT_TRUE(audio.is_null());
    }
    // Outputs are removed as the loop goes, so the checks after it can demand empty directories
    // and would catch stray files from either run.
    std::remove(output.c_str());
  }
  EXPECT_TRUE(FilesUnder(f.config.OutputDir).empty());
  EXPECT_TRUE(FilesUnder(f.config.TempDir).empty());
}

// A still picture, a white box over the middle quarter of a black frame: the
// closer the zoom, the more of the frame is white, so the average luma of
// each output frame follows the zoom.
TEST(ZoomEffectTest, TheZoomMovesFromFrameToFrame) {
  ToolFixture f;
  std::string input = f.dir.File("box.mp4");
  std::string err;
  // The box is 160x90 in a 320x180 frame, a quarter of its area. With black at luma 16 and white
  // at 235, the average starts near 16 + 219 * 0.25, about 71. Sixty frames of zooming in reach
  // 1.09, so white covers about 0.297 of the frame and the average rises to about 81.
  ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "color=c=black:s=320x180:r=30:d=2,drawbox=x=80:y=45:w=160:h=90:c=white:t=fill", "-c:v",
                        "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", input},
                       nullptr, &err),
            0)
      << err;
  for (const char* direction : {"in", "out"}) {
    SCOPED_TRACE(direction);
    std::string output = f.CallOk(kZoomEffect, {{"input", input}, {"direction", direction}})["output"];
    auto lumas = FrameValues(output, "v", "signalstats", "lavfi.signalstats.YAVG");
    // Two seconds at 30 fps. The count also guards front() and back() below against an empty list.
    ASSERT_EQ(lumas.size(), 60u);
    // Zooming in grows the white box from frame to frame, zooming out
    // shrinks it; never back, never standing still for long.
    double sign = std::string(direction) == "in" ? 1 : -1;
    // Multiplying by sign lets one comparison serve both directions. The slack of 0.5 tolerates
    // small steps back between neighbouring frames.
    for (size_t i = 1; i < lumas.size(); ++i)
      EXPECT_GE(sign * (lumas[i].value - lumas[i - 1].value), -0.5) << "frame " << i;
    // A frozen picture would pass the loop above, since a change of 0 is within the slack; this
    // check demands real movement. Zooming in gives about 10, and zooming out from 1.5 to about
    // 1.41 gives about 14.
    EXPECT_GT(sign * (lumas.back().value - lumas.front().value), 8)
        << lumas.front().value << " -> " << lumas.back().value;
    // Both directions write to the same default name, so the second round should not find the
    // first one's file.
    std::remove(output.c_str());
  }
}

struct GradeCase {
  // googletest accepts only letters, digits and underscores here, and the labels must differ from
  // each other.
  const char* label;  // the test's name
  const char* args;   // the arguments besides "input" and "output", as JSON text
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// GradeCase. Without it, a failing case would be printed as raw bytes.
void PrintTo(const GradeCase& c, std::ostream* os) { *os << c.args; }

const GradeCase kGradeCases[] = {
    {"Cinematic", R"({"preset":"cinematic"})"},
    {"Warm", R"({"preset":"warm"})"},
    {"Cool", R"({"preset":"cool"})"},
    {"Vintage", R"({"preset":"vintage"})"},
    {"Manual", R"({"brightness":0.1,"contrast":1.3,"saturation":1.8,"gamma":0.8})"},
    // Outside the advised ranges: ffmpeg clips them.
    {"ManualOutOfRange", R"({"saturation":5,"contrast":-4})"},
};

// One test per look, so that each encode runs (and times out) on its own.
class ColorGradeMediaTest : public ::testing::TestWithParam<GradeCase> {};

TEST_P(ColorGradeMediaTest, GivesValidVideo) {
  ToolFixture f;
  std::string input = f.dir.File("clip.mp4");
  MakeClip(input, {.seconds = 1});
  Json args = Json::parse(GetParam().args);
  args["input"] = input;
  // A relative name in another container than the input: the result has to land in OutputDir, and
  // the copied sound has to fit into Matroska.
  args["output"] = "graded.mkv";
  Json result = f.CallOk(kColorGrade, args);
  std::string output = f.config.OutputDir + "/graded.mkv";
  EXPECT_EQ(result["output"], output);
  Json video = FirstStream(output, "video");
  ASSERT_TRUE(video.is_object());
  // Grading keeps the size of the input, unlike the zoom, which scales to a fixed size.
  EXPECT_EQ(video["width"], 160);
  EXPECT_EQ(video["height"], 120);
  Json audio = FirstStream(output, "audio");
  ASSERT_TRUE(audio.is_object());
  EXPECT_EQ(audio["codec_name"], "aac");  // copied, not re-encoded
  EXPECT_NEAR(ProbeDuration(output), 1.0, 0.15);
  EXPECT_EQ(FilesUnder(f.config.OutputDir), std::vector<std::string>{"graded.mkv"});
  EXPECT_TRUE(FilesUnder(f.config.TempDir).empty());
}

// The label becomes the last part of the test name, as in
// Looks/ColorGradeMediaTest.GivesValidVideo/Warm, which allows running a single look by filter.
INSTANTIATE_TEST_SUITE_P(Looks, ColorGradeMediaTest, ::testing::ValuesIn(kGradeCases),
                         [](const ::testing::TestParamInfo<GradeCase>& info) { return info.param.label; });

TEST(ColorGradeTest, ImageOutputWithPercentIsWrittenAsNamed) {
  ToolFixture f;
  std::string input = f.dir.File("clip.mp4");
  // 0.4 seconds is still several frames, so a "%" taken as a pattern would leave more than one
  // file.
  MakeClip(input, {.seconds = 0.4});
  Json result = f.CallOk(kColorGrade, {{"input", input}, {"preset", "cool"}, {"output", "still%02d.png"}});
  EXPECT_EQ(result["output"], f.config.OutputDir + "/still%02d.png");
  // One image, rewritten per frame, instead of still01.png, still02.png, ...
  EXPECT_EQ(FilesUnder(f.config.OutputDir), std::vector<std::string>{"still%02d.png"});
  // ffprobe would read the "%" as a pattern too: look at a copy under a plain name.
  std::filesystem::copy_file(f.config.OutputDir + "/still%02d.png", f.dir.File("still.png"));
  EXPECT_EQ(FirstStream(f.dir.File("still.png"), "video")["codec_name"], "png");
}

TEST(GradingToolsTest, FfmpegFailuresCarryItsDiagnostics) {
  ToolFixture f;
  std::string not_media = f.dir.File("notes.mp4");
  std::ofstream(not_media) << "this is not a video\n";
  for (const ToolDef* tool : {&kZoomEffect, &kColorGrade}) {
    SCOPED_TRACE(tool->decl.name);
    Json err = f.CallError(*tool, {{"input", not_media}});
    EXPECT_EQ(err["code"], "FFMPEG_ENCODE_ERROR");
    EXPECT_EQ(err["tool"], tool->decl.name);
    std::string message = err["message"];
    // rfind with position 0 can match only at the very start, so this is a prefix test. The reason
    // is searched for separately because ffmpeg may print other lines before it.
    EXPECT_EQ(message.rfind("ffmpeg error: exit status 1\nstderr: ", 0), 0u) << message;
    EXPECT_NE(message.find("Invalid data found when processing input"), std::string::npos) << message;
  }
  // An output directory that does not exist.
  std::string input = f.dir.File("clip.mp4");
  MakeClip(input, {.seconds = 1});
  // The tool does not create missing directories, so ffmpeg itself fails on opening the output,
  // and its reason has to reach the caller.
  Json err = f.CallError(kColorGrade, {{"input", input}, {"preset", "warm"}, {"output", "no/such/dir/x.mp4"}});
  EXPECT_EQ(err["code"], "FFMPEG_ENCODE_ERROR");
  EXPECT_NE(err["message"].get<std::string>().find("No such file or directory"), std::string::npos)
      << err["message"];
  // Covers the failed runs on the text file as well: none of them may leave a partial output.
  EXPECT_TRUE(FilesUnder(f.config.OutputDir).empty());
}

}  // namespace
}  // namespace rw
