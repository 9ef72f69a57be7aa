// preview_video and detect_scenes on a clip with known shots: four shots of
// 1.6 s each at 25 fps (cuts at 1.6, 3.2 and 4.8 s), H.264 with B-frames and
// a keyframe every 1.4 s, so keyframes and cuts do not line up.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/strings.h"
#include "base/timestamps.h"
#include "mcp/base64.h"
#include "support/media_checks.h"
#include "support/media_corpus.h"
#include "support/test_support.h"
#include "tools/looking.h"
#include "tools/tools.h"

namespace rw {
namespace {

using testing::CorpusFile;
using testing::ProbeDuration;
using testing::RunCommand;
using testing::TempDir;
using testing::ToolFixture;

// Runs the pure helpers on literal input, then calls the two tools through a ToolFixture and
// checks their JSON and pictures against clips made by ffmpeg. Media() builds the shared clips at
// its first call, and later tests get the same files, so a test may read them but not change them.
// For previews, SaveSheet writes the returned JPEG to disk and measures it, then
// ExpectTilesShowTheirFrames decodes both sheet and source to grey and compares them tile by tile.
// A frame of the generated clips lasts 0.04 s, the yardstick for the time tolerances.
constexpr double kFrame = 0.04;

// The member order matters: dir must come first, because scenes and noise are initialised from it
// and members are built in order of declaration. The constructor uses EXPECT and not ASSERT, since
// a fatal assertion returns from its function and gtest does not allow that in a constructor.
struct Clips {
  TempDir dir;
  std::string scenes = dir.File("scenes.mp4");
  std::string noise = dir.File("noise.mp4");
  Clips() {
    std::string err;
    // keyint and min-keyint of 35 frames at 25 fps put keyframes at 0, 1.4, 2.8, 4.2 and 5.6 s,
    // and scenecut=0 stops x264 from adding more at the cuts. The expected preview times and the
    // lossless cut further down rest on this grid, so a change here changes those numbers.
    int status = RunCommand(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=1.6", "-f", "lavfi", "-i",
         "smptebars=s=320x240:r=25:d=1.6", "-f", "lavfi", "-i", "rgbtestsrc=s=320x240:r=25:d=1.6", "-f", "lavfi",
         "-i", "color=c=0x3060a0:s=320x240:r=25:d=1.6,drawbox=x=40:y=40:w=100:h=80:c=yellow:t=fill", "-f", "lavfi",
         "-i", "sine=f=440:d=6.4", "-filter_complex", "[0:v][1:v][2:v][3:v]concat=n=4:v=1:a=0,format=yuv420p[v]",
         "-map", "[v]", "-map", "4:a", "-c:v", "libx264", "-preset", "ultrafast", "-x264-params",
         "bframes=2:keyint=35:min-keyint=35:scenecut=0", "-c:a", "aac", "-shortest", scenes},
        nullptr, &err);
    EXPECT_EQ(status, 0) << err;
    // Noise: every frame differs everywhere, the worst case for JPEG.
    status = RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "nullsrc=s=640x360:r=25:d=2,geq=lum='random(1)*255':cb=128:cr=128", "-c:v", "libx264",
                         "-preset", "ultrafast", "-qp", "10", "-g", "10", noise},
                        nullptr, &err);
    EXPECT_EQ(status, 0) << err;
  }
};

// The function-local static delays the encoding until a test first asks for a clip, and keeps the
// temporary directory until the process ends.
const Clips& Media() {
  static Clips clips;
  return clips;
}

// Text that does not parse becomes -1, which no expected time equals, so a bad timestamp shows up
// as a failed comparison.
double Seconds(const Json& text) { return TimestampToSeconds(text.get<std::string>()).value_or(-1); }

// ---------------------------------------------------------------------------
// The pure pieces

TEST(LookingPieces, EvenStepsTakeTheMiddleOfEachStep) {
  // The span is divided by the count and each time lies half a step in: 0 to 4 in four steps gives
  // steps of 1 and a first time of 0.5.
  EXPECT_EQ(EvenSteps(0, 4, 4), (std::vector<double>{0.5, 1.5, 2.5, 3.5}));
  EXPECT_EQ(EvenSteps(10, 11, 1), (std::vector<double>{10.5}));
}

