/*
 * Checks the fade, watermark and blur tools in two ways. Tests that set up a recorder compare the
 * exact ffmpeg argument list a call builds, together with the JSON it returns; the others let
 * ffmpeg run and inspect the file it made through stream types, duration, packet hashes and frame
 * hashes. Rows in the argument tests leave out the input path, which the loop adds before the
 * call, and the recorded list is taken right after the call so that it is compared alone. Calls
 * that must fail are matched on their error text, or on fragments of it where ffmpeg supplies the
 * wording.
 */
#include "tools/effects.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/ffmpeg_recorder.h"
#include "support/media_checks.h"
#include "support/test_support.h"
#include "tools/common.h"
#include "tools/tools.h"

namespace rw {
namespace {

using testing::FfmpegRecorder;
using testing::FrameHashes;
using testing::MakeClip;
using testing::PacketMd5;
using testing::ProbeDuration;
using testing::StreamTypes;
using testing::ToolFixture;
using Strings = std::vector<std::string>;

// The tail every re-encoded picture's filters end with.
const std::string kPlayable = std::string(",") + kPlayablePicture;
// The maps of an MP4 made from an MP4: the picture, every sound track, the
// subtitle tracks copied.
Strings Maps(const std::string& picture) { return {"-map", picture, "-map", "0:a?", "-map", "0:s?", "-c:s", "copy"}; }

// Concatenates the parts in order, so an expected command line can be put together from its fixed
// start, the part a row varies, the maps and the output path. Order matters, since the result is
// compared element by element.
Strings Join(std::initializer_list<Strings> parts) {
  Strings all;
  for (const Strings& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The compact error text (with <, > and & written as \u003c, \u003e, \u0026).
std::string Err(const char* code, const std::string& message, const char* tool) {
  // The expected text comes from the same ErrorResult helper the tools include, so rows built with
  // it pin down the code, message and tool name, but not how the JSON is laid out or escaped.
  return ErrorResult(code, message, tool).text;
}

// Checks an error that came from ffmpeg itself. The exit status number and the rest of stderr are
// left open because they belong to ffmpeg; the fixed prefix, the stderr label and one telling
// fragment are required.
void ExpectFfmpegRefusal(const Json& error, const std::string& diagnostic) {
  EXPECT_EQ(error["code"], "FFMPEG_ENCODE_ERROR");
  // The empty default turns a missing message into failed expectations below instead of an
  // exception.
  std::string message = error.value("message", "");
  // Searching backwards from position 0 can match nowhere but at the start, so this is a
  // starts-with test.
  EXPECT_EQ(message.rfind("ffmpeg error: exit status ", 0), 0u) << message;
  EXPECT_NE(message.find("\nstderr: "), std::string::npos) << message;
  EXPECT_NE(message.find(diagnostic), std::string::npos) << message;
}

// Compares the complete rendered JSON as text, so a changed word, default or key in a declaration
// fails here. Object keys come out sorted by name, while the "required" array keeps its declared
// order. The raw string pieces are joined without a separator, so a space at a break has to be
// inside one of them.
TEST(EffectsToolsTest, Declarations) {
  EXPECT_EQ(RenderToolObject(kAddFade.decl),
            R"js({"annotations":{"destructiveHint":true,"openWorldHint":true},)js"
            R"js("description":"Add fade in and/or fade out effect to video and audio.","inputSchema":{"properties":{)js"
            R"js("fade_audio":{"description":"Also apply fade to audio (default: true)","type":"boolean"},)js"
            R"js("fade_in":{"description":"Fade in duration in seconds (0 to disable, default: 0)","type":"number"},)js"
            R"js("fade_out":{"description":"Fade out duration in seconds (0 to disable, default: 0)",)js"
            R"js("type":"number"},"input":{"description":"Path to input video file","type":"string"},)js"
            R"js("output":{"description":"Output filename (optional)","type":"string"}},)js"
            R"js("required":["input"],"type":"object"},"name":"add_fade"})js");
  EXPECT_EQ(RenderToolObject(kAddWatermark.decl),
            R"js({"annotations":{"destructiveHint":true,"openWorldHint":true},)js"
            R"js("description":"Add a text or image watermark overlay to a video.","inputSchema":{"properties":{)js"
            R"js("image":{"description":"Path to watermark image (use this OR text, not both)","type":"string"},)js"
            R"js("input":{"description":"Path to input video file","type":"string"},)js"
            R"js("opacity":{"description":"Opacity from 0.0 to 1.0 (default: 0.7)","type":"number"},)js"
            R"js("output":{"description":"Output filename (optional)","type":"string"},)js"
            R"js("position":{"description":"Position: top-left, top-right, bottom-left, bottom-right, center )js"
            R"js((default: bottom-right)","type":"string"},)js"
            R"js("size":{"description":"Font size for text watermark (default: 24)","type":"number"},)js"
            R"js("text":{"description":"Text for watermark (use this OR image, not both)","type":"string"}},)js"
            R"js("required":["input"],"type":"object"},"name":"add_watermark"})js");
  EXPECT_EQ(RenderToolObject(kBlurRegion.decl),
            R"js({"annotations":{"destructiveHint":true,"openWorldHint":true},)js"
            R"js("description":"Apply a blur effect to a specific region of the video, optionally for a specific )js"
            R"js(time range.","inputSchema":{"properties":{)js"
            R"js("end":{"description":"End timestamp for blur (optional)","type":"string"},)js"
            R"js("h":{"description":"Height of blur region (pixels)","type":"number"},)js"
            R"js("input":{"description":"Path to input video file","type":"string"},)js"
            R"js("output":{"description":"Output filename (optional)","type":"string"},)js"
            R"js("start":{"description":"Start timestamp for blur (optional, applies to entire video if omitted)",)js"
            R"js("type":"string"},"w":{"description":"Width of blur region (pixels)","type":"number"},)js"
            R"js("x":{"description":"X position of blur region (pixels)","type":"number"},)js"
            R"js("y":{"description":"Y position of blur region (pixels)","type":"number"}},)js"
            R"js("required":["input","x","y","w","h"],"type":"object"},"name":"blur_region"})js");
}

// The two functions must agree on placement although the filters name things differently. In
// drawtext, w and h are the frame and tw and th the text; in overlay, W and H are the frame and w
// and h the image on top. With a frame 320 wide and a text 100 wide, w-tw-20 gives x = 200, which
// leaves a 20 pixel margin on the right.
TEST(WatermarkPositionTest, Table) {
  struct Row {
    std::string name;
    std::string x, y, overlay;
  };
  const Row rows[] = {
      {"top-left", "20", "20", "20:20"},
      {"top-right", "w-tw-20", "20", "W-w-20:20"},
      {"bottom-left", "20", "h-th-20", "20:H-h-20"},
      {"center", "(w-tw)/2", "(h-th)/2", "(W-w)/2:(H-h)/2"},
      {"bottom-right", "w-tw-20", "h-th-20", "W-w-20:H-h-20"},
      // Every other name, case and spaces counting, is bottom-right.
      {"Top-Left", "w-tw-20", "h-th-20", "W-w-20:H-h-20"},
      {"middle", "w-tw-20", "h-th-20", "W-w-20:H-h-20"},
      {"center ", "w-tw-20", "h-th-20", "W-w-20:H-h-20"},
      {"", "w-tw-20", "h-th-20", "W-w-20:H-h-20"},
  };
  for (const Row& row : rows) {
    TextXY xy = positionToXY(row.name);
    EXPECT_EQ(xy.x, row.x) << row.name;
    EXPECT_EQ(xy.y, row.y) << row.name;
    EXPECT_EQ(positionToOverlay(row.name), row.overlay) << row.name;
  }
}

// Each row must be refused before ffmpeg is started. The rows also fix the order of the checks: a
// missing file is reported ahead of a missing text or image, so a call with both problems gets
// FILE_NOT_FOUND.
TEST(EffectsToolsTest, BadInputNeverStartsFfmpeg) {
  ToolFixture f;
  std::string in = f.dir.File("clip.mp4");
  MakeClip(in, {.seconds = 0.5});
  std::string missing = f.dir.File("gone.mp4");
  // Created after the clip, as in the other recording tests, so that the list holds what the tools
  // run and not the test's own preparation.
  FfmpegRecorder rec(f);

  struct Case {
    const ToolDef* tool;
    Json args;
    std::string error;
  };
  const std::string no_fade = "At least one of fade_in or fade_out must be > 0";
  // A value of the wrong type counts as absent: input 1 is "required", fade_in "2" and fade_out
  // true are no fade, image 3 is no image. For the blur, both timestamps are given in these rows,
  // so both are parsed and one bad value is enough to refuse the call. Four parts, as in
  // "1:2:3:4", or a space inside, as in "1: 30", make a timestamp invalid.
  const Case cases[] = {
      {&kAddFade, nullptr, Err("INVALID_INPUT", "input is required", "add_fade")},
      {&kAddFade, {{"input", 1}, {"fade_in", 1}}, Err("INVALID_INPUT", "input is required", "add_fade")},
      {&kAddFade, {{"input", missing}, {"fade_in", 1}}, Err("FILE_NOT_FOUND", "File not found: " + missing, "add_fade")},
      {&kAddFade, {{"input", in}}, Err("INVALID_INPUT", no_fade, "add_fade")},
      {&kAddFade, {{"input", in}, {"fade_in", 0}, {"fade_out", -2}}, Err("INVALID_INPUT", no_fade, "add_fade")},
      {&kAddFade, {{"input", in}, {"fade_in", "2"}}, Err("INVALID_INPUT", no_fade, "add_fade")},
      {&kAddFade, {{"input", in}, {"fade_out", true}}, Err("INVALID_INPUT", no_fade, "add_fade")},
      {&kAddWatermark, {{"text", "x"}}, Err("INVALID_INPUT", "input is required", "add_watermark")},
      {&kAddWatermark, {{"input", missing}}, Err("FILE_NOT_FOUND", "File not found: " + missing, "add_watermark")},
      {&kAddWatermark, {{"input", in}}, Err("INVALID_INPUT", "Either text or image is required", "add_watermark")},
      {&kAddWatermark, {{"input", in}, {"text", ""}, {"image", 3}},
       Err("INVALID_INPUT", "Either text or image is required", "add_watermark")},
      {&kAddWatermark, {{"input", in}, {"image", missing}},
       Err("FILE_NOT_FOUND", "Watermark image not found: " + missing, "add_watermark")},
      {&kBlurRegion, {{"x", 1}}, Err("INVALID_INPUT", "input is required", "blur_region")},
      {&kBlurRegion, {{"input", missing}}, Err("FILE_NOT_FOUND", "File not found: " + missing, "blur_region")},
      {&kBlurRegion, {{"input", in}, {"start", "1:30"}, {"end", "soon"}},
       Err("INVALID_TIMESTAMP", "Invalid start or end timestamp", "blur_region")},
      {&kBlurRegion, {{"input", in}, {"start", "1:2:3:4"}, {"end", "5"}},
       Err("INVALID_TIMESTAMP", "Invalid start or end timestamp", "blur_region")},
      {&kBlurRegion, {{"input", in}, {"start", "1: 30"}, {"end", "2:00"}},
       Err("INVALID_TIMESTAMP", "Invalid start or end timestamp", "blur_region")},
  };
  for (const Case& c : cases) {
    ToolResult r = f.Call(*c.tool, c.args);
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.text, c.error) << c.args.dump();
    // Shows that the refusal came before any ffmpeg run; the dumped arguments tell which row
    // failed.
    EXPECT_TRUE(rec.TakeArgs().empty()) << c.args.dump();
  }
  // Spelled out by hand because the rows above take their expected text from ErrorResult: a change
  // in key order or in the escaping of > would alter both sides there and pass unnoticed.
  EXPECT_EQ(f.Call(kAddFade, {{"input", in}}).text,
            R"js({"error":true,"code":"INVALID_INPUT","message":"At least one of fade_in or fade_out must be \u003e 0",)js"
            R"js("tool":"add_fade"})js");
  // Refused calls must leave neither an output nor a temporary file behind, just the clip and the
  // two directories.
  EXPECT_EQ(testing::ListTree(f.dir.path()), (std::set<std::string>{"clip.mp4", "out", "tmp"}));
}

