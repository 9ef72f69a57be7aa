// The cutting tools on real media made by the tests, and with a recording
// stand-in where the exact ffmpeg argument list is the point.
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/strings.h"
#include "mcp/tool.h"
#include "support/media_checks.h"
#include "support/media_corpus.h"
#include "support/test_support.h"
#include "tools/effects.h"
#include "tools/recorder.h"
#include "tools/tools.h"

namespace rw {
namespace {

using testing::ClipSpec;
using testing::CorpusFile;
using testing::CorpusInfo;
using testing::DecodeErrors;
using testing::ListTree;
using testing::Probe;
using testing::MakeClip;
using testing::ProbeDuration;
using testing::RunCommand;
using testing::Recorder;
using testing::StreamTypes;
using testing::TempDir;
using testing::ToolFixture;
using Args = std::vector<std::string>;
using Types = std::vector<std::string>;

// Stream copy cuts at packets, so durations are only near the asked ones.
constexpr double kSlack = 0.35;

// Made once for the whole program. The AVI clips (MPEG-4 video with a key
// frame every 12 frames) and the MP4 clips (H.264 with a key frame every
// second) can be cut by stream copy at any second.
struct Clips {
  // Must stay the first member: the paths below are built from it while the object is being
  // initialised, and members are initialised in the order they are declared.
  TempDir dir;
  std::string avi = dir.File("sound.avi");    // 3 s, video and audio
  // Quote, space and colon are characters with a meaning of their own in ffmpeg's list files or
  // filter strings. Tests use this clip to show that such a name gets through unharmed.
  std::string odd = dir.File("it's a: clip.avi");  // 2 s, video and audio
  std::string mp4 = dir.File("sound.mp4");    // 2 s, video and audio
  std::string silent = dir.File("silent.mp4");  // 2 s, video only
  Clips() {
    MakeClip(avi, ClipSpec{.seconds = 3});
    MakeClip(odd, ClipSpec{.seconds = 2});
    MakeClip(mp4, ClipSpec{.seconds = 2});
    MakeClip(silent, ClipSpec{.seconds = 2, .audio = false});
  }
};

// The clips are made on the first call and then shared by all tests in the program, so a test may
// read them but must not write to them.
const Clips& Media() {
  static Clips clips;
  return clips;
}

// Sorted, because a directory is walked in no fixed order. With the error code form a directory
// that cannot be opened gives an empty list and does not throw.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A file that exists but holds no media.
std::string NotMedia(ToolFixture& f) {
  // The name ends in .mp4 so that only the content can give the file away. The unnamed stream
  // closes at the end of its statement, so the text is on disk before the path is returned.
  std::string path = f.dir.File("notes.mp4");
  std::ofstream(path) << "not media";
  return path;
}

// Tools put their segments and list files in a "call-" directory under TempDir. It has to be gone
// after success and failure alike, so tests of both kinds end with this check.
void ExpectTempEmpty(const ToolFixture& f) {
  EXPECT_EQ(Listing(f.config.TempDir), std::vector<std::string>{}) << "scratch files left behind";
}

// Compares the whole message, not a part of it, so a change of wording in a tool has to be made in
// these tests too. Where the text depends on ffmpeg or the system, tests use CallError and look at
// the beginning only.
void ExpectError(ToolFixture& f, const ToolDef& tool, const Json& args, const std::string& code,
                 const std::string& message) {
  Json e = f.CallError(tool, args);
  // ASSERT leaves this helper but not the test that called it; it keeps the value() calls below
  // from running on something that is no object.
  ASSERT_TRUE(e.is_object()) << e;
  EXPECT_EQ(e.value("code", ""), code) << args;
  EXPECT_EQ(e.value("message", ""), message) << args;
  EXPECT_EQ(e.value("tool", ""), tool.decl.name);
}

void ExpectNear(double seconds, double want, const std::string& path) {
  EXPECT_NEAR(seconds, want, kSlack) << path;
}

// The number of packets of the first video stream of `path` (-1 on failure).
int VideoPackets(const std::string& path) {
  // Counts stored pictures without decoding them. Under stream copy the count tells exactly
  // whether a picture was lost or written twice, which a duration with its slack cannot show.
  std::string out;
  if (RunCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                  "stream=nb_read_packets", "-of", "csv=p=0", path},
                 &out) != 0)
    return -1;
  return std::atoi(out.c_str());
}

// What a user checks first: picture and sound are there (a subtitle track
// may follow) and play cleanly.
void ExpectPlayable(const std::string& path) {
  // The stop is needed before the next line, which takes the first two elements of the list.
  Types types = StreamTypes(path);
  ASSERT_GE(types.size(), 2u) << path;
  EXPECT_EQ(Types(types.begin(), types.begin() + 2), (Types{"video", "audio"})) << path;
  EXPECT_EQ(DecodeErrors(path), "") << path;
}

// A fixture whose ffmpeg is the recording stand-in (ffprobe stays real).
struct Recorded {
  // Has to be declared before the recorder, whose program file is placed in this fixture's
  // directory.
  ToolFixture f;
  Recorder ffmpeg{f.dir.File("rec_ffmpeg")};
  Recorded() { f.ffmpeg = FfmpegRunner(ffmpeg.program(), "ffprobe"); }
};

// ---------------------------------------------------------------------------
// Declarations

TEST(CuttingToolsTest, Declarations) {
  // The rendered JSON is compared as a whole, with its keys in alphabetical order. Any change to a
  // tool's description, argument types or required list therefore shows here. The six tools share
  // the same annotations, so that beginning is written once.
  const std::string hints = R"j({"annotations":{"destructiveHint":true,"openWorldHint":true},)j";
  EXPECT_EQ(RenderToolObject(kTrimVideo.decl),
            hints + R"j("description":"Trim/cut a video segment by start and end timestamps. Uses fast lossless copy when possible. The copy starts on the keyframe at or before start; set precise to true to cut exactly at the given times, to the frame (re-encoded), e.g. at times from detect_scenes or read_subtitles.","inputSchema":{"properties":{"end":{"description":"End timestamp (e.g. '2:45' or '0:02:45')","type":"string"},"input":{"description":"Path to input video file","type":"string"},"output":{"description":"Output filename (optional, auto-named if omitted)","type":"string"},"precise":{"description":"Cut exactly at the given times, to the frame, by re-encoding (H.264/AAC, or by container); default false: a lossless copy that starts on the keyframe at or before each start","type":"boolean"},"start":{"description":"Start timestamp (e.g. '1:30' or '0:01:30')","type":"string"}},"required":["input","start","end"],"type":"object"},"name":"trim_video"})j");
  EXPECT_EQ(RenderToolObject(kCutAndKeep.decl),
            hints + R"j("description":"Keep multiple time ranges from a video, discard the rest, and concatenate the kept segments. Lossless by default, each segment starting on the keyframe at or before its start; set precise to true to keep exactly the given ranges, to the frame (re-encoded).","inputSchema":{"properties":{"input":{"description":"Path to input video file","type":"string"},"keep":{"description":"Array of {start, end} objects defining segments to keep","type":"array"},"output":{"description":"Output filename (optional)","type":"string"},"precise":{"description":"Cut exactly at the given times, to the frame, by re-encoding (H.264/AAC, or by container); default false: a lossless copy that starts on the keyframe at or before each start","type":"boolean"}},"required":["input","keep"],"type":"object"},"name":"cut_and_keep"})j");
  EXPECT_EQ(RenderToolObject(kSplitVideo.decl),
            hints + R"j("description":"Split a video into N equal parts or at specific timestamps. Lossless by default, each part starting on a keyframe; set precise to true to split exactly at the given times, to the frame (re-encoded), e.g. at scene changes from detect_scenes.","inputSchema":{"properties":{"at":{"description":"Array of timestamps to split at (e.g. ['1:00', '2:30'])","type":"array"},"input":{"description":"Path to input video file","type":"string"},"parts":{"description":"Number of equal parts to split into","type":"number"},"precise":{"description":"Cut exactly at the given times, to the frame, by re-encoding (H.264/AAC, or by container); default false: a lossless copy that starts on the keyframe at or before each start","type":"boolean"}},"required":["input"],"type":"object"},"name":"split_video"})j");
  EXPECT_EQ(RenderToolObject(kMergeClips.decl),
            hints + R"j("description":"Join/concatenate multiple video files into one in order.","inputSchema":{"properties":{"inputs":{"description":"Array of file paths to merge in order","type":"array"},"output":{"description":"Output filename (optional)","type":"string"}},"required":["inputs"],"type":"object"},"name":"merge_clips"})j");
  EXPECT_EQ(RenderToolObject(kAddIntroOutro.decl),
            hints + R"j("description":"Prepend an intro and/or append an outro to a video.","inputSchema":{"properties":{"input":{"description":"Path to main video file","type":"string"},"intro":{"description":"Path to intro video file (prepended)","type":"string"},"output":{"description":"Output filename (optional)","type":"string"},"outro":{"description":"Path to outro video file (appended)","type":"string"}},"required":["input"],"type":"object"},"name":"add_intro_outro"})j");
  EXPECT_EQ(RenderToolObject(kSpeedChange.decl),
            hints + R"j("description":"Change video playback speed. Audio is adjusted to stay in sync.","inputSchema":{"properties":{"input":{"description":"Path to input video file","type":"string"},"output":{"description":"Output filename (optional)","type":"string"},"speed":{"description":"Speed multiplier: 0.25 = quarter speed, 2.0 = double speed, 4.0 = 4x","type":"number"}},"required":["input","speed"],"type":"object"},"name":"speed_change"})j");
}

// ---------------------------------------------------------------------------
// trim_video

TEST(TrimVideoTest, CopiesTheRangeWithBothStreams) {
  // Runs real ffmpeg on an AVI whose key frames lie close together, so a copy from 1 to 2 s comes
  // out near 1 s although it has to start on a key frame.
  ToolFixture f;
  std::string out = f.config.OutputDir + "/sound_trimmed.avi";
  ToolResult r = f.Call(kTrimVideo, {{"input", Media().avi}, {"start", "1"}, {"end", "0:02"}});
  EXPECT_FALSE(r.is_error);
  // The two times are normalised differently. Plain seconds are worked out into all three fields,
  // "1" to "00:00:01"; a time with one colon only gets "00:" put in front and keeps its digits,
  // "0:02" to "00:0:02".
  EXPECT_EQ(r.text, "{\n  \"end\": \"00:0:02\",\n  \"output\": \"" + out +
                        "\",\n  \"start\": \"00:00:01\",\n  \"status\": \"ok\"\n}");
  ExpectNear(ProbeDuration(out), 1.0, out);
  EXPECT_EQ(StreamTypes(out), (Types{"video", "audio"}));
  ExpectTempEmpty(f);
}