// Expected tiles share the width equally and round down to even sides. In the portrait row 1000 /
// 3 is 333, so 332 wide, and 332 / 0.75 is 442.7, so 442 high; five frames in three columns need a
// second, partly filled row.
TEST(LookingPieces, SheetLayout) {
  struct Case {
    int frames, columns, width;
    double aspect;
    int cols, rows, tile_w, tile_h;
  } cases[] = {
      {12, 4, 1280, 16.0 / 9, 4, 3, 320, 180},
      {2, 4, 1280, 4.0 / 3, 2, 1, 640, 480},     // fewer columns for fewer frames
      {5, 3, 1000, 0.75, 3, 2, 332, 442},        // portrait, even sides
      {48, 8, 2048, 16.0 / 9, 8, 6, 256, 144},
  };
  for (const Case& c : cases) {
    SheetLayout l = LayOutSheet(c.frames, c.columns, c.width, c.aspect);
    EXPECT_EQ(l.columns, c.cols) << c.frames;
    EXPECT_EQ(l.rows, c.rows) << c.frames;
    EXPECT_EQ(l.tile_width, c.tile_w) << c.frames;
    EXPECT_EQ(l.tile_height, c.tile_h) << c.frames;
    // Rounding may leave the sheet narrower than asked, never wider: three tiles of 332 take 996
    // of 1000.
    EXPECT_LE(l.width(), c.width);
  }
}

TEST(LookingPieces, ReadsReportsAndChanges) {
  std::string showinfo =
      "[showinfo@t0 @ 0x1] config in time_base: 1/1000000, frame_rate: 25/1\n"
      "[showinfo@t1 @ 0x2] n:   0 pts: -135000 pts_time:-0.135 pos: 1 fmt:yuv420p\n"
      "frame=    1 fps=0.0\r[showinfo@t0 @ 0x1] n:   0 pts:      0 pts_time:0\n"
      "[showinfo@t0 @ 0x1] n:   1 pts:  40000 pts_time:0.04\n";
  // The key is the number after "t" in the filter's name and the value is its pts in microseconds.
  // The first report of a tile wins (0 over 40000 for t0), a negative pts is kept, and the config
  // line, which has no frame, is passed over. One report follows a progress message that ends in a
  // carriage return, not a newline, and must still be found.
  EXPECT_EQ(ReadTileReports(showinfo), (std::map<int, long long>{{0, 0}, {1, -135000}}));

  // Each change spans two lines, the time on the first and the score on the second. The second
  // change has its pts_time printed as just 36000, so the exact time can only come from pts,
  // 36000000123 microseconds.
  std::string printed =
      "[Parsed_metadata_3 @ 0x5] frame:0    pts:1600000 pts_time:1.6\n"
      "[Parsed_metadata_3 @ 0x5] lavfi.scene_score=0.758381\n"
      "frame=    1 fps=0.0 q=-0.0 size=N/A time=00:00:01.64\r[Parsed_metadata_3 @ 0x5] frame:1    pts:36000000123 "
      "pts_time:36000\n"
      "[Parsed_metadata_3 @ 0x5] lavfi.scene_score=0.5\n";
  auto changes = ReadSceneChanges(printed);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_DOUBLE_EQ(changes[0].time, 1.6);
  EXPECT_DOUBLE_EQ(changes[0].score, 0.758381);
  EXPECT_DOUBLE_EQ(changes[1].time, 36000.000123);  // microseconds hold on a ten-hour file

  // The gap is measured from the last change kept, and the earlier one wins whatever the scores:
  // 1.5 goes although 0.9 is the highest score, while 2.0 stays because it is exactly 1.0 after
  // 1.0.
  auto kept = KeepApart({{1.0, 0.5}, {1.5, 0.9}, {2.0, 0.4}, {4.0, 0.6}}, 1.0);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[1].time, 2.0);
  // Three changes split the range into four shots, starting at 0.5, 1, 2 and 4; the range's own
  // bounds open the first and close the last.
  auto shots = ShotsBetween(0.5, 5, kept);
  ASSERT_EQ(shots.size(), 4u);
  EXPECT_EQ(shots.front().start, 0.5);
  EXPECT_EQ(shots.back().start, 4.0);
  EXPECT_EQ(shots.back().end, 5);
}

// ---------------------------------------------------------------------------
// detect_scenes