// The fade-out start is the probed duration minus the fade-out length, here 10.5 - 2 = 8.50. The
// clip has no sound, yet the afade filter is still expected: the list follows the arguments, and
// the optional map 0:a? lets ffmpeg pass over a track that isn't there.
TEST(AddFadeTest, ArgumentLists) {
  ToolFixture f;
  std::string in = f.dir.File("talk.mp4");
  MakeClip(in, {.seconds = 10.5, .audio = false, .fps = 2});  // 21 frames: exactly 10.5 s
  // The expected start times below are all worked out from 10.5, so the test stops here if the
  // clip has another length.
  ASSERT_DOUBLE_EQ(ProbeDuration(in), 10.5);
  FfmpegRecorder rec(f);
  std::string out = f.config.OutputDir + "/talk_faded.mp4";

  // The result repeats the durations as numbers without padding (1), while the filters get two
  // decimals (1.00).
  EXPECT_EQ(f.Call(kAddFade, {{"input", in}, {"fade_in", 1}, {"fade_out", 2}}).text,
            "{\n  \"fade_in\": 1,\n  \"fade_out\": 2,\n  \"output\": \"" + out + "\",\n  \"status\": \"ok\"\n}");
  // ffmpeg applies options to the next file named, so the filters, maps and codec choices must
  // stand after the input and before the output path, which comes last. The capital V in the map
  // leaves out attached pictures such as cover art.
  EXPECT_EQ(rec.TakeArgs(),
            Join({{"-y", "-i", in, "-vf", "fade=t=in:st=0:d=1.00,fade=t=out:st=8.50:d=2.00" + kPlayable},
                  Maps("0:V:0?"),
                  {"-af", "afade=t=in:st=0:d=1.00,afade=t=out:st=8.50:d=2.00", out}}));

  struct Case {
    Json args;
    Strings filter;  // the arguments after "-y", "-i", input
    Strings sound;   // after the maps
    // The values expected in the JSON result, which can differ from the filters: -1 is reported as
    // -1 though no fade-in is built.
    double fade_in, fade_out;
  };
  // Starts are floored at 0: 10.5 - 6 gives 4.50, but 10.5 - 20 gives 0.00. Rounding happens once
  // per printed value, from the unrounded numbers: 1.255 is held as a double just below that value
  // and prints as 1.25, while 10.5 - 1.255 prints as 9.25.
  const Case cases[] = {
      // A negative duration counts as no fade, and is reported as read.
      {{{"fade_in", -1}, {"fade_out", 2}},
       {"-vf", "fade=t=out:st=8.50:d=2.00" + kPlayable}, {"-af", "afade=t=out:st=8.50:d=2.00"},
       -1,
       2},
      // A fade-out longer than the video starts at 0 and keeps its length.
      {{{"fade_out", 20}},
       {"-vf", "fade=t=out:st=0.00:d=20.00" + kPlayable},
       {"-af", "afade=t=out:st=0.00:d=20.00"},
       0,
       20},
      // Overlapping fades: the fade-in first.
      {{{"fade_in", 6}, {"fade_out", 6}},
       {"-vf", "fade=t=in:st=0:d=6.00,fade=t=out:st=4.50:d=6.00" + kPlayable},
       {"-af", "afade=t=in:st=0:d=6.00,afade=t=out:st=4.50:d=6.00"},
       6,
       6},
      // Two decimals in the filters, the values as read in the result.
      {{{"fade_in", 0.333}, {"fade_out", 1.255}, {"fade_audio", false}},
       {"-vf", "fade=t=in:st=0:d=0.33,fade=t=out:st=9.25:d=1.25" + kPlayable}, {"-c:a", "copy"},
       0.333,
       1.255},
      // Wrong types fall back: "false" reads as true, "2" as 0.
      {{{"fade_in", 1}, {"fade_audio", "false"}},
       {"-vf", "fade=t=in:st=0:d=1.00" + kPlayable},
       {"-af", "afade=t=in:st=0:d=1.00"},
       1,
       0},
      {{{"fade_in", "2"}, {"fade_out", 1}, {"fade_audio", 0}},
       {"-vf", "fade=t=out:st=9.50:d=1.00" + kPlayable}, {"-af", "afade=t=out:st=9.50:d=1.00"},
       0,
       1},
  };
  for (const Case& c : cases) {
    Json args = c.args;
    args["input"] = in;
    Json result = f.CallOk(kAddFade, args);
    // Read as double so that a whole number and a fraction in the JSON compare the same way.
    EXPECT_EQ(result["fade_in"].get<double>(), c.fade_in) << args.dump();
    EXPECT_EQ(result["fade_out"].get<double>(), c.fade_out) << args.dump();
    Strings expected = Join({{"-y", "-i", in}, c.filter, Maps("0:V:0?"), c.sound, {out}});
    EXPECT_EQ(rec.TakeArgs(), expected) << args.dump();
  }
}