// Covers the three ways an output path comes about: named after the input, relative to the output
// directory, and absolute. The input's awkward name goes through each of them.
TEST(TrimVideoTest, OddNameAndExplicitOutputs) {
  ToolFixture f;
  Json r = f.CallOk(kTrimVideo, {{"input", Media().odd}, {"start", "0"}, {"end", "1"}});
  // The automatic name is the input's name, "_trimmed" and the input's extension, with the quote,
  // space and colon left as they are.
  std::string auto_named = f.config.OutputDir + "/it's a: clip_trimmed.avi";
  EXPECT_EQ(r["output"], auto_named);
  ExpectNear(ProbeDuration(auto_named), 1.0, auto_named);

  // A relative output lands in the output directory, an absolute one as given.
  r = f.CallOk(kTrimVideo, {{"input", Media().odd}, {"start", "0"}, {"end", "1"}, {"output", "part.avi"}});
  EXPECT_EQ(r["output"], f.config.OutputDir + "/part.avi");
  EXPECT_EQ(StreamTypes(f.config.OutputDir + "/part.avi"), (Types{"video", "audio"}));
  std::string absolute = f.dir.File("elsewhere: 'x'.avi");
  r = f.CallOk(kTrimVideo, {{"input", Media().odd}, {"start", "0"}, {"end", "1"}, {"output", absolute}});
  EXPECT_EQ(r["output"], absolute);
  EXPECT_EQ(StreamTypes(absolute), (Types{"video", "audio"}));
}

TEST(TrimVideoTest, ArgumentListAndNormalisedTimestamps) {
  struct Case {
    const char* start;
    const char* end;
    const char* ffmpeg_start;
    const char* ffmpeg_end;
  };
  // Worked values: 90 s is 00:01:30, and 3725 s is 3600 + 120 + 5, so 01:02:05. 360000 s is 100
  // hours, which shows that the hour field may grow past two digits. A fraction is written with
  // three digits, 100.9 to 00:01:40.900. A blank start means 0, blanks around a number are
  // dropped, and 99:99 passes with its fields as written.
  const Case cases[] = {
      {"90", "2:30", "00:01:30", "00:2:30"},
      {"0:01:30", "100.9", "0:01:30", "00:01:40.900"},
      {"  ", " 3725 ", "00:00:00", "01:02:05"},
      {"99:99", "360000", "00:99:99", "100:00:00"},
  };
  for (const Case& c : cases) {
    Recorded rec;
    // Two dots in the name: only the last part counts as the extension, which gives
    // talk.final_trimmed.mp4.
    std::string input = rec.f.dir.File("talk.final.mp4");
    std::ofstream(input) << "x";
    Json r = rec.f.CallOk(kTrimVideo, {{"input", input}, {"start", c.start}, {"end", c.end}});
    std::string out = rec.f.config.OutputDir + "/talk.final_trimmed.mp4";
    EXPECT_EQ(r, (Json{{"end", c.ffmpeg_end}, {"output", out}, {"start", c.ffmpeg_start}, {"status", "ok"}}));
    ASSERT_EQ(rec.ffmpeg.Runs().size(), 1u);
    // -ss and -to stand before -i, so ffmpeg applies them to the input and seeks instead of
    // reading everything up to the start. The "?" in each map lets a file without that kind of
    // stream through. make_zero moves the copied timestamps to start at 0. The output comes last,
    // which other tests rely on when they read back() of a run.
    EXPECT_EQ(rec.ffmpeg.Runs()[0],
              (Args{"-y", "-ss", c.ffmpeg_start, "-to", c.ffmpeg_end, "-i", input, "-map", "0:v?", "-map", "0:a?",
                    "-map", "0:s?", "-c", "copy", "-avoid_negative_ts", "make_zero", out}));
  }
}

TEST(TrimVideoTest, AutomaticNamesWithoutExtension) {
  Recorded rec;
  // The dot in "take.2" belongs to a directory. A search for the last dot in the whole path would
  // take "2/clip" for an extension; the expected name shows that the file name alone is looked at.
  std::string dotted_dir = rec.f.dir.File("take.2");
  std::filesystem::create_directories(dotted_dir);
  for (const std::string& input : {rec.f.dir.File("clip"), dotted_dir + "/clip"}) {
    std::ofstream(input) << "x";
    Json r = rec.f.CallOk(kTrimVideo, {{"input", input}, {"start", "0"}, {"end", "1"}});
    EXPECT_EQ(r["output"], rec.f.config.OutputDir + "/clip_trimmed");
    EXPECT_EQ(rec.ffmpeg.Runs().back().back(), rec.f.config.OutputDir + "/clip_trimmed");
  }
  // After the output directory changes, the next call writes there.
  rec.f.config.OutputDir = rec.f.dir.File("other");
  // The same fixture is used again with another OutputDir, so a tool that remembered the first
  // directory would fail here.
  Json r = rec.f.CallOk(kTrimVideo, {{"input", rec.f.dir.File("clip")}, {"start", "0"}, {"end", "1"}});
  EXPECT_EQ(r["output"], rec.f.dir.File("other") + "/clip_trimmed");
  // A relative output with a sub-directory is joined, not created.
  r = rec.f.CallOk(kTrimVideo, {{"input", rec.f.dir.File("clip")}, {"start", "0"}, {"end", "1"}, {"output", "sub/x.mp4"}});
  EXPECT_EQ(r["output"], rec.f.dir.File("other") + "/sub/x.mp4");
  // The tool leaves the missing directory to ffmpeg. With real ffmpeg such an output is an encode
  // error, as the cut_and_keep failure test shows.
  EXPECT_FALSE(std::filesystem::exists(rec.f.dir.File("other") + "/sub"));
}

TEST(TrimVideoTest, InvalidArguments) {
  Recorded rec;
  ToolFixture& f = rec.f;
  const std::string clip = Media().avi;
  const std::string missing = f.dir.File("nope.mp4");
  const std::string required = "input, start, and end are required";
  struct Case {
    Json args;
    const char* code;
    std::string message;
  };
  // The rows also fix the order of the checks: required arguments first, then the file, then the
  // timestamps. A missing file with no start is reported as a missing argument, and a missing file
  // with start "abc" as a missing file. Numbers do not count as timestamps here, so start 90 is
  // refused while "90" is accepted elsewhere. The message quotes the trimmed text, " 1:5 " as 1:5.
  const Case cases[] = {
      {nullptr, "INVALID_INPUT", required},
      {Json::object(), "INVALID_INPUT", required},
      {{{"input", clip}, {"start", "0"}}, "INVALID_INPUT", required},
      {{{"input", clip}, {"start", 90}, {"end", "100"}}, "INVALID_INPUT", required},
      {{{"input", clip}, {"start", "0"}, {"end", nullptr}}, "INVALID_INPUT", required},
      {{{"input", 5}, {"start", "0"}, {"end", "1"}}, "INVALID_INPUT", required},
      {{{"input", ""}, {"start", "0"}, {"end", "1"}}, "INVALID_INPUT", required},
      {{{"input", missing}, {"end", "1"}}, "INVALID_INPUT", required},
      {{{"input", missing}, {"start", "0"}, {"end", "1"}}, "FILE_NOT_FOUND", "File not found: " + missing},
      {{{"input", missing}, {"start", "abc"}, {"end", "1"}}, "FILE_NOT_FOUND", "File not found: " + missing},
      {{{"input", clip}, {"start", "abc"}, {"end", "1"}}, "INVALID_TIMESTAMP",
       "invalid timestamp format: abc (use MM:SS or HH:MM:SS)"},
      {{{"input", clip}, {"start", "0"}, {"end", " 1:5 "}}, "INVALID_TIMESTAMP",
       "invalid timestamp format: 1:5 (use MM:SS or HH:MM:SS)"},
      {{{"input", clip}, {"start", "-5"}, {"end", "1"}}, "INVALID_TIMESTAMP",
       "invalid timestamp format: -5 (use MM:SS or HH:MM:SS)"},
  };
  for (const Case& c : cases) ExpectError(f, kTrimVideo, c.args, c.code, c.message);
  // Holds for all the rows together: each refusal came before a single ffmpeg run was started.
  EXPECT_TRUE(rec.ffmpeg.Runs().empty());
}