TEST(DetectScenes, FindsTheCutsToTheFrame) {
  // In the min_shot row 3.2 goes because it is 1.6 s after the kept 1.6, and 4.8 stays at 3.2 s
  // after it. The first and last shots still last only 1.6 s, so min_shot spaces the changes from
  // each other and not from the ends of the range.
  struct Case {
    const char* name;
    Json args;
    std::vector<double> changes;
    double start, end;
  } cases[] = {
      {"whole clip", Json::object(), {1.6, 3.2, 4.8}, 0, 6.4},
      {"range", {{"start", "2"}, {"end", "00:00:05.000"}}, {3.2, 4.8}, 2, 5},
      {"min_shot drops the close ones", {{"min_shot", 2.0}}, {1.6, 4.8}, 0, 6.4},
      {"threshold above every cut", {{"threshold", 0.95}}, {}, 0, 6.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolFixture f;
    Json args = c.args;
    args["input"] = Media().scenes;
    Json r = f.CallOk(kDetectScenes, args);
    EXPECT_EQ(r["input"], Media().scenes);
    ASSERT_EQ(r["changes"].size(), c.changes.size()) << r.dump();
    for (size_t i = 0; i < c.changes.size(); ++i) {
      // Half a frame is 0.02 s, so reporting the frame before or after the cut, 0.04 s off, fails.
      EXPECT_NEAR(Seconds(r["changes"][i]["time"]), c.changes[i], kFrame / 2) << r.dump();
      double score = r["changes"][i]["score"].get<double>();
      EXPECT_GT(score, 0.3);
      EXPECT_LE(score, 1.0);
      EXPECT_DOUBLE_EQ(score, std::round(score * 1000) / 1000);  // three decimals
    }
    // The shots cover the range end to end.
    ASSERT_EQ(r["count"], c.changes.size() + 1);
    ASSERT_EQ(r["shots"].size(), c.changes.size() + 1);
    EXPECT_NEAR(Seconds(r["shots"][0]["start"]), c.start, 0.001);
    EXPECT_NEAR(Seconds(r["shots"].back()["end"]), c.end, 0.001);
    for (size_t i = 0; i < r["shots"].size(); ++i) {
      EXPECT_EQ(r["shots"][i]["index"], i + 1);
      if (i > 0) {
        // This compares the timestamps as written, without a tolerance, so rounding cannot open a
        // gap or an overlap between neighbouring shots.
        EXPECT_EQ(r["shots"][i]["start"], r["shots"][i - 1]["end"]);
      }
    }
  }
}

TEST(DetectScenes, ShotTimesCutAsTheyAre) {
  ToolFixture f;
  Json r = f.CallOk(kDetectScenes, {{"input", Media().scenes}});
  ASSERT_EQ(r["shots"].size(), 4u);
  const Json& second = r["shots"][1];
  std::string out = f.dir.File("second.mp4");
  // The start and end strings go from one tool to the other untouched, which proves that
  // trim_video's parser takes the format detect_scenes writes.
  Json cut = f.CallOk(kTrimVideo, {{"input", Media().scenes},
                                   {"start", second["start"]},
                                   {"end", second["end"]},
                                   {"output", out}});
  EXPECT_EQ(cut["status"], "ok");
  // A lossless cut starts on the keyframe at or before the shot (1.4 s), so
  // it holds the whole shot and a little before it.
  EXPECT_GE(ProbeDuration(out), 1.6 - kFrame);
  // From 1.4 to 3.2 s is 1.8 s, with some slack on top. A cut that began one keyframe too early,
  // at 0, would last 3.2 s and fail.
  EXPECT_LE(ProbeDuration(out), 2.2);
}

// ---------------------------------------------------------------------------
// preview_video

// The sheet of a result, decoded by ffmpeg: its size, and grey pixels of a
// part of one tile scaled to 32x16.
struct Sheet {
  std::string path;
  // Both stay 0 when the result does not hold exactly one image or the probe finds no stream.
  int width = 0, height = 0;
};

// The size is read back from the JPEG and not from the tool's JSON, so that callers can check one
// against the other.
Sheet SaveSheet(const ToolResult& result, const std::string& path) {
  Sheet sheet{path};
  EXPECT_EQ(result.images.size(), 1u);
  // EXPECT does not stop the function, and ASSERT cannot be used where a value is returned, so
  // this return is what keeps images[0] from being read when there is none.
  if (result.images.size() != 1) return sheet;
  EXPECT_EQ(result.images[0].mime_type, "image/jpeg");
  auto bytes = DecodeBase64(result.images[0].data);
  EXPECT_TRUE(bytes.has_value());
  EXPECT_TRUE(WriteFile(path, bytes.value_or("")).has_value());
  Json probe = testing::Probe(path);
  if (probe.contains("streams") && !probe["streams"].empty()) {
    sheet.width = probe["streams"][0].value("width", 0);
    sheet.height = probe["streams"][0].value("height", 0);
  }
  return sheet;
}

// An ffmpeg built without drawtext cannot write labels, so the label check is skipped there. The
// spaces around the name make it match as a whole word in the filter list.
bool CanLabel() {
  std::string out;
  RunCommand({"ffmpeg", "-hide_banner", "-filters"}, &out);
  return out.find(" drawtext ") != std::string::npos;
}

// Grey pixels, one byte each, of what ffmpeg makes of `args` ("" on failure).
std::string Grey(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-v", "error"});
  // Output options have to follow the inputs and filters in args. Passthrough stops ffmpeg from
  // repeating or dropping frames to hold a steady rate, which would break the byte counts that
  // callers rely on.
  args.insert(args.end(), {"-pix_fmt", "gray", "-fps_mode", "passthrough", "-f", "rawvideo", "-"});
  std::string out;
  return RunCommand(args, &out) == 0 ? out : "";
}

// The mean absolute difference of a region, in fractions of a tile, between
// the tile at (left, top) of a grey sheet `stride` wide and a grey frame of
// the tile's size.
double RegionDiff(const std::string& sheet, int stride, int left, int top, const std::string& frame, int tw, int th,
                  double x0, double y0, double x1, double y1) {
  double sum = 0;
  int n = 0;
  // The fractions are cut down to whole pixels: in a 160x120 tile, 0.35 to 1 covers rows 42 to
  // 119.
  for (int y = static_cast<int>(th * y0); y < static_cast<int>(th * y1); ++y)
    for (int x = static_cast<int>(tw * x0); x < static_cast<int>(tw * x1); ++x) {
      size_t a = static_cast<size_t>(top + y) * stride + left + x, b = static_cast<size_t>(y) * tw + x;
      // 255 is the largest difference two grey bytes can have, so pixels outside either buffer
      // make a match check fail.
      if (a >= sheet.size() || b >= frame.size()) return 255;
      // The casts matter where char is signed: a grey of 200 would read as -56, and its distance
      // from 100 would be 156, not 100.
      sum += std::abs(static_cast<unsigned char>(sheet[a]) - static_cast<unsigned char>(frame[b]));
      ++n;
    }
  return n ? sum / n : 255;
}

// Each tile shows the frame of its listed time (compared below its label,
// with the frame that ffmpeg decodes from the start at that time), and
// wears a label in its top-left corner.
void ExpectTilesShowTheirFrames(const std::string& input, const Sheet& sheet, const Json& r) {
  int columns = r["columns"], rows = r["rows"];
  // The tiles are taken to fill the sheet with no border between them, so plain division gives
  // their size.
  int tw = sheet.width / columns, th = sheet.height / rows;
  std::string grey = Grey({"-i", sheet.path});
  ASSERT_EQ(grey.size(), static_cast<size_t>(sheet.width) * sheet.height);
  // The frames at the listed times, in time order, from one run.
  std::vector<double> times;
  for (const Json& frame : r["frames"]) times.push_back(Seconds(frame["time"]));
  // ffmpeg puts out each selected frame once and in time order, while the list may be in any order
  // or repeat a time. Sorting and removing repeats gives the order of the decoded frames; times
  // keeps the order of the tiles.
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  // Each time gets a window of 2 ms either side, which covers rounding to milliseconds yet holds a
  // single frame at 25 fps. The plus signs act as "or", and the backslashes keep the commas from
  // ending the filter.
  std::string select;
  for (double t : sorted)
    select += (select.empty() ? "" : "+") + Format("between(t\\,%.4f\\,%.4f)", t - 0.002, t + 0.002);
  std::string frames = Grey({"-i", input, "-vf", "select=" + select + Format(",scale=%d:%d", tw, th)});
  size_t size = static_cast<size_t>(tw) * th;
  // The raw frames lie end to end, so a wrong total means a window caught no frame or more than
  // one, and the offsets below would be off.
  ASSERT_EQ(frames.size(), size * sorted.size()) << select;
  bool labels = CanLabel();
  for (size_t i = 0; i < times.size(); ++i) {
    // The times were copied, not recomputed, so the search lands on an equal value. For 4.2, 0.48,
    // 1.4, 2.8 tile 0 reads decoded frame 3.
    size_t at = std::lower_bound(sorted.begin(), sorted.end(), times[i]) - sorted.begin();
    std::string frame = frames.substr(at * size, size);
    // Tiles run row by row: with four columns of 160x120, tile 5 starts at (160, 120).
    int left = static_cast<int>(i % columns) * tw, top = static_cast<int>(i / columns) * th;
    EXPECT_LT(RegionDiff(grey, sheet.width, left, top, frame, tw, th, 0, 0.35, 1, 1), 8)
        << "tile " << i << " at " << times[i];
    if (labels) {
      // The reference frame has no label, so here a clear difference is wanted, the reverse of the
      // check above.
      EXPECT_GT(RegionDiff(grey, sheet.width, left, top, frame, tw, th, 0, 0, 0.4, 0.12), 15)
          << "tile " << i << " has no label";
    }
  }
}

TEST(PreviewVideo, TilesShowTheListedFrames) {
  // The exact times all fall on the 0.04 s frame grid (4.48 is frame 112), so the frame on screen
  // starts at the very time asked for. The range row has steps of 0.4 s, the first centred on 1.8.
  struct Case {
    const char* name;
    Json args;
    std::vector<double> times;
    int columns, rows;
  } cases[] = {
      // Steps of 1.28 s; a keyframe stands in within 0.32 s (4.2 for 4.48,
      // 5.6 for 5.76), otherwise the frame on screen at the time.
      {"keyframes near", {{"frames", 5}}, {0.64, 1.92, 3.2, 4.2, 5.6}, 4, 2},
      {"exact", {{"frames", 5}, {"exact", true}}, {0.64, 1.92, 3.2, 4.48, 5.76}, 4, 2},
      // Keyframes after the times stand in too; 0.5 has none near and
      // shows the frame on screen then (0.48 to 0.52).
      {"at, in the order given",
       {{"at", {"00:00:04.000", "0.5", "1.3", "0:02.7"}}, {"columns", 2}},
       {4.2, 0.48, 1.4, 2.8},
       2,
       2},
      {"range", {{"start", "1.6"}, {"end", "3.2"}, {"frames", 4}, {"exact", true}}, {1.8, 2.2, 2.6, 3.0}, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolFixture f;
    Json args = c.args;
    args["input"] = Media().scenes;
    args["width"] = 640;
    ToolResult result = f.Call(kPreviewVideo, args);
    ASSERT_FALSE(result.is_error) << result.text;
    Json r = Json::parse(result.text);
    ASSERT_EQ(r["frames"].size(), c.times.size()) << r.dump();
    for (size_t i = 0; i < c.times.size(); ++i) {
      EXPECT_EQ(r["frames"][i]["index"], i + 1);
      EXPECT_NEAR(Seconds(r["frames"][i]["time"]), c.times[i], 0.001) << r.dump();
    }
    EXPECT_EQ(r["columns"], c.columns);
    EXPECT_EQ(r["rows"], c.rows);
    EXPECT_FALSE(r.contains("output"));
    Sheet sheet = SaveSheet(result, f.dir.File("sheet.jpg"));
    EXPECT_EQ(sheet.width, r["width"]);
    EXPECT_EQ(sheet.height, r["height"]);
    EXPECT_LE(sheet.width, 640);
    EXPECT_EQ(testing::DecodeErrors(sheet.path), "");
    ExpectTilesShowTheirFrames(Media().scenes, sheet, r);
  }
}

// Of two keyframes within a quarter step, a tile shows the nearer one (the
// earlier of two as near): keyframes every 1.2 s over 10 s.
TEST(PreviewVideo, TheNearestKeyframeStandsIn) {
  ToolFixture f;
  std::string clip = f.dir.File("every 1.2 s.mp4");
  std::string err;
  // Keyframes 30 frames apart at 25 fps make the 1.2 s grid. Every case reads this clip, so a
  // failed encode ends the test here.
  ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=10", "-f",
                        "lavfi", "-i", "sine=f=440:d=10", "-c:v", "libx264", "-preset", "ultrafast", "-x264-params",
                        "bframes=2:keyint=30:min-keyint=30:scenecut=0", "-c:a", "aac", clip},
                       nullptr, &err),
            0)
      << err;
  struct Case {
    const char* name;
    Json args;
    std::vector<double> times;
  } cases[] = {
      // 0.5: 0 (0.5 before) over 1.2; 4.5: 4.8 (0.3 after) over 3.6.
      {"at", {{"at", {"0.5", "4.5"}}}, {0, 4.8}},
      // Tiles at 2.5 and 7.5, keyframes within 1.25 s: 2.4 over 3.6, 7.2 over 8.4.
      {"frames", {{"frames", 2}}, {2.4, 7.2}},
      // 0.6 lies halfway between 0 and 1.2.
      {"a tie", {{"at", {"0.6", "4.5"}}}, {0, 4.8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json args = c.args;
    args["input"] = clip;
    ToolResult result = f.Call(kPreviewVideo, args);
    ASSERT_FALSE(result.is_error) << result.text;
    Json r = Json::parse(result.text);
    ASSERT_EQ(r["frames"].size(), c.times.size()) << r.dump();
    for (size_t i = 0; i < c.times.size(); ++i)
      EXPECT_NEAR(Seconds(r["frames"][i]["time"]), c.times[i], 0.001) << r.dump();
    // Besides the listed time, the pixels must match as well, so a tile that shows one keyframe
    // and reports another is caught.
    ExpectTilesShowTheirFrames(clip, SaveSheet(result, f.dir.File("sheet.jpg")), r);
  }
}

TEST(PreviewVideo, SavesTheSheetWhenAsked) {
  ToolFixture f;
  std::string out = f.dir.File("look.jpg");
  ToolResult result = f.Call(kPreviewVideo, {{"input", Media().scenes}, {"frames", 2}, {"output", out}});
  ASSERT_FALSE(result.is_error) << result.text;
  Json r = Json::parse(result.text);
  EXPECT_EQ(r["output"], out);
  ASSERT_EQ(result.images.size(), 1u);
  // The two fallbacks differ on purpose: if the file cannot be read and the image cannot be
  // decoded, "" and "-" still compare unequal.
  EXPECT_EQ(ReadFile(out).value_or(""), DecodeBase64(result.images[0].data).value_or("-"));
  EXPECT_EQ(r["columns"], 2);  // fewer columns for fewer frames
}

TEST(PreviewVideo, RotatedClipStandsUpright) {
  ToolFixture f;
  std::string input = CorpusFile("rotated_marker.mp4");
  ToolResult result = f.Call(kPreviewVideo, {{"input", input}, {"frames", 1}, {"width", 320}});
  ASSERT_FALSE(result.is_error) << result.text;
  Json r = Json::parse(result.text);
  EXPECT_EQ(r["width"], 320);
  // 320 * 320 / 240 is 426.7, rounded down to an even 426. A tile that ignored the rotation would
  // be wider than high.
  EXPECT_EQ(r["height"], 426);  // shown 240x320
  Sheet sheet = SaveSheet(result, f.dir.File("sheet.jpg"));
  EXPECT_EQ(sheet.height, 426);
  // ffmpeg applies the rotation when it decodes, so the reference frame stands upright too.
  ExpectTilesShowTheirFrames(input, sheet, r);
}

TEST(PreviewVideo, ALargeNoisySheetStaysUnderOneMebibyte) {
  ToolFixture f;
  ToolResult result = f.Call(kPreviewVideo, {{"input", Media().noise}, {"frames", 48}, {"width", 2048}});
  ASSERT_FALSE(result.is_error) << result.text;
  ASSERT_EQ(result.images.size(), 1u);
  // The limit is on the whole reply, with the picture in base64, which adds a third: the JPEG
  // itself has to stay below 768 KiB.
  EXPECT_LT(result.text.size() + result.images[0].data.size(), 1u << 20);
  Json r = Json::parse(result.text);
  EXPECT_EQ(r["frames"].size(), 48u);
  EXPECT_EQ(r["rows"], 12);
  // 48 different frames: the step (1/24 s) is longer than a frame.
  for (size_t i = 1; i < r["frames"].size(); ++i)
    EXPECT_GT(Seconds(r["frames"][i]["time"]), Seconds(r["frames"][i - 1]["time"]));
  Sheet sheet = SaveSheet(result, f.dir.File("sheet.jpg"));
  // The comparison is with the reported size, not with the 2048 asked for.
  EXPECT_EQ(sheet.width, r["width"]);
  EXPECT_EQ(sheet.height, r["height"]);
  EXPECT_EQ(testing::DecodeErrors(sheet.path), "");
}

TEST(PreviewVideo, AudioOnlyInputHasNoPicture) {
  ToolFixture f;
  std::string input = CorpusFile("mono44.mp3");
  // Both tools must refuse with the same code and message.
  for (const ToolDef* tool : {&kPreviewVideo, &kDetectScenes}) {
    Json e = f.CallError(*tool, {{"input", input}});
    EXPECT_EQ(e["code"], "INVALID_INPUT");
    EXPECT_EQ(e["message"], input + " has no video stream");
  }
}

// ---------------------------------------------------------------------------
// Bad input: refused with the argument named, before anything is made.

TEST(LookingTools, RefuseBadArguments) {
  // words is only a part of the expected message. The clip lasts 6.4 s, so 0:07 and 0:09 are past
  // its end, and 49 is one over the limit for both frames and times. Positions such as at[1] count
  // from 0.
  struct Case {
    const ToolDef* tool;
    Json args;
    const char* code;
    const char* words;
  } cases[] = {
      {&kPreviewVideo, {{"frames", 0}}, "INVALID_INPUT", "frames must be between 1 and 48"},
      {&kPreviewVideo, {{"frames", 49}}, "INVALID_INPUT", "frames must be between 1 and 48"},
      {&kPreviewVideo, {{"width", 319}}, "INVALID_INPUT", "width must be between 320 and 2048"},
      {&kPreviewVideo, {{"width", 4096}}, "INVALID_INPUT", "width must be between 320 and 2048"},
      {&kPreviewVideo, {{"columns", 0}}, "INVALID_INPUT", "columns must be between 1 and 48"},
      {&kPreviewVideo, {{"at", {"1", 2}}}, "INVALID_INPUT", "at[1] must be a timestamp string"},
      {&kPreviewVideo, {{"at", Json(std::vector<std::string>(49, "1"))}}, "INVALID_INPUT", "at holds 49 times"},
      {&kPreviewVideo, {{"at", {"0:01", "0:09"}}}, "INVALID_TIMESTAMP", "at[1] 00:00:09.000 is past the end"},
      {&kPreviewVideo, {{"at", {"soon"}}}, "INVALID_TIMESTAMP", "at[0]: invalid timestamp format"},
      {&kPreviewVideo, {{"output", "sheet.png"}}, "INVALID_INPUT", "output must name a .jpg file"},
      {&kPreviewVideo, {{"start", "0:07"}}, "INVALID_TIMESTAMP", "start 00:00:07.000 is past the end"},
      {&kPreviewVideo, {{"start", "0:03"}, {"end", "0:02"}}, "INVALID_TIMESTAMP", "end 00:00:02.000 is not after"},
      {&kDetectScenes, {{"end", "0:09"}}, "INVALID_TIMESTAMP", "end 00:00:09.000 is past the end"},
      {&kDetectScenes, {{"start", "x:1"}}, "INVALID_TIMESTAMP", "start: invalid timestamp format"},
      {&kDetectScenes, {{"threshold", -0.1}}, "INVALID_INPUT", "threshold must be between 0 and 1"},
      {&kDetectScenes, {{"threshold", 1.5}}, "INVALID_INPUT", "threshold must be between 0 and 1"},
      {&kDetectScenes, {{"min_shot", -1}}, "INVALID_INPUT", "min_shot must be 0 seconds or more"},
      {&kDetectScenes, {{"input", ""}}, "INVALID_INPUT", "input is required"},
  };
  for (const Case& c : cases) {
    // A new fixture for each row means that a file found in the output directory can only come
    // from that row's call.
    ToolFixture f;
    Json args = c.args;
    // The row that tests an empty input keeps its own; the others get a valid clip, so the
    // argument under test is the one refused.
    if (!args.contains("input")) args["input"] = Media().scenes;
    Json e = f.CallError(*c.tool, args);
    EXPECT_EQ(e["code"], c.code) << args.dump();
    EXPECT_NE(e.value("message", "").find(c.words), std::string::npos) << e.dump();
    EXPECT_TRUE(testing::ListTree(f.config.OutputDir).empty()) << args.dump();
  }
}

}  // namespace
}  // namespace rw