// The text file exists, so it gets past the file check and fails when its duration is read. That
// step comes before ffmpeg is started, hence the empty argument list, although the error carries
// the encode code.
TEST(AddFadeTest, DurationProbeFailure) {
  ToolFixture f;
  std::string not_media = f.dir.File("notes.mp4");
  std::ofstream(not_media) << "not a video\n";
  FfmpegRecorder rec(f);
  // Also when only a fade-in is asked for.
  EXPECT_EQ(f.Call(kAddFade, {{"input", not_media}, {"fade_in", 1}}).text,
            Err("FFMPEG_ENCODE_ERROR", "Cannot get duration: exit status 1", "add_fade"));
  EXPECT_TRUE(rec.TakeArgs().empty());
}

TEST(AddFadeTest, FadesPictureAndSoundOrCopiesSound) {
  ToolFixture f;
  std::string in = f.dir.File("talk.mp4");
  MakeClip(in);
  // Baseline for the checks below: the source starts bright, so a dark first frame in the output
  // can come only from the fade-in.
  EXPECT_GT(testing::FirstFrameLuma(in), 60);

  Json result = f.CallOk(kAddFade, {{"input", in}, {"fade_in", 0.5}, {"fade_out", 0.5}, {"fade_audio", false}});
  std::string out = f.config.OutputDir + "/talk_faded.mp4";
  EXPECT_EQ(result["output"], out);
  EXPECT_EQ(StreamTypes(out), (Strings{"video", "audio"}));
  EXPECT_NEAR(ProbeDuration(out), 2.0, 0.1);
  EXPECT_LT(testing::FirstFrameLuma(out), 25);  // starts from black
  // With fade_audio false the sound is stream-copied, so its packets must be identical, not merely
  // similar.
  EXPECT_EQ(PacketMd5(out, "a"), PacketMd5(in, "a"));
  EXPECT_EQ(testing::ListTree(f.dir.path()), (std::set<std::string>{"out", "out/talk_faded.mp4", "talk.mp4", "tmp"}));

  // Without a fade-in the first frame must stay bright, and with fade_audio left at its default
  // the sound passes through a filter, so its packets have to change. A bare output name lands in
  // the output directory.
  f.CallOk(kAddFade, {{"input", in}, {"fade_out", 1}, {"output", "both.mp4"}});
  out = f.config.OutputDir + "/both.mp4";
  EXPECT_EQ(StreamTypes(out), (Strings{"video", "audio"}));
  EXPECT_NEAR(ProbeDuration(out), 2.0, 0.1);
  EXPECT_GT(testing::FirstFrameLuma(out), 60);
  EXPECT_NE(PacketMd5(out, "a"), PacketMd5(in, "a"));
}