// Real camera-like files: x264 with B-frames and long keyframe intervals.
TEST(TrimVideoTest, StartsOnTheKeyframeBeforeAndKeepsBothStreams) {
  struct Case {
    const char* file;
    const char* start;
    const char* end;
  };
  // Starts on and between key frames, in MP4 and Matroska input. The output is MP4 in each case,
  // so the subtitle file also goes through a change of container.
  const Case cases[] = {
      {"h264_gop10.mp4", "0", "5"},
      {"h264_gop10.mp4", "2", "8"},
      {"h264_gop2.mp4", "3", "5"},
      {"subs.mkv", "1", "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Format("%s %s-%s", c.file, c.start, c.end));
    ToolFixture f;
    Json r = f.CallOk(kTrimVideo, {{"input", CorpusFile(c.file)}, {"start", c.start}, {"end", c.end}, {"output", "t.mp4"}});
    std::string out = r["output"];
    ExpectPlayable(out);
    // The copy begins at most one keyframe interval before the asked start.
    double asked = std::atof(c.end) - std::atof(c.start);
    double got = ProbeDuration(out);
    // Example: h264_gop10.mp4 from 2 to 8 asks for 6 s, but the key frame at or before 2 is at 0,
    // so the copy holds about 8 s. Less than asked would mean lost pictures; more than one key
    // frame interval extra would mean that the copy began on too early a key frame.
    EXPECT_GE(got, asked - kSlack);
    EXPECT_LE(got, asked + CorpusInfo(c.file).keyframe_interval + kSlack);
  }
}

TEST(CutRangesTest, RangesOutsideTheInputWriteNothing) {
  const std::string gop10 = CorpusFile("h264_gop10.mp4");
  struct Case {
    const ToolDef& tool;
    Json args;
    std::string message;
  };
  // The edges are strict: a start equal to the input's length of 12 s is refused, and so is an end
  // equal to the start. Times are compared as values, so "0:05" and "5" are the same. In
  // cut_and_keep a range without an end reads as ending at 0, and split points must rise, which
  // makes a first point of 0 invalid too. Two equal parts put the point at 6 s, whose key frame is
  // at 0.
  const Case cases[] = {
      {kTrimVideo, {{"input", gop10}, {"start", "1:30"}, {"end", "2:00"}},
       "start 00:01:30 is past the end of the input (00:00:12)"},
      {kTrimVideo, {{"input", gop10}, {"start", "12"}, {"end", "13"}},
       "start 00:00:12 is past the end of the input (00:00:12)"},
      {kTrimVideo, {{"input", gop10}, {"start", "8"}, {"end", "5"}}, "end 00:00:05 is not after start 00:00:08"},
      {kTrimVideo, {{"input", gop10}, {"start", "0:05"}, {"end", "5"}}, "end 00:00:05 is not after start 00:00:05"},
      {kCutAndKeep,
       {{"input", gop10}, {"keep", {{{"start", "0"}, {"end", "2"}}, {{"start", "0:20"}, {"end", "0:30"}}}}},
       "start 00:00:20 is past the end of the input (00:00:12)"},
      {kCutAndKeep, {{"input", gop10}, {"keep", {{{"start", "0"}, {"end", "2"}}, {{"start", "5"}}}}},
       "end 00:00:00 is not after start 00:00:05"},
      {kSplitVideo, {{"input", gop10}, {"at", {"4", "20"}}}, "split point 00:00:20 is past the end of the input (00:00:12)"},
      {kSplitVideo, {{"input", gop10}, {"at", {"5", "3.5"}}},
       "split point 00:00:03.5 is not after the previous point 00:00:05"},
      {kSplitVideo, {{"input", gop10}, {"at", {"0"}}}, "split point 00:00:00 is not after the previous point 00:00:00"},
      // Both points fall before the only keyframe inside the input.
      {kSplitVideo, {{"input", gop10}, {"parts", 2}},
       "split point 00:00:06 would give an empty part: the keyframe at or before it (00:00:00) is where the part "
       "before it starts; with precise true the video is split exactly there (re-encoded)"},
  };
  for (const Case& c : cases) {
    ToolFixture f;
    ExpectError(f, c.tool, c.args, "INVALID_TIMESTAMP", c.message);
    // In some rows the first range or point is fine and a later one is wrong. Nothing may be left
    // of the good one either.
    EXPECT_TRUE(ListTree(f.config.OutputDir).empty()) << c.args;
    ExpectTempEmpty(f);
  }
  // An end beyond the input simply ends the cut at the input's end.
  ToolFixture f;
  // 1:00 lies far beyond the 12 s input. Only a start has to lie inside it, so this call succeeds
  // with the whole length.
  Json r = f.CallOk(kTrimVideo, {{"input", gop10}, {"start", "0"}, {"end", "1:00"}});
  ExpectNear(ProbeDuration(r["output"]), 12, r["output"]);
}

// A copy that works starts ffmpeg alone: ffmpeg announces the input's length
// (for the range check) and gives an account of what it wrote (which stands
// in for reading the output back).
TEST(TrimVideoTest, AWorkingCopyIsNotReadBack) {
  ToolFixture f;
  Recorder ffprobe(f.dir.File("rec_ffprobe"));
  f.ffmpeg = FfmpegRunner("ffmpeg", ffprobe.program());
  ffprobe.SetStdout("6.0\n");
  std::string input = CorpusFile("h264_gop2.mp4");
  Json ok = f.CallOk(kTrimVideo, {{"input", input}, {"start", "0"}, {"end", "2"}, {"output", f.dir.File("a.mp4")}});
  // Decoding the result here takes the place of the reading back that the tool itself leaves out.
  EXPECT_EQ(DecodeErrors(ok["output"]), "");
  EXPECT_EQ(ffprobe.Runs().size(), 0u);
}

TEST(TrimVideoTest, FfmpegFailures) {
  ToolFixture f;
  // A directory is refused before ffmpeg starts; a file that is no media is
  // ffmpeg's to report.
  Json e = f.CallError(kTrimVideo, {{"input", f.dir.path()}, {"start", "0"}, {"end", "1"}});
  EXPECT_EQ(e["code"], "INVALID_INPUT");
  EXPECT_EQ(e["message"], f.dir.path() + " is not a regular file");
  e = f.CallError(kTrimVideo, {{"input", NotMedia(f)}, {"start", "0"}, {"end", "1"}});
  EXPECT_EQ(e["code"], "FFMPEG_ENCODE_ERROR");
  // Only the beginning is compared, since the exit status and the text after it are ffmpeg's own
  // and can change between its versions. The next check makes sure that its error output is handed
  // on at all.
  EXPECT_TRUE(e["message"].get<std::string>().starts_with("ffmpeg error: exit status ")) << e;
  EXPECT_NE(e["message"].get<std::string>().find("\nstderr: "), std::string::npos) << e;
  ExpectTempEmpty(f);
}

// ---------------------------------------------------------------------------
// cut_and_keep

TEST(CutAndKeepTest, JoinsTheKeptRanges) {
  ToolFixture f;
  // Leaves out the middle second of a 3 s clip, so 2 s remain. Without options the result takes
  // the input's name with "_cut".
  Json r = f.CallOk(kCutAndKeep, {{"input", Media().avi},
                                  {"keep", {{{"start", "0"}, {"end", "1"}}, {{"start", "2"}, {"end", "3"}}}}});
  std::string out = f.config.OutputDir + "/sound_cut.avi";
  EXPECT_EQ(r, (Json{{"output", out}, {"segments", 2}, {"status", "ok"}}));
  ExpectNear(ProbeDuration(out), 2.0, out);
  EXPECT_EQ(StreamTypes(out), (Types{"video", "audio"}));
  ExpectTempEmpty(f);
}

TEST(CutAndKeepTest, SegmentsStartOnKeyframesAndJoinCleanly) {
  struct Case {
    const char* file;
    Json keep;
    // Worked for h264_gop2.mp4: 1-3 and 4-6 ask for 2 + 2 = 4 s, and each start may move back by
    // up to 2 s, so up to 8 s are allowed. For h264_gop10.mp4 the first range starts at 0, where
    // there is nothing to move back to, so one interval of 10 s is added and not two.
    double least, most;  // the joined duration: asked, and asked plus a keyframe interval per range
  };
  const Case cases[] = {
      {"h264_gop2.mp4", {{{"start", "1"}, {"end", "3"}}, {{"start", "4"}, {"end", "6"}}}, 4, 4 + 2 * 2},
      {"h264_gop10.mp4", {{{"start", "0"}, {"end", "3"}}, {{"start", "11"}, {"end", "12"}}}, 4, 4 + 10},
      {"subs.mkv", {{{"start", "0"}, {"end", "1"}}, {{"start", "2"}, {"end", "4"}}}, 3, 3 + 2 * 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ToolFixture f;
    Json r = f.CallOk(kCutAndKeep, {{"input", CorpusFile(c.file)}, {"keep", c.keep}});
    std::string out = r["output"];
    // Playing without errors matters most at the joins, where the end of one copied segment meets
    // the start of the next.
    ExpectPlayable(out);
    double got = ProbeDuration(out);
    EXPECT_GE(got, c.least - kSlack);
    EXPECT_LE(got, c.most + kSlack);
    ExpectTempEmpty(f);
  }
  // Ranges starting on keyframes are copied exactly: 1 s and 2 s of gop2.
  ToolFixture f;
  // Here 2 and 4 s are key frames already, so no extra time is allowed beyond the usual slack: 1 +
  // 2 = 3 s.
  std::string gop2 = CorpusFile("h264_gop2.mp4");
  Json r = f.CallOk(kCutAndKeep, {{"input", gop2}, {"keep", {{{"start", "2"}, {"end", "3"}}, {{"start", "4"}, {"end", "6"}}}}});
  ExpectNear(ProbeDuration(r["output"]), 3, r["output"]);
  ExpectPlayable(r["output"]);
}

TEST(CutAndKeepTest, TempDirWithQuoteAndInputWithOddName) {
  ToolFixture f;
  // The segment paths lie under TempDir and go into ffmpeg's list file between single quotes. A
  // quote in the directory's own name would end the path early if it were not escaped.
  f.config.TempDir = f.dir.File("it's tmp");
  std::filesystem::create_directories(f.config.TempDir);
  Json r = f.CallOk(kCutAndKeep, {{"input", Media().odd},
                                  {"keep", {{{"start", "0"}, {"end", "1"}}, {{"start", "1"}, {"end", "2"}}}},
                                  {"output", "joined.avi"}});
  std::string out = f.config.OutputDir + "/joined.avi";
  EXPECT_EQ(r["output"], out);
  ExpectNear(ProbeDuration(out), 2.0, out);
  EXPECT_EQ(StreamTypes(out), (Types{"video", "audio"}));
  ExpectTempEmpty(f);
}

// Mixes usable ranges with elements that are no objects. Those are skipped, but the numbering
// follows the place in the array, so the files are seg_0, seg_2 and seg_4.
TEST(CutAndKeepTest, SegmentsListAndArguments) {
  Recorded rec;
  std::string input = rec.f.dir.File("talk.mp4");
  std::ofstream(input) << "x";
  Json r = rec.f.CallOk(kCutAndKeep, {{"input", input},
                                      {"keep",
                                       {{{"start", "0:10"}, {"end", "0:20"}},
                                        7,
                                        {{"start", "1:00"}, {"end", "1:30"}},
                                        "x",
                                        {{"end", "5"}}}}});
  std::string out = rec.f.config.OutputDir + "/talk_cut.mp4";
  // "segments" is the length of keep as it was given, 5, while three ranges are cut.
  EXPECT_EQ(r, (Json{{"output", out}, {"segments", 5}, {"status", "ok"}}));

  // ffprobe cannot read this input, so the asked starts are used as they are.
  auto runs = rec.ffmpeg.Runs();
  // Three cuts and one join. The stop protects the indexing below.
  ASSERT_EQ(runs.size(), 4u);
  // The segments sit in one private directory inside the temp directory.
  std::string seg0 = runs[0].back();
  std::string scratch = seg0.substr(0, seg0.rfind('/'));
  EXPECT_EQ(scratch.substr(0, scratch.rfind('/')), rec.f.config.TempDir);
  EXPECT_TRUE(scratch.substr(scratch.rfind('/') + 1).starts_with("call-")) << scratch;
  // Builds the full argument list expected for one segment; only the two times and the file name
  // differ between runs.
  auto cut = [&](const char* from, const char* to, const std::string& segment) {
    return Args{"-y", "-ss", from, "-to", to, "-i", input, "-map", "0:v?", "-map", "0:a?", "-map", "0:s?",
                "-c", "copy", "-avoid_negative_ts", "make_zero", scratch + "/" + segment};
  };
  EXPECT_EQ(runs[0], cut("00:0:10", "00:0:20", "seg_0.mp4"));
  EXPECT_EQ(runs[1], cut("00:1:00", "00:1:30", "seg_2.mp4"));
  // The last element has an end but no start, and a missing start means 0.
  EXPECT_EQ(runs[2], cut("00:00:00", "00:00:05", "seg_4.mp4"));
  // -safe 0 is needed because ffmpeg's concat reader by default refuses absolute paths, and the
  // list holds nothing else here.
  EXPECT_EQ(runs[3], (Args{"-y", "-f", "concat", "-safe", "0", "-i", scratch + "/concat_list.txt", "-map", "0:v?",
                           "-map", "0:a?", "-map", "0:s?", "-c", "copy", out}));
  // Input counts runs from 1, while the index into Runs starts at 0, so 4 is the join. The
  // recorder has to keep the list's text itself: the file is deleted with the scratch directory
  // before the call returns.
  EXPECT_EQ(rec.ffmpeg.Input(4), "file '" + scratch + "/seg_0.mp4'\nfile '" + scratch + "/seg_2.mp4'\nfile '" +
                                     scratch + "/seg_4.mp4'\n");
  ExpectTempEmpty(rec.f);
}

// MP4 segments are cut exactly at the keyframe and keep what precedes it
// behind edit lists, so all their streams start together; Matroska seeks
// by decode time and has no edit lists, so its segments seek a little past
// the keyframe and are moved to start at 0.
TEST(CutAndKeepTest, SegmentStartsFollowTheContainer) {
  struct Case {
    const char* file;
    double least, most;  // the seek: the keyframe at 2 s, or a little past it
    Args want;           // the first segment's run, its seek and output aside
  };
  // Both rows ask for 3 to 4 s and expect the seek near the key frame at 2 s. The end stays at 4
  // s, so only the start moves. The MP4 row has no make_zero, the Matroska row has it.
  const Case cases[] = {
      {"h264_gop2.mp4", 2, 2, {"-y", "-ss", "$SS", "-to", "00:00:04", "-i", "$IN", "-map", "0:v?", "-map", "0:a?",
                               "-map", "0:s?", "-c", "copy"}},
      {"subs.mkv", 2.05, 2.3, {"-y", "-ss", "$SS", "-to", "00:00:04", "-i", "$IN", "-map", "0:v?", "-map", "0:a?",
                               "-map", "0:s?", "-c", "copy", "-avoid_negative_ts", "make_zero"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Recorded rec;
    std::string input = CorpusFile(c.file);
    rec.f.CallOk(kCutAndKeep, {{"input", input}, {"keep", {{{"start", "3"}, {"end", "4"}}}}});
    auto runs = rec.ffmpeg.Runs();
    // Even a single range goes through the join, which makes two runs: one cut and one concat.
    ASSERT_EQ(runs.size(), 2u);
    ASSERT_GT(runs[0].size(), 3u);
    // Index 2 is the value after "-y" and "-ss". The small allowance below covers the way from a
    // number to text and back.
    double seek = std::atof(runs[0][2].c_str());
    EXPECT_GE(seek, c.least - 1e-6);
    EXPECT_LE(seek, c.most + 1e-6);
    // The seek that was really used is put into the expected list, so the rest of the arguments
    // can be compared exactly while the seek itself is held only to its range above.
    Args want = c.want;
    for (std::string& arg : want) {
      if (arg == "$IN") arg = input;
      if (arg == "$SS") arg = runs[0][2];
    }
    // The last argument is left off because it is a path in the scratch directory, whose name
    // changes from call to call.
    EXPECT_EQ(Args(runs[0].begin(), runs[0].end() - 1), want);
  }
}

TEST(CutAndKeepTest, InputWithoutExtension) {
  Recorded rec;
  std::string input = rec.f.dir.File("clip");
  std::ofstream(input) << "x";
  Json r = rec.f.CallOk(kCutAndKeep, {{"input", input}, {"keep", {{{"start", "0"}, {"end", "1"}}}}});
  EXPECT_EQ(r["output"], rec.f.config.OutputDir + "/clip_cut");
  auto runs = rec.ffmpeg.Runs();
  ASSERT_EQ(runs.size(), 2u);
  // The segments take their extension from the input, so without one they have none, and no stray
  // dot either.
  EXPECT_TRUE(runs[0].back().ends_with("/seg_0")) << runs[0].back();
}

TEST(CutAndKeepTest, InvalidArguments) {
  Recorded rec;
  ToolFixture& f = rec.f;
  const std::string clip = Media().avi;
  const std::string missing = f.dir.File("nope.avi");
  const std::string not_array = "keep must be an array of {start, end} objects";
  struct Case {
    Json args;
    const char* code;
    std::string message;
  };
  // A missing file is reported before the state of keep is looked at. An absent keep and a null
  // keep get different messages. The row with start and end directly under keep builds a JSON
  // object, not an array, since a braced list of string-led pairs becomes an object: it stands for
  // a caller who forgot the brackets.
  const Case cases[] = {
      {nullptr, "INVALID_INPUT", "input is required"},
      {{{"input", 3}, {"keep", Json::array()}}, "INVALID_INPUT", "input is required"},
      {{{"input", missing}}, "FILE_NOT_FOUND", "File not found: " + missing},
      {{{"input", clip}}, "INVALID_INPUT", "keep segments are required"},
      {{{"input", clip}, {"keep", nullptr}}, "INVALID_INPUT", not_array},
      {{{"input", clip}, {"keep", {{"start", "0"}, {"end", "1"}}}}, "INVALID_INPUT", not_array},
      {{{"input", clip}, {"keep", "0-1"}}, "INVALID_INPUT", not_array},
      {{{"input", clip}, {"keep", 5}}, "INVALID_INPUT", not_array},
      {{{"input", clip}, {"keep", {{{"start", "x1"}, {"end", "1"}}}}}, "INVALID_TIMESTAMP",
       "invalid timestamp format: x1 (use MM:SS or HH:MM:SS)"},
  };
  for (const Case& c : cases) ExpectError(f, kCutAndKeep, c.args, c.code, c.message);
  EXPECT_TRUE(rec.ffmpeg.Runs().empty());
  ExpectTempEmpty(f);
}

// The first range is valid and the second is not: "2:3" lacks the second digit of its seconds.
// Neither directory may keep anything from the first range.
TEST(CutAndKeepTest, LaterBadTimestampLeavesNothingBehind) {
  ToolFixture f;
  ExpectError(f, kCutAndKeep,
              {{"input", Media().avi}, {"keep", {{{"start", "0"}, {"end", "1"}}, {{"start", "1"}, {"end", "2:3"}}}}},
              "INVALID_TIMESTAMP", "invalid timestamp format: 2:3 (use MM:SS or HH:MM:SS)");
  ExpectTempEmpty(f);
  EXPECT_EQ(Listing(f.config.OutputDir), std::vector<std::string>{});
}

TEST(CutAndKeepTest, FfmpegFailuresLeaveNothingBehind) {
  ToolFixture f;
  // A file that is no media: the first segment fails.
  Json e = f.CallError(kCutAndKeep, {{"input", NotMedia(f)}, {"keep", {{{"start", "0"}, {"end", "1"}}}}});
  // The segment run itself fails here, so the scratch directory exists already and has to be
  // removed on the error path.
  EXPECT_EQ(e["code"], "FFMPEG_ENCODE_ERROR");
  EXPECT_TRUE(e["message"].get<std::string>().starts_with("ffmpeg error: ")) << e;
  ExpectTempEmpty(f);
  // An empty keep list: ffmpeg is asked to join nothing and says so.
  e = f.CallError(kCutAndKeep, {{"input", Media().avi}, {"keep", Json::array()}});
  EXPECT_EQ(e["code"], "FFMPEG_ENCODE_ERROR");
  ExpectTempEmpty(f);
  // The join fails after the segments were made (output into a missing directory).
  e = f.CallError(kCutAndKeep, {{"input", Media().avi}, {"keep", {{{"start", "0"}, {"end", "1"}}}},
                                {"output", "no/such/dir/x.avi"}});
  // The segments go to the scratch directory and succeed; only the join writes to the given
  // output. This is the latest point of failure, with the most files to clear away.
  EXPECT_EQ(e["code"], "FFMPEG_ENCODE_ERROR");
  ExpectTempEmpty(f);
}

TEST(CutAndKeepTest, UnusableTempDir) {
  Recorded rec;
  ToolFixture& f = rec.f;
  std::string clip = Media().avi;
  Json keep = {{{"start", "0"}, {"end", "1"}}};
  // The scratch directory cannot be made under a regular file.
  std::ofstream(f.dir.File("plain")) << "x";
  // A path that exists but is a regular file, so no directory can be made below it, whoever runs
  // the test.
  f.config.TempDir = f.dir.File("plain");
  Json e = f.CallError(kCutAndKeep, {{"input", clip}, {"keep", keep}});
  EXPECT_EQ(e["code"], "FFMPEG_ENCODE_ERROR");
  // The system's reason follows after the colon and differs between systems, so the comparison
  // stops there.
  EXPECT_TRUE(e["message"].get<std::string>().starts_with("cannot create scratch directory in '" + f.config.TempDir +
                                                          "': "))
      << e;
  // A segment path holding a line feed could not be listed.
  f.config.TempDir = f.dir.File("line\nfeed");
  // This directory does exist, so the call gets past making its scratch directory and is stopped
  // by the check on the path. The list file has one path per line, and a line feed would break it
  // in two.
  std::filesystem::create_directories(f.config.TempDir);
  e = f.CallError(kCutAndKeep, {{"input", clip}, {"keep", keep}});
  EXPECT_EQ(e["code"], "INVALID_INPUT");
  EXPECT_TRUE(e["message"].get<std::string>().starts_with("path holds a line feed")) << e;
  // Covers both halves of the test: the first error carries ffmpeg's code although ffmpeg was
  // never started.
  EXPECT_TRUE(rec.ffmpeg.Runs().empty());
  ExpectTempEmpty(f);
}

// ---------------------------------------------------------------------------
// split_video

TEST(SplitVideoTest, EqualPartsCoverTheVideo) {
  ToolFixture f;
  Json r = f.CallOk(kSplitVideo, {{"input", Media().avi}, {"parts", 3}});
  std::vector<std::string> parts;
  // Parts are numbered from 1 in their names and keep the input's extension.
  for (int k = 1; k <= 3; ++k) parts.push_back(f.config.OutputDir + "/sound_part" + std::to_string(k) + ".avi");
  EXPECT_EQ(r, (Json{{"outputs", parts}, {"parts", 3}, {"status", "ok"}}));
  for (const std::string& part : parts) {
    ExpectNear(ProbeDuration(part), 1.0, part);
    EXPECT_EQ(StreamTypes(part), (Types{"video", "audio"})) << part;
  }
  ExpectTempEmpty(f);
}

TEST(SplitVideoTest, AtTimestampsOnOddName) {
  ToolFixture f;
  // The number 7 is no string and is passed over, so two points remain and give three parts. On
  // the 2 s clip these are 0-0.5, 0.5-1.5 and 1.5-2.
  Json r = f.CallOk(kSplitVideo, {{"input", Media().odd}, {"at", {"0:00.5", 7, "1.5"}}});
  ASSERT_EQ(r["parts"], 3);
  const double want[] = {0.5, 1.0, 0.5};
  for (int k = 0; k < 3; ++k) {
    std::string part = r["outputs"][k];
    EXPECT_EQ(part, f.config.OutputDir + "/it's a: clip_part" + std::to_string(k + 1) + ".avi");
    // The points move to key frames, so the lengths are near these values and not equal to them.
    ExpectNear(ProbeDuration(part), want[k], part);
  }
}

// Parts follow each other: every picture of the input is in exactly one part.
TEST(SplitVideoTest, PartsStartOnKeyframesWithoutOverlapOrGap) {
  struct Case {
    const char* file;
    Json args;
    size_t parts;
  };
  const Case cases[] = {
      {"h264_gop2.mp4", {{"parts", 3}}, 3},
      {"h264_gop2.mp4", {{"at", {"2.5", "0:05"}}}, 3},
      {"subs.mkv", {{"parts", 2}}, 2},
      {"flash_beep.mp4", {{"at", {"1.5", "2", "3.2"}}}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.args.dump());
    ToolFixture f;
    std::string input = CorpusFile(c.file);
    // A case holds its arguments without the input; it is const, so a copy is completed here.
    Json args = c.args;
    args["input"] = input;
    Json r = f.CallOk(kSplitVideo, args);
    ASSERT_EQ(r["parts"], c.parts);
    double total = 0;
    int packets = 0;
    for (const std::string part : r["outputs"]) {
      ExpectPlayable(part);
      total += ProbeDuration(part);
      packets += VideoPackets(part);
    }
    // The strictest check in this test. A picture that is in two parts makes the sum too large,
    // and one that is in none makes it too small, even if the durations still look right.
    EXPECT_EQ(packets, VideoPackets(input));
    // Each part can be a little off by itself, so the allowance grows with the number of parts.
    EXPECT_NEAR(total, CorpusInfo(c.file).seconds, kSlack * c.parts);
  }
}

// split_video with ffprobe answering a fixed duration and ffmpeg recorded.
struct SplitCase {
  // Declared first because the members below place their files in this fixture's directory.
  Recorded rec;
  Recorder ffprobe{rec.f.dir.File("rec_ffprobe")};
  std::string input = rec.f.dir.File("talk.mp4");
  explicit SplitCase(const std::string& duration) {
    ffprobe.SetStdout(duration + "\n");
    rec.f.ffmpeg = FfmpegRunner(rec.ffmpeg.program(), ffprobe.program());
    std::ofstream(input) << "x";
  }
  // The (start, end) of every ffmpeg run, after checking the rest of its
  // arguments; the end is "" for a part that runs to the end of the input.
  std::vector<std::pair<std::string, std::string>> Ranges() {
    std::vector<std::pair<std::string, std::string>> ranges;
    auto runs = rec.ffmpeg.Runs();
    for (size_t k = 0; k < runs.size(); ++k) {
      const Args& a = runs[k];
      // Keeps a[2] within bounds when a run has fewer arguments than expected.
      if (a.size() < 3) continue;
      // The part's number comes from the place of the run, so the comparison below also proves
      // that the parts are made in order, 1 first.
      std::string part = Format("%s/talk_part%zu.mp4", rec.f.config.OutputDir.c_str(), k + 1);
      // Argument 3 is "-to" when the part has an end and "-i" when it runs to the end of the
      // input.
      bool has_end = a.size() > 3 && a[3] == "-to";
      // The times are copied from the run itself, so this comparison cannot fail because of them.
      // They are handed back instead, and the caller compares them with the points it expects.
      Args want = {"-y", "-ss", a[2]};
      if (has_end) want.insert(want.end(), {"-to", a[4]});
      want.insert(want.end(), {"-i", input, "-map", "0:v?", "-map", "0:a?", "-map", "0:s?", "-c", "copy",
                               "-avoid_negative_ts", "make_zero", part});
      EXPECT_EQ(a, want);
      ranges.emplace_back(a[2], has_end ? a[4] : "");
    }
    return ranges;
  }
};

using Ranges = std::vector<std::pair<std::string, std::string>>;

TEST(SplitVideoTest, SplitPoints) {
  struct Case {
    const char* duration;
    Json args;  // added to {"input": ...}
    Ranges want;
  };
  // ffprobe answers every question with the duration, so no keyframe is
  // found and the points are used as they are.
  const Case cases[] = {
      {"90.000000", {{"parts", 3}}, {{"0", "30.000"}, {"30.000", "60.000"}, {"60.000", ""}}},
      {"90", {{"parts", 2.9}}, {{"0", "45.000"}, {"45.000", ""}}},
      {"90", {{"parts", 2}, {"at", {"0:10"}}}, {{"0", "45.000"}, {"45.000", ""}}},
      {"200", {{"at", {"1:00", "2:30"}}}, {{"0", "60.000"}, {"60.000", "150.000"}, {"150.000", ""}}},
      {"200", {{"parts", "3"}, {"at", {"1:00"}}}, {{"0", "60.000"}, {"60.000", ""}}},
      {"200", {{"parts", 1}, {"at", {"1:00.25", 60, "0:0:90"}}}, {{"0", "60.250"}, {"60.250", "90.000"}, {"90.000", ""}}},
      {"200", {{"at", Json::array()}}, {{"0", ""}}},
      {"200", {{"at", "1:00"}}, {{"0", ""}}},
      {"200", {{"at", nullptr}}, {{"0", ""}}},
      {"10", {{"parts", 3}}, {{"0", "3.333"}, {"3.333", "6.667"}, {"6.667", ""}}},
  };
  // How points are worked out: parts 2.9 counts as 2, so 90 s is split at 45. 10 s in three parts
  // gives 3.333 and 6.667, rounded to milliseconds. With both options a usable parts wins; parts
  // "3" or 1 is not usable, and at is taken. The list "1:00.25", 60, "0:0:90" gives 60.25 and 90,
  // the bare number being skipped. An at that is empty, null or no array gives one part with the
  // whole input.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    SplitCase s(c.duration);
    Json args = c.args;
    args["input"] = s.input;
    Json r = s.rec.f.CallOk(kSplitVideo, args);
    EXPECT_EQ(r["parts"], c.want.size());
    EXPECT_EQ(r["outputs"].size(), c.want.size());
    EXPECT_EQ(s.Ranges(), c.want);
    ASSERT_FALSE(s.ffprobe.Runs().empty());
    // The duration has to be the first question, since equal parts are worked out from it and
    // points are checked against it.
    EXPECT_EQ(s.ffprobe.Runs()[0], (Args{"-v", "error", "-show_entries", "format=duration", "-of",
                                         "default=noprint_wrappers=1:nokey=1", s.input}));
  }
}

TEST(SplitVideoTest, PartsAreBounded) {
  SplitCase s("1000");
  ExpectError(s.rec.f, kSplitVideo, {{"input", s.input}, {"parts", 101}}, "INVALID_INPUT",
              "parts must be at most 100 (each part is one ffmpeg run)");
  // A number far beyond what an int can hold has to meet the same limit and the same message as
  // 101.
  ExpectError(s.rec.f, kSplitVideo, {{"input", s.input}, {"parts", 1e18}}, "INVALID_INPUT",
              "parts must be at most 100 (each part is one ffmpeg run)");
  Json at = Json::array();
  // 100 points would make 101 parts, one more than allowed; n points always make n + 1 parts.
  for (int i = 1; i <= 100; ++i) at.push_back(std::to_string(i));
  ExpectError(s.rec.f, kSplitVideo, {{"input", s.input}, {"at", at}}, "INVALID_INPUT",
              "at must hold at most 99 timestamps (at most 100 parts, each one ffmpeg run)");
  EXPECT_TRUE(s.rec.ffmpeg.Runs().empty());

  // The bound itself is accepted; non-strings do not count as timestamps.
  at.erase(at.size() - 1);
  // The array is 100 elements long again, but only 99 of them are strings. Those 99 points give
  // exactly 100 parts, so the limit is on usable timestamps and not on the array's length.
  at.push_back(5);
  Json r = s.rec.f.CallOk(kSplitVideo, {{"input", s.input}, {"at", at}});
  EXPECT_EQ(r["parts"], 100);
  EXPECT_EQ(s.rec.ffmpeg.Runs().size(), 100u);
}

TEST(SplitVideoTest, InvalidArguments) {
  SplitCase s("200");
  ToolFixture& f = s.rec.f;
  const std::string missing = f.dir.File("nope.mp4");
  const std::string either = "Either 'parts' or 'at' is required";
  struct Case {
    Json args;
    const char* code;
    std::string message;
  };
  // Without at, a parts value of 1, 0, -4 or "3" is treated like one that was not given, so all
  // four get the message about the missing option.
  const Case cases[] = {
      {nullptr, "INVALID_INPUT", "input is required"},
      {{{"input", nullptr}, {"parts", 2}}, "INVALID_INPUT", "input is required"},
      {{{"input", missing}, {"parts", 2}}, "FILE_NOT_FOUND", "File not found: " + missing},
      {{{"input", s.input}}, "INVALID_INPUT", either},
      {{{"input", s.input}, {"parts", 1}}, "INVALID_INPUT", either},
      {{{"input", s.input}, {"parts", 0}}, "INVALID_INPUT", either},
      {{{"input", s.input}, {"parts", -4}}, "INVALID_INPUT", either},
      {{{"input", s.input}, {"parts", "3"}}, "INVALID_INPUT", either},
      {{{"input", s.input}, {"at", {"1:00", "abc"}}}, "INVALID_TIMESTAMP", ""},
      {{{"input", s.input}, {"at", {"1:2:3:4"}}}, "INVALID_TIMESTAMP", "invalid timestamp: 1:2:3:4"},
  };
  for (const Case& c : cases) {
    // An empty message marks a row where only the error code is checked.
    if (c.message.empty()) {
      EXPECT_EQ(f.CallError(kSplitVideo, c.args)["code"], c.code);
    } else {
      ExpectError(f, kSplitVideo, c.args, c.code, c.message);
    }
  }
  EXPECT_TRUE(s.rec.ffmpeg.Runs().empty());
}

TEST(SplitVideoTest, DurationFailures) {
  ToolFixture f;
  std::string text = f.dir.File("notes.mp4");
  std::ofstream(text) << "not media";
  for (const std::string& input : {text}) {
    // The length of the input is needed first, so a file without media fails with the duration
    // message before a part is made.
    Json e = f.CallError(kSplitVideo, {{"input", input}, {"parts", 2}});
    EXPECT_EQ(e["code"], "FFMPEG_ENCODE_ERROR");
    EXPECT_TRUE(e["message"].get<std::string>().starts_with("Cannot get video duration: ")) << e;
  }
  // The duration is read before parts and at are looked at.
  EXPECT_TRUE(f.CallError(kSplitVideo, {{"input", text}})["message"].get<std::string>().starts_with(
      "Cannot get video duration: "));
  EXPECT_EQ(Listing(f.config.OutputDir), std::vector<std::string>{});
}

TEST(SplitVideoTest, FailedPartKeepsEarlierOnesAndNamesWithoutExtension) {
  SplitCase s("90");
  // The second argument names the run: the second one exits with status 1 and its error text is
  // set to match. The first part succeeds and the third is never tried, which leaves two recorded
  // runs.
  s.rec.ffmpeg.SetStatus(1, 2);
  s.rec.ffmpeg.SetStderr("disk full\n", 2);
  ExpectError(s.rec.f, kSplitVideo, {{"input", s.input}, {"parts", 3}}, "FFMPEG_ENCODE_ERROR",
              "ffmpeg error: exit status 1\nstderr: disk full\n");
  EXPECT_EQ(s.rec.ffmpeg.Runs().size(), 2u);

  SplitCase bare("90");
  std::string input = bare.rec.f.dir.File("clip");
  std::ofstream(input) << "x";
  Json r = bare.rec.f.CallOk(kSplitVideo, {{"input", input}, {"parts", 2}});
  // Without an extension in the input the part's name ends at its number.
  EXPECT_EQ(r["outputs"], (Json{bare.rec.f.config.OutputDir + "/clip_part1", bare.rec.f.config.OutputDir + "/clip_part2"}));
}

// ---------------------------------------------------------------------------
// merge_clips

TEST(MergeClipsTest, JoinsClipsInOrder) {
  ToolFixture f;
  // The same file may be listed twice and is then played twice, 2 + 2 = 4 s. The name "merged"
  // takes the extension of the first clip.
  Json r = f.CallOk(kMergeClips, {{"inputs", {Media().mp4, Media().mp4}}});
  std::string out = f.config.OutputDir + "/merged.mp4";
  EXPECT_EQ(r, (Json{{"clips_count", 2}, {"output", out}, {"status", "ok"}}));
  ExpectNear(ProbeDuration(out), 4.0, out);
  EXPECT_EQ(StreamTypes(out), (Types{"video", "audio"}));
  ExpectTempEmpty(f);

  // A path with a quote, a space and a colon; a non-string element is skipped.
  r = f.CallOk(kMergeClips, {{"inputs", {Media().odd, 5, Media().avi}}, {"output", "both.avi"}});
  out = f.config.OutputDir + "/both.avi";
  // clips_count counts the strings in the list, not its elements: 2 of 3 here. The length is 2 + 3
  // = 5 s.
  EXPECT_EQ(r, (Json{{"clips_count", 2}, {"output", out}, {"status", "ok"}}));
  ExpectNear(ProbeDuration(out), 5.0, out);
  EXPECT_EQ(StreamTypes(out), (Types{"video", "audio"}));
  ExpectTempEmpty(f);
}

// Clips that differ are re-encoded into the first clip's format.
TEST(MergeClipsTest, DifferingClipsTakeTheFirstClipsFormat) {
  struct Case {
    std::vector<std::string> clips;
    const char* output;
    double seconds;
  };
  // The lengths add up from the corpus: h264_gop2.mp4 has 6 s and mono44.mp4 3 s, which makes 9.
  // With the 4 s of screen.mp4 it is 13, and portrait.mp4 adds 2 to make 8. The three outputs also
  // go into three different containers.
  const Case cases[] = {
      {{"h264_gop2.mp4", "mono44.mp4"}, "a.mp4", 9},
      {{"h264_gop2.mp4", "screen.mp4", "mono44.mp4"}, "b.mkv", 13},  // a clip without sound gets silence
      {{"h264_gop2.mp4", "portrait.mp4"}, "c.webm", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    ToolFixture f;
    Json inputs = Json::array();
    for (const std::string& clip : c.clips) inputs.push_back(CorpusFile(clip));
    Json r = f.CallOk(kMergeClips, {{"inputs", inputs}, {"output", c.output}});
    EXPECT_EQ(r, (Json{{"clips_count", c.clips.size()}, {"output", f.config.OutputDir + "/" + c.output}, {"status", "ok"}}));
    std::string out = r["output"];
    ExpectPlayable(out);
    ExpectNear(ProbeDuration(out), c.seconds, out);
    Json video = Probe(out)["streams"][0];
    // Size and frame rate are those of h264_gop2.mp4, the first clip in each row, also where a
    // portrait clip follows it.
    EXPECT_EQ(video["width"], 640);
    EXPECT_EQ(video["height"], 360);
    EXPECT_EQ(video["r_frame_rate"], "30/1");
    // Sound all the way, silence included where a clip has none.
    testing::Decoded decoded = testing::DecodeFrames(out);
    // Needed before the lookup with [], which would add an empty entry for a missing "audio" and
    // hide the real cause.
    ASSERT_TRUE(decoded.spans.count("audio")) << out;
    // Looks at where the decoded sound ends. The container's length would not do, since the
    // picture alone can carry it to the full time.
    EXPECT_NEAR(decoded.spans["audio"].end, c.seconds, 0.5) << out;
    ExpectTempEmpty(f);
  }
}

TEST(MergeClipsTest, AlikeClipsAreStillCopied) {
  Recorded rec;
  std::string gop2 = CorpusFile("h264_gop2.mp4");
  rec.f.CallOk(kMergeClips, {{"inputs", {gop2, gop2}}});
  auto runs = rec.ffmpeg.Runs();
  ASSERT_EQ(runs.size(), 1u);
  // The list's path is taken from the run itself, because its directory has a new name each time.
  // What counts is "-c copy" with no filter: the clips agree, so they are not encoded again.
  EXPECT_EQ(runs[0], (Args{"-y", "-f", "concat", "-safe", "0", "-i", runs[0][6], "-map", "0:v?", "-map", "0:a?",
                           "-map", "0:s?", "-c", "copy",
                           rec.f.config.OutputDir + "/merged.mp4"}));
  // And for real: the picture is the same packets twice over.
  ToolFixture f;
  Json r = f.CallOk(kMergeClips, {{"inputs", {gop2, gop2}}});
  ExpectPlayable(r["output"]);
  // Exactly double, so no picture is dropped or added at the join.
  EXPECT_EQ(VideoPackets(r["output"]), 2 * VideoPackets(gop2));
}

TEST(MergeClipsTest, SoundOnlyAndMixedClips) {
  ToolFixture f;
  // Sound-only clips join into sound only.
  Json r = f.CallOk(kMergeClips, {{"inputs", {CorpusFile("mono44.mp3"), CorpusFile("stereo48.m4a")}}});
  std::string out = f.config.OutputDir + "/merged.mp3";
  EXPECT_EQ(r["output"], out);
  EXPECT_EQ(StreamTypes(out), (Types{"audio"}));
  EXPECT_EQ(DecodeErrors(out), "");
  ExpectNear(ProbeDuration(out), 6, out);
  // A clip without a picture cannot join clips with one.
  std::string mp3 = CorpusFile("mono44.mp3");
  // The message names the clip that does not fit, not the first one in the list.
  ExpectError(f, kMergeClips, {{"inputs", {CorpusFile("h264_gop2.mp4"), mp3}}, {"output", "x.mp4"}}, "INVALID_INPUT",
              "cannot join " + mp3 + ", which has no picture, with clips that have one");
  // The refusal comes before ffmpeg can create the output.
  EXPECT_FALSE(std::filesystem::exists(f.config.OutputDir + "/x.mp4"));
  ExpectTempEmpty(f);
}

TEST(MergeClipsTest, ListAndArguments) {
  Recorded rec;
  std::string a = rec.f.dir.File("it's a.mkv");
  std::string b = rec.f.dir.File("b.mp4");
  std::ofstream(a) << "x";
  std::ofstream(b) << "x";
  // The files hold one byte each, so ffprobe can learn nothing about them. The clips are then
  // joined by a plain copy, not refused, even with different extensions.
  Json r = rec.f.CallOk(kMergeClips, {{"inputs", {a, true, b, Json::object()}}});
  std::string out = rec.f.config.OutputDir + "/merged.mkv";
  EXPECT_EQ(r, (Json{{"clips_count", 2}, {"output", out}, {"status", "ok"}}));
  auto runs = rec.ffmpeg.Runs();
  ASSERT_EQ(runs.size(), 1u);
  std::string list = runs[0][6];
  EXPECT_TRUE(list.starts_with(rec.f.config.TempDir + "/call-")) << list;
  EXPECT_TRUE(list.ends_with("/merge_list.txt")) << list;
  EXPECT_EQ(runs[0], (Args{"-y", "-f", "concat", "-safe", "0", "-i", list, "-map", "0:v?", "-map", "0:a?", "-map",
                           "0:s?", "-c", "copy", out}));
  // Inside single quotes a quote cannot be escaped directly. The list closes the quotes, writes an
  // escaped quote and opens them again, so "it's" is written as it'\''s.
  std::string quoted_a = rec.f.dir.File("it'\\''s a.mkv");
  EXPECT_EQ(rec.ffmpeg.Input(1), "file '" + quoted_a + "'\nfile '" + b + "'\n");
  ExpectTempEmpty(rec.f);
}

TEST(MergeClipsTest, RelativeClipsAndNoStrings) {
  Recorded rec;
  // A relative clip is checked against the working directory and listed unchanged.
  std::filesystem::path cwd = std::filesystem::current_path();
  // Worked out from the directory the test was started in, so the name is truly relative wherever
  // that is.
  std::string name = std::filesystem::relative(rec.f.dir.File("rel.mp4"), cwd);
  std::ofstream(rec.f.dir.File("rel.mp4")) << "x";
  Json r = rec.f.CallOk(kMergeClips, {{"inputs", {name, name}}});
  EXPECT_EQ(r["clips_count"], 2);
  EXPECT_EQ(rec.ffmpeg.Input(1), "file '" + name + "'\nfile '" + name + "'\n");

  // No string element but an output: an empty list goes to ffmpeg.
  r = rec.f.CallOk(kMergeClips, {{"inputs", {1, 2}}, {"output", "x.mp4"}});
  // The explicit output is what lets this call through. Without one there is no clip to take a
  // name from, and InvalidArguments shows the refusal.
  EXPECT_EQ(r["clips_count"], 0);
  EXPECT_EQ(rec.ffmpeg.Runs().size(), 2u);
  EXPECT_EQ(rec.ffmpeg.Input(2), "");
  ExpectTempEmpty(rec.f);
}

TEST(MergeClipsTest, InvalidArguments) {
  Recorded rec;
  ToolFixture& f = rec.f;
  const std::string clip = Media().mp4;
  const std::string missing = f.dir.File("nope.mp4");
  const std::string shape = "inputs must be an array of at least 2 file paths";
  std::string feed = f.dir.File("line\nfeed.mp4");
  // The file has to exist, or the call would end with FILE_NOT_FOUND before the check for line
  // breaks in the path is reached.
  std::ofstream(feed) << "x";
  struct Case {
    Json args;
    const char* code;
    std::string message;
  };
  // The row with "a" and "b" builds an object with two members, so a check on size alone would let
  // it pass. Json::array makes sure that the next row really is a list with one element. With two
  // missing files only the first is named.
  const Case cases[] = {
      {nullptr, "INVALID_INPUT", "inputs array is required"},
      {{{"output", "x.mp4"}}, "INVALID_INPUT", "inputs array is required"},
      {{{"inputs", nullptr}}, "INVALID_INPUT", shape},
      {{{"inputs", clip}}, "INVALID_INPUT", shape},
      {{{"inputs", {{"a", clip}, {"b", clip}}}}, "INVALID_INPUT", shape},
      {{{"inputs", Json::array({clip})}}, "INVALID_INPUT", shape},
      {{{"inputs", {clip, missing, "also-missing.mp4"}}}, "FILE_NOT_FOUND", "File not found: " + missing},
      {{{"inputs", {1, false, nullptr}}}, "INVALID_INPUT",
       "inputs holds no file path (no string element), so there is nothing to name the output after; give file "
       "paths or an output"},
      {{{"inputs", {clip, feed}}}, "INVALID_INPUT",
       "path holds a line feed, carriage return or NUL and cannot be joined: " + feed},
  };
  for (const Case& c : cases) ExpectError(f, kMergeClips, c.args, c.code, c.message);
  EXPECT_TRUE(rec.ffmpeg.Runs().empty());
  ExpectTempEmpty(f);
}

TEST(MergeClipsTest, FfmpegFailureLeavesNothingBehind) {
  ToolFixture f;
  // A file that is no media; ffmpeg fails on it. (Only as the first clip: one
  // it cannot open later merely ends its input early.)
  Json e = f.CallError(kMergeClips, {{"inputs", {NotMedia(f), Media().mp4}}});
  EXPECT_EQ(e["code"], "FFMPEG_ENCODE_ERROR");
  EXPECT_TRUE(e["message"].get<std::string>().starts_with("ffmpeg error: ")) << e;
  ExpectTempEmpty(f);

  // This directory was never made, and the tool does not create TempDir itself.
  f.config.TempDir = f.dir.File("gone");
  e = f.CallError(kMergeClips, {{"inputs", {Media().mp4, Media().mp4}}});
  EXPECT_EQ(e["code"], "FFMPEG_ENCODE_ERROR");
  EXPECT_TRUE(e["message"].get<std::string>().starts_with("cannot create scratch directory in '")) << e;
}

// ---------------------------------------------------------------------------
// add_intro_outro

TEST(AddIntroOutroTest, IntroMainOutro) {
  ToolFixture f;
  // The intro goes before and the outro after: 2 + 3 + 2 = 7 s. One file may serve as both.
  Json r = f.CallOk(kAddIntroOutro, {{"input", Media().avi}, {"intro", Media().odd}, {"outro", Media().odd}});
  std::string out = f.config.OutputDir + "/sound_final.avi";
  EXPECT_EQ(r, (Json{{"has_intro", true}, {"has_outro", true}, {"output", out}, {"status", "ok"}}));
  ExpectNear(ProbeDuration(out), 7.0, out);
  EXPECT_EQ(StreamTypes(out), (Types{"video", "audio"}));
  ExpectTempEmpty(f);
}

TEST(AddIntroOutroTest, DifferingIntroTakesTheMainVideosFormat) {
  ToolFixture f;
  Json r = f.CallOk(kAddIntroOutro, {{"input", CorpusFile("h264_gop2.mp4")}, {"intro", CorpusFile("mono44.mp4")},
                                     {"outro", CorpusFile("screen.mp4")}});
  std::string out = f.config.OutputDir + "/h264_gop2_final.mp4";
  EXPECT_EQ(r, (Json{{"has_intro", true}, {"has_outro", true}, {"output", out}, {"status", "ok"}}));
  ExpectPlayable(out);
  // Intro 3 s, main video 6 s, outro 4 s. screen.mp4 has no sound of its own, yet the result must
  // have a sound track.
  ExpectNear(ProbeDuration(out), 3 + 6 + 4, out);
  Json video = Probe(out)["streams"][0];
  // The format follows the main video, although the intro comes first in the join. This differs
  // from merge_clips, where the first clip decides.
  EXPECT_EQ(video["width"], 640);
  EXPECT_EQ(video["height"], 360);
  ExpectTempEmpty(f);
}

TEST(AddIntroOutroTest, ListAndArguments) {
  Recorded rec;
  std::string talk = rec.f.dir.File("talk.mp4");
  std::string outro = rec.f.dir.File("o'ut.mp4");
  std::ofstream(talk) << "x";
  std::ofstream(outro) << "x";
  // An intro that is no string counts as not given, so has_intro is false and the list holds two
  // files.
  Json r = rec.f.CallOk(kAddIntroOutro, {{"input", talk}, {"intro", 5}, {"outro", outro}});
  std::string out = rec.f.config.OutputDir + "/talk_final.mp4";
  EXPECT_EQ(r, (Json{{"has_intro", false}, {"has_outro", true}, {"output", out}, {"status", "ok"}}));
  auto runs = rec.ffmpeg.Runs();
  ASSERT_EQ(runs.size(), 1u);
  // Index 6 is the path after "-i" in the concat command.
  std::string list = runs[0][6];
  EXPECT_TRUE(list.starts_with(rec.f.config.TempDir + "/call-")) << list;
  EXPECT_TRUE(list.ends_with("/intro_outro_list.txt")) << list;
  EXPECT_EQ(runs[0], (Args{"-y", "-f", "concat", "-safe", "0", "-i", list, "-map", "0:v?", "-map", "0:a?", "-map",
                           "0:s?", "-c", "copy", out}));
  // The list's order is the order of playing: the main video, then the outro with its quote
  // escaped. The second call below has the intro first.
  EXPECT_EQ(rec.ffmpeg.Input(1), "file '" + talk + "'\nfile '" + rec.f.dir.File("o'\\''ut.mp4") + "'\n");

  r = rec.f.CallOk(kAddIntroOutro, {{"input", talk}, {"intro", outro}, {"output", "/abs/x.mp4"}});
  EXPECT_EQ(r, (Json{{"has_intro", true}, {"has_outro", false}, {"output", "/abs/x.mp4"}, {"status", "ok"}}));
  EXPECT_EQ(rec.ffmpeg.Input(2), "file '" + rec.f.dir.File("o'\\''ut.mp4") + "'\nfile '" + talk + "'\n");
  ExpectTempEmpty(rec.f);
}

TEST(AddIntroOutroTest, InvalidArguments) {
  Recorded rec;
  ToolFixture& f = rec.f;
  const std::string clip = Media().avi;
  const std::string missing = f.dir.File("nope.avi");
  const std::string either = "At least one of intro or outro is required";
  // A carriage return this time, while the merge_clips test uses a line feed; both characters are
  // refused in paths that go into a list.
  std::string feed = f.dir.File("line\rfeed.avi");
  std::ofstream(feed) << "x";
  struct Case {
    Json args;
    const char* code;
    std::string message;
  };
  // An empty string and a value of another type both count as not given. The input is checked
  // before the clips, and the intro before the outro, so with both missing only the intro is
  // named.
  const Case cases[] = {
      {nullptr, "INVALID_INPUT", "input is required"},
      {{{"intro", clip}}, "INVALID_INPUT", "input is required"},
      {{{"input", missing}, {"intro", clip}}, "FILE_NOT_FOUND", "File not found: " + missing},
      {{{"input", clip}}, "INVALID_INPUT", either},
      {{{"input", clip}, {"intro", ""}, {"outro", ""}}, "INVALID_INPUT", either},
      {{{"input", clip}, {"intro", 1}, {"outro", true}}, "INVALID_INPUT", either},
      {{{"input", clip}, {"intro", missing + "1"}, {"outro", missing + "2"}}, "FILE_NOT_FOUND",
       "Intro file not found: " + missing + "1"},
      {{{"input", clip}, {"intro", clip}, {"outro", missing}}, "FILE_NOT_FOUND", "Outro file not found: " + missing},
      {{{"input", clip}, {"outro", feed}}, "INVALID_INPUT",
       "path holds a line feed, carriage return or NUL and cannot be joined: " + feed},
  };
  for (const Case& c : cases) ExpectError(f, kAddIntroOutro, c.args, c.code, c.message);
  EXPECT_TRUE(rec.ffmpeg.Runs().empty());
  ExpectTempEmpty(f);
}

TEST(AddIntroOutroTest, FfmpegFailureLeavesNothingBehind) {
  ToolFixture f;
  // A file that is no media: ffmpeg fails on it.
  Json e = f.CallError(kAddIntroOutro, {{"input", Media().avi}, {"intro", NotMedia(f)}});
  EXPECT_EQ(e["code"], "FFMPEG_ENCODE_ERROR");
  EXPECT_TRUE(e["message"].get<std::string>().starts_with("ffmpeg error: ")) << e;
  ExpectTempEmpty(f);
}

// ---------------------------------------------------------------------------
// speed_change

TEST(SpeedChangeTest, AtempoChain) {
  // The speed is divided by 2.0, or by 0.5, until the rest lies between 0.5 and 2, and the rest is
  // written with four digits. 3 gives 2.0 and 1.5. 0.1 goes 0.2, 0.4, 0.8, so three steps of 0.5
  // and a rest of 0.8. 100 needs six steps, 100 / 64 = 1.5625. Exactly 2 and exactly 0.5 need no
  // extra step. Multiplied together, the factors give the speed again.
  const std::pair<double, const char*> cases[] = {
      {1.5, "atempo=1.5000"},
      {2, "atempo=2.0000"},
      {0.5, "atempo=0.5000"},
      {1, "atempo=1.0000"},
      {4, "atempo=2.0,atempo=2.0000"},
      {3, "atempo=2.0,atempo=1.5000"},
      {2.5, "atempo=2.0,atempo=1.2500"},
      {0.25, "atempo=0.5,atempo=0.5000"},
      {0.1, "atempo=0.5,atempo=0.5,atempo=0.5,atempo=0.8000"},
      {100, "atempo=2.0,atempo=2.0,atempo=2.0,atempo=2.0,atempo=2.0,atempo=2.0,atempo=1.5625"},
      {0.01, "atempo=0.5,atempo=0.5,atempo=0.5,atempo=0.5,atempo=0.5,atempo=0.5,atempo=0.6400"},
  };
  for (const auto& [speed, chain] : cases) EXPECT_EQ(BuildAtempoChain(speed), chain) << speed;
}

TEST(SpeedChangeTest, RetimesPictureAndSound) {
  ToolFixture f;
  // Twice the speed halves the 2 s clip to 1 s, and 0.5 below stretches the other 2 s clip to 4 s.
  // The file name carries the speed in its short form, 2x and not 2.0000x.
  Json r = f.CallOk(kSpeedChange, {{"input", Media().mp4}, {"speed", 2}});
  std::string out = f.config.OutputDir + "/sound_2x.mp4";
  EXPECT_EQ(r, (Json{{"output", out}, {"speed", 2}, {"status", "ok"}}));
  ExpectNear(ProbeDuration(out), 1.0, out);
  EXPECT_EQ(StreamTypes(out), (Types{"video", "audio"}));

  r = f.CallOk(kSpeedChange, {{"input", Media().odd}, {"speed", 0.5}});
  out = f.config.OutputDir + "/it's a: clip_0.5x.avi";
  EXPECT_EQ(r["output"], out);
  ExpectNear(ProbeDuration(out), 4.0, out);
  EXPECT_EQ(StreamTypes(out), (Types{"video", "audio"}));
  ExpectTempEmpty(f);
}

TEST(SpeedChangeTest, SilentInputGetsThePictureOnlyRun) {
  ToolFixture f;
  Json r = f.CallOk(kSpeedChange, {{"input", Media().silent}, {"speed", 2}, {"output", "fast.mp4"}});
  std::string out = f.config.OutputDir + "/fast.mp4";
  EXPECT_EQ(r, (Json{{"output", out}, {"speed", 2}, {"status", "ok"}}));
  ExpectNear(ProbeDuration(out), 1.0, out);
  // No sound track may appear: the filter graph is built without a sound branch when the input has
  // none.
  EXPECT_EQ(StreamTypes(out), (Types{"video"}));
}

TEST(SpeedChangeTest, OtherFailuresAreReportedAsTheyAre) {
  ToolFixture f;
  // Input with sound, output into a missing directory: no silent retry.
  Json e = f.CallError(kSpeedChange, {{"input", Media().mp4}, {"speed", 2}, {"output", "no/such/dir/x.mp4"}});
  EXPECT_EQ(e["code"], "FFMPEG_ENCODE_ERROR");
  std::string message = e["message"];
  EXPECT_TRUE(message.starts_with("ffmpeg error: exit status ")) << message;
  // ffmpeg's own line about the missing directory must reach the caller, so that the real cause
  // can be seen.
  EXPECT_NE(message.find("no/such/dir/x.mp4: No such file or directory"), std::string::npos) << message;
  // A file that is no media: the probe fails too, so the first error stands.
  e = f.CallError(kSpeedChange, {{"input", NotMedia(f)}, {"speed", 2}});
  EXPECT_EQ(e["code"], "FFMPEG_ENCODE_ERROR");
  EXPECT_TRUE(e["message"].get<std::string>().starts_with("ffmpeg error: ")) << e;
}

// speed_change with both programs recorded; ffprobe answers `probe`.
struct SpeedCase {
  // Comes first because the recorder and the input file are both placed in its directory.
  Recorded rec;
  Recorder ffprobe{rec.f.dir.File("rec_ffprobe")};
  std::string input = rec.f.dir.File("clip.mp4");
  SpeedCase() {
    // ffprobe is recorded too, so a test can choose which streams the tool believes the input to
    // have.
    rec.f.ffmpeg = FfmpegRunner(rec.ffmpeg.program(), ffprobe.program());
    std::ofstream(input) << "x";
  }
};

// The picture chain every speed_change ends with.
constexpr const char* kPlayable = "crop=trunc(iw/2)*2:trunc(ih/2)*2:0:0,format=yuv420p";

TEST(SpeedChangeTest, ArgumentLists) {
  struct Case {
    Json speed;
    const char* name;
    std::string setpts, atempo;
  };
  // setpts is 1 / speed with four digits: 0.3333 for speed 3, 100.0000 for 0.01. A speed given as
  // text, or not given, means 1. The two extreme rows are the limits themselves, which are
  // accepted.
  const Case cases[] = {
      {2, "clip_2x.mp4", "0.5000", "atempo=2.0000"},
      {0.25, "clip_0.25x.mp4", "4.0000", "atempo=0.5,atempo=0.5000"},
      {3, "clip_3x.mp4", "0.3333", "atempo=2.0,atempo=1.5000"},
      {1.25, "clip_1.25x.mp4", "0.8000", "atempo=1.2500"},
      {"2", "clip_1x.mp4", "1.0000", "atempo=1.0000"},
      {nullptr, "clip_1x.mp4", "1.0000", "atempo=1.0000"},
      {0.01, "clip_0.01x.mp4", "100.0000",
       "atempo=0.5,atempo=0.5,atempo=0.5,atempo=0.5,atempo=0.5,atempo=0.5,atempo=0.6400"},
      {100, "clip_100x.mp4", "0.0100",
       "atempo=2.0,atempo=2.0,atempo=2.0,atempo=2.0,atempo=2.0,atempo=2.0,atempo=1.5625"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed.dump());
    SpeedCase s;
    Json args = {{"input", s.input}};
    // A null in the table stands for leaving the argument out, not for sending null.
    if (!c.speed.is_null()) args["speed"] = c.speed;
    Json r = s.rec.f.CallOk(kSpeedChange, args);
    std::string out = s.rec.f.config.OutputDir + "/" + c.name;
    // The answer repeats the number the caller gave, and 1.0 where it gave none that could be
    // used.
    EXPECT_EQ(r, (Json{{"output", out}, {"speed", c.speed.is_number() ? c.speed : Json(1.0)}, {"status", "ok"}}));
    // ffprobe cannot read the input: one sound track is assumed.
    std::string graph = "[0:v]setpts=" + c.setpts + "*PTS,fps=source_fps:round=up," + kPlayable + "[v];[0:a:0]" +
                        c.atempo + "[a0]";
    // The picture's times are scaled by setpts and the sound's tempo by atempo, both in one graph,
    // so the two stay together. The crop rounds odd sizes down, 321 to 320, because yuv420p halves
    // its colour planes in both directions. Sound from a filter graph has lost its tie to the
    // source track, so the track's tags are copied by name.
    EXPECT_EQ(s.rec.ffmpeg.Runs(), (std::vector<Args>{{"-y", "-i", s.input, "-filter_complex", graph, "-map", "[v]",
                                                        "-map", "[a0]", "-map_metadata:s:a:0", "0:s:a:0", out}}));
    EXPECT_EQ(s.ffprobe.Runs().size(), 1u);
  }
}

TEST(SpeedChangeTest, EverySoundTrackTheProbeFinds) {
  const std::string picture = "[0:v]setpts=0.5000*PTS,fps=source_fps:round=up," + std::string(kPlayable) + "[v]";
  struct Case {
    std::string probe;
    std::string graph;
    Args maps;
  };
  // The tool counts the audio streams in ffprobe's answer and builds one branch, one map and one
  // metadata option for each. A data stream does not count as sound. An answer that cannot be
  // parsed leads to one assumed track, which differs from a readable answer with no audio, where
  // the picture goes alone.
  const Case cases[] = {
      {R"({"streams":[{"codec_type":"video"},{"codec_type":"data"}],"format":{}})", picture, {"-map", "[v]"}},
      {R"({"streams":[{"codec_type":"video"},{"codec_type":"audio"},{"codec_type":"audio"}]})",
       picture + ";[0:a:0]atempo=2.0000[a0];[0:a:1]atempo=2.0000[a1]",
       {"-map", "[v]", "-map", "[a0]", "-map", "[a1]", "-map_metadata:s:a:0", "0:s:a:0", "-map_metadata:s:a:1",
        "0:s:a:1"}},
      {"not json", picture + ";[0:a:0]atempo=2.0000[a0]",
       {"-map", "[v]", "-map", "[a0]", "-map_metadata:s:a:0", "0:s:a:0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.probe);
    SpeedCase s;
    s.ffprobe.SetStdout(c.probe);
    std::string out = s.rec.f.CallOk(kSpeedChange, {{"input", s.input}, {"speed", 2}})["output"];
    // Order matters to ffmpeg here: the graph comes first, then the maps, and the output after all
    // of its options.
    Args want = {"-y", "-i", s.input, "-filter_complex", c.graph};
    want.insert(want.end(), c.maps.begin(), c.maps.end());
    want.push_back(out);
    EXPECT_EQ(s.rec.ffmpeg.Runs(), std::vector<Args>{want});
    // A single question covers all streams, so the number of tracks costs no further ffprobe runs.
    EXPECT_EQ(s.ffprobe.Runs(), (std::vector<Args>{{"-v", "quiet", "-print_format", "json", "-show_format",
                                                    "-show_streams", s.input}}));
  }
  // A failure is reported as ffmpeg gives it, with no second run.
  SpeedCase s;
  s.rec.ffmpeg.SetStatus(1);
  s.rec.ffmpeg.SetStderr("No space left on device\n");
  ExpectError(s.rec.f, kSpeedChange, {{"input", s.input}, {"speed", 2}}, "FFMPEG_ENCODE_ERROR",
              "ffmpeg error: exit status 1\nstderr: No space left on device\n");
  // One run only: an ffmpeg failure is not followed by a second try without sound.
  EXPECT_EQ(s.rec.ffmpeg.Runs().size(), 1u);
}

TEST(SpeedChangeTest, InvalidArguments) {
  SpeedCase s;
  ToolFixture& f = s.rec.f;
  const std::string missing = f.dir.File("nope.mp4");
  const std::string range = "speed must be between 0.01 and 100";
  struct Case {
    Json args;
    const char* code;
    std::string message;
  };
  // A missing file is reported before a bad speed, as the row with both shows. 0.005 and 100.5 lie
  // just outside the limits, and 1e300 must be refused before a filter chain is built from it.
  const Case cases[] = {
      {nullptr, "INVALID_INPUT", "input is required"},
      {{{"input", Json::array()}, {"speed", 2}}, "INVALID_INPUT", "input is required"},
      {{{"input", missing}, {"speed", 0}}, "FILE_NOT_FOUND", "File not found: " + missing},
      {{{"input", s.input}, {"speed", 0}}, "INVALID_INPUT", range},
      {{{"input", s.input}, {"speed", -2}}, "INVALID_INPUT", range},
      {{{"input", s.input}, {"speed", 0.005}}, "INVALID_INPUT", range},
      {{{"input", s.input}, {"speed", 100.5}}, "INVALID_INPUT", range},
      {{{"input", s.input}, {"speed", 1e300}}, "INVALID_INPUT", range},
  };
  for (const Case& c : cases) ExpectError(f, kSpeedChange, c.args, c.code, c.message);
  EXPECT_TRUE(s.rec.ffmpeg.Runs().empty());
  // Bad arguments are cheap to refuse: not even ffprobe is started.
  EXPECT_TRUE(s.ffprobe.Runs().empty());
}

}  // namespace
}  // namespace rw