TEST(AddWatermarkTest, ArgumentLists) {
  ToolFixture f;
  std::string in = f.dir.File("clip.mp4");
  std::string logo = f.dir.File("logo.png");
  MakeClip(in, {.seconds = 0.5});
  // Not a real image: the file just has to exist for the tool's check, since nothing decodes it
  // while the recorder is in use.
  std::ofstream(logo) << "stands for a picture";
  FfmpegRecorder rec(f);
  std::string out = f.config.OutputDir + "/clip_watermarked.mp4";

  EXPECT_EQ(f.Call(kAddWatermark, {{"input", in}, {"text", "It's 12:30"}, {"position", "top-right"},
                                   {"opacity", 0.75}, {"size", 30.9}})
                .text,
            "{\n  \"output\": \"" + out + "\",\n  \"position\": \"top-right\",\n  \"status\": \"ok\"\n}");
  EXPECT_EQ(rec.TakeArgs(),
            Join({{"-y", "-i", in, "-vf",
                   "drawtext=text='It\\'\\''s\\ 12\\:30':fontsize=30:fontcolor=white@0.8:x=w-tw-20:y=20:"
                   "expansion=none" + kPlayable},
                  Maps("0:v:0"),
                  {"-c:a", "copy", out}}));

  struct Case {
    Json args;
    Strings tail;  // the arguments after "-y", "-i", input, before the maps
    std::string position;
  };
  // Size and opacity are handed to the filter without a range check, as -3 and 2.5 show. An empty
  // text counts as none, so the image is used. An empty position is reported as bottom-right,
  // whereas an unknown name is reported unchanged even though it is placed in the same corner.
  const Case cases[] = {
      // Wrong types fall back to 24 and 0.7; no position is bottom-right.
      {{{"text", "50%"}, {"size", "30"}, {"opacity", "0.3"}},
       {"-vf", "drawtext=text='50%':fontsize=24:fontcolor=white@0.7:x=w-tw-20:y=h-th-20:expansion=none" + kPlayable},
       "bottom-right"},
      // An unknown name is placed bottom-right and reported as passed.
      {{{"text", "a"}, {"position", "Top-Left"}, {"opacity", 2.5}, {"size", -3}},
       {"-vf", "drawtext=text='a':fontsize=-3:fontcolor=white@2.5:x=w-tw-20:y=h-th-20:expansion=none" + kPlayable},
       "Top-Left"},
      // Text wins over an image, which is then not even looked for.
      {{{"text", "b"}, {"image", f.dir.File("missing.png")}, {"position", "center"}},
       {"-vf", "drawtext=text='b':fontsize=24:fontcolor=white@0.7:x=(w-tw)/2:y=(h-th)/2:expansion=none" + kPlayable},
       "center"},
      {{{"image", logo}, {"position", "bottom-left"}, {"opacity", 0.45}},
       {"-i", logo, "-filter_complex",
        "[1:v]format=rgba,colorchannelmixer=aa=0.5[wm];[0:v][wm]overlay=20:H-h-20" + kPlayable + "[vout]"},
       "bottom-left"},
      {{{"text", ""}, {"image", logo}, {"position", ""}},
       {"-i", logo, "-filter_complex",
        "[1:v]format=rgba,colorchannelmixer=aa=0.7[wm];[0:v][wm]overlay=W-w-20:H-h-20" + kPlayable + "[vout]"},
       "bottom-right"},
  };
  for (const Case& c : cases) {
    Json args = c.args;
    args["input"] = in;
    Json result = f.CallOk(kAddWatermark, args);
    EXPECT_EQ(result["position"], c.position) << args.dump();
    // The text is drawn on the input's picture, the image overlaid in a graph.
    std::string picture = c.tail.front() == "-vf" ? "0:v:0" : "[vout]";
    // The audio is copied in both modes; what changes between them is the filter option, the extra
    // image input and the picture map.
    Strings expected = Join({{"-y", "-i", in}, c.tail, Maps(picture), {"-c:a", "copy", out}});
    EXPECT_EQ(rec.TakeArgs(), expected) << args.dump();
  }
}

// The text reaches drawtext exactly as given: the tool's output frames equal
// those of drawtext reading the same text from a file, whatever the text holds.
TEST(AddWatermarkTest, TextIsDrawnExactlyAsGiven) {
  ToolFixture f;
  std::string in = f.dir.File("plain.mp4");
  MakeClip(in, {.seconds = 0.2, .audio = false, .width = 320, .height = 120});
  Strings plain = FrameHashes({"-i", in});
  // 0.2 s at 25 frames a second. Checking the count first keeps the comparisons below from passing
  // on empty or short lists.
  ASSERT_EQ(plain.size(), 5u);
  std::string text_file = f.dir.File("text.txt");
  std::string out = f.dir.File("drawn.y4m");  // raw frames: nothing re-encoded

  // Each text holds something a parser could take for syntax: quotes and backslashes, also at the
  // very end where they could swallow the closing quote, %{...} expansions, outer spaces that
  // parsing may trim, further options and filters, link labels, multi-byte characters and line
  // breaks. All of it must appear as drawn characters.
  const std::string texts[] = {
      "It's 12:30, 50% off; [sale] a=b \"quoted\" back\\slash",
      "'",
      "\\",
      "''\\''\\",
      "%{pts} %{localtime} %% \\n",
      "  spaces at both ends  ",
      "x':fontsize=99,drawbox=c=red:t=fill",
      "[out];[in]null[x]",
      "Zoë – ünïcödé ✓",
      "two\nlines\ttab",
  };
  for (const std::string& text : texts) {
    f.CallOk(kAddWatermark, {{"input", in}, {"text", text}, {"position", "top-left"}, {"size", 16}, {"opacity", 1},
                             {"output", out}});
    // Binary mode keeps the newline byte as it is, and truncation removes the previous round's
    // text. The temporary stream is closed at the end of this statement, so the file is complete
    // before ffmpeg reads it.
    std::ofstream(text_file, std::ios::binary | std::ios::trunc) << text;
    Strings via_tool = FrameHashes({"-i", out});
    // The options must mirror what the tool builds for top-left, size 16 and opacity 1. If the
    // tool's drawtext options change, this reference has to change with them, or the frames will
    // differ for reasons unrelated to the text.
    Strings via_file = FrameHashes(
        {"-i", in, "-vf",
         "drawtext=textfile=" + text_file + ":expansion=none:fontsize=16:fontcolor=white@1.0:x=20:y=20"});
    EXPECT_EQ(via_tool.size(), plain.size()) << text;
    EXPECT_EQ(via_tool, via_file) << text;
    // Guards against a false match: if neither side drew anything, the two lists would still be
    // equal.
    EXPECT_NE(via_tool, plain) << text;
  }
}

// Runs ffmpeg for both kinds of watermark, so the optional sound map is tried on an input with no
// audio and on one with audio. At the end, an opacity of 5 gets through the tool and is refused by
// the filter, which must come back as an encode error carrying ffmpeg's own wording.
TEST(AddWatermarkTest, ImageOnSilentVideoAndTextKeepsSound) {
  ToolFixture f;
  std::string silent = f.dir.File("silent.mp4");
  std::string logo = f.dir.File("logo.png");
  MakeClip(silent, {.audio = false});
  // This time the image is decoded, so a real PNG is made: a single red 32x24 frame.
  ASSERT_EQ(testing::RunCommand({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=red:size=32x24", "-frames:v",
                                 "1", logo}),
            0);
  Json result = f.CallOk(kAddWatermark, {{"input", silent}, {"image", logo}, {"position", "center"}});
  std::string out = f.config.OutputDir + "/silent_watermarked.mp4";
  EXPECT_EQ(result["output"], out);
  EXPECT_EQ(result["position"], "center");
  EXPECT_EQ(StreamTypes(out), Strings{"video"});
  EXPECT_NEAR(ProbeDuration(out), 2.0, 0.1);
  EXPECT_NE(FrameHashes({"-i", out}), FrameHashes({"-i", silent}));
  EXPECT_EQ(testing::ListTree(f.dir.path()),
            (std::set<std::string>{"logo.png", "out", "out/silent_watermarked.mp4", "silent.mp4", "tmp"}));

  std::string talk = f.dir.File("talk.mp4");
  MakeClip(talk);
  f.CallOk(kAddWatermark, {{"input", talk}, {"text", "© Reelwright"}});
  out = f.config.OutputDir + "/talk_watermarked.mp4";
  EXPECT_EQ(StreamTypes(out), (Strings{"video", "audio"}));
  EXPECT_EQ(PacketMd5(out, "a"), PacketMd5(talk, "a"));

  // The image goes through a filter graph with a second input, a different path from the text, so
  // the copied sound is checked here as well.
  f.CallOk(kAddWatermark, {{"input", talk}, {"image", logo}, {"output", "logo.mp4"}});
  out = f.config.OutputDir + "/logo.mp4";
  EXPECT_EQ(StreamTypes(out), (Strings{"video", "audio"}));
  EXPECT_EQ(PacketMd5(out, "a"), PacketMd5(talk, "a"));

  // An opacity the filter refuses.
  ExpectFfmpegRefusal(f.CallError(kAddWatermark, {{"input", silent}, {"image", logo}, {"opacity", 5}}),
                      "out of range");
}

TEST(BlurRegionTest, ArgumentLists) {
  ToolFixture f;
  std::string in = f.dir.File("clip.mp4");
  MakeClip(in, {.seconds = 0.5});
  FfmpegRecorder rec(f);
  std::string out = f.config.OutputDir + "/clip_blurred.mp4";

  // Coordinates are cut to whole numbers, and the result reports the value used: 10.8 becomes 10
  // in the region as in the filters.
  EXPECT_EQ(f.Call(kBlurRegion, {{"input", in}, {"x", 10.8}, {"y", 20}, {"w", 64}, {"h", 48}}).text,
            "{\n  \"output\": \"" + out +
                "\",\n  \"region\": {\n    \"h\": 48,\n    \"w\": 64,\n    \"x\": 10,\n    \"y\": 20\n  },\n"
                "  \"status\": \"ok\"\n}");
  // Holds the parts of the command line that are the same for all blur calls here, so a row needs
  // to give just its graph. The picture map is the graph's [vout] label, not an input stream.
  auto args_with = [&](const std::string& graph) {
    return Join({{"-y", "-i", in, "-filter_complex", graph}, Maps("[vout]"), {"-c:a", "copy", out}});
  };
  // The region is cut out, blurred and laid back at the spot it came from, so the overlay position
  // must equal the crop offset. Note the order: crop takes width and height before x and y.
  EXPECT_EQ(rec.TakeArgs(),
            args_with("[0:v]crop=64:48:10:20,boxblur=10[blur];[0:v][blur]overlay=10:20" + kPlayable + "[vout]"));

  struct Case {
    Json args;
    std::string graph;
    Json region;  // keys in the rendered (sorted) order
  };
  // Times are turned into seconds: 1:30 is 90.00 and 0:01:45.5 is 60 + 45.5 = 105.50. They are
  // parsed just when both are present, and an empty start counts as left out, which is why "soon"
  // passes here but is refused beside a start of 1:30. Sizes of -4 and 0 go to the filter
  // unchanged.
  const Case cases[] = {
      // Left-out and wrong-typed numbers take their defaults.
      {Json::object(), "[0:v]crop=100:100:0:0,boxblur=10[blur];[0:v][blur]overlay=0:0" + kPlayable + "[vout]",
       {{"h", 100}, {"w", 100}, {"x", 0}, {"y", 0}}},
      {{{"x", "10"}, {"y", 5}, {"w", "50"}, {"h", true}},
       "[0:v]crop=100:100:0:5,boxblur=10[blur];[0:v][blur]overlay=0:5" + kPlayable + "[vout]",
       {{"h", 100}, {"w", 100}, {"x", 0}, {"y", 5}}},
      {{{"start", "1:30"}, {"end", "0:01:45.5"}},
       "[0:v]crop=100:100:0:0,boxblur=10[blur];[0:v][blur]overlay=0:0:enable='between(t,90.00,105.50)'" + kPlayable +
           "[vout]",
       {{"h", 100}, {"w", 100}, {"x", 0}, {"y", 0}}},
      // An end before the start is accepted; seconds rounded to two decimals.
      {{{"start", "2.345"}, {"end", "1.004"}, {"w", -4}, {"h", 0}},
       "[0:v]crop=-4:0:0:0,boxblur=10[blur];[0:v][blur]overlay=0:0:enable='between(t,2.35,1.00)'" + kPlayable +
           "[vout]",
       {{"h", 0}, {"w", -4}, {"x", 0}, {"y", 0}}},
      // Only one of the two, even a malformed one: the whole video.
      {{{"start", "1"}}, "[0:v]crop=100:100:0:0,boxblur=10[blur];[0:v][blur]overlay=0:0" + kPlayable + "[vout]",
       {{"h", 100}, {"w", 100}, {"x", 0}, {"y", 0}}},
      {{{"end", "soon"}, {"start", ""}},
       "[0:v]crop=100:100:0:0,boxblur=10[blur];[0:v][blur]overlay=0:0" + kPlayable + "[vout]",
       {{"h", 100}, {"w", 100}, {"x", 0}, {"y", 0}}},
  };
  for (const Case& c : cases) {
    Json args = c.args;
    args["input"] = in;
    Json result = f.CallOk(kBlurRegion, args);
    EXPECT_EQ(result["region"], c.region) << args.dump();
    EXPECT_EQ(rec.TakeArgs(), args_with(c.graph)) << args.dump();
  }
}

// Frame i of this clip is shown at i / 25 seconds. Frame 25 (1.00) falls before 1.01 and frame 38
// (1.52) after 1.49, so frames 26 to 37 are the ones to change. Both limits lie between two
// frames, which keeps the result independent of how a time exactly on a limit is treated.
TEST(BlurRegionTest, BlursOnlyInsideTheTimeRange) {
  ToolFixture f;
  std::string in = f.dir.File("plain.mp4");
  MakeClip(in, {.seconds = 2.0, .audio = false});
  Strings plain = FrameHashes({"-i", in});
  ASSERT_EQ(plain.size(), 50u);

  std::string ranged = f.dir.File("ranged.y4m");  // raw frames: untouched ones stay equal
  f.CallOk(kBlurRegion, {{"input", in}, {"x", 10}, {"y", 10}, {"w", 60}, {"h", 40}, {"start", "1.01"}, {"end", "1.49"},
                         {"output", ranged}});
  Strings frames = FrameHashes({"-i", ranged});
  // Stops the test on a different frame count, since the loop uses one index for both lists.
  ASSERT_EQ(frames.size(), plain.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    bool inside = i >= 26 && i <= 37;  // t = 1.04 .. 1.48
    // Works in both directions: a frame inside the range has to differ from the source, and one
    // outside has to be identical to it.
    EXPECT_EQ(frames[i] != plain[i], inside) << "frame " << i;
  }

  std::string whole = f.dir.File("whole.y4m");
  // Without start and end the overlay has no enable condition, so the blur must reach every frame,
  // the first and last included.
  f.CallOk(kBlurRegion, {{"input", in}, {"x", 10}, {"y", 10}, {"w", 60}, {"h", 40}, {"output", whole}});
  frames = FrameHashes({"-i", whole});
  ASSERT_EQ(frames.size(), plain.size());
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_NE(frames[i], plain[i]) << "frame " << i;
}

// "0:00.5" is minutes and fractional seconds, that is 0.5 s. The blur is limited to part of the
// clip, but the output keeps the full length and the copied sound.
TEST(BlurRegionTest, KeepsSoundAndReportsRefusals) {
  ToolFixture f;
  std::string in = f.dir.File("talk.mp4");
  MakeClip(in);
  Json result = f.CallOk(kBlurRegion, {{"input", in}, {"x", 20}, {"y", 20}, {"w", 40}, {"h", 40}, {"start", "0:00.5"},
                                       {"end", "1.5"}});
  std::string out = f.config.OutputDir + "/talk_blurred.mp4";
  EXPECT_EQ(result["output"], out);
  EXPECT_EQ(StreamTypes(out), (Strings{"video", "audio"}));
  EXPECT_NEAR(ProbeDuration(out), 2.0, 0.1);
  EXPECT_EQ(PacketMd5(out, "a"), PacketMd5(in, "a"));
  EXPECT_EQ(testing::ListTree(f.dir.path()), (std::set<std::string>{"out", "out/talk_blurred.mp4", "talk.mp4", "tmp"}));

  // Width 0 is passed on with the default height of 100; the crop filter rejects it, so the error
  // comes from ffmpeg and not from the tool's own checks.
  ExpectFfmpegRefusal(f.CallError(kBlurRegion, {{"input", in}, {"w", 0}}), "non positive size");
}

}  // namespace
}  // namespace rw
