#include "tools/export.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "base/paths.h"
#include "support/media_checks.h"
#include "support/media_corpus.h"
#include "support/scoped_env.h"
#include "support/test_support.h"
#include "tools/recorder.h"
#include "support/tool_checks.h"
#include "tools/tools.h"

namespace rw {
namespace {

using testing::ArgvRecorder;
using testing::CorpusFile;
using testing::FrameHashes;
using testing::ScopedEnv;
using testing::ExpectDecl;
using testing::FilesUnder;
using testing::FirstStream;
using testing::MakeClip;
using testing::Probe;
using testing::ProbeDuration;
using testing::Recorder;
using testing::RunCommand;
using testing::StreamTypes;
using testing::ToolFixture;

using Args = std::vector<std::string>;

// Joins the parts in order and keeps duplicates: {{"-i", "a"}, {"b"}} becomes {"-i", "a", "b"}.
// The order matters, because ffmpeg applies options to the next file named on the command line, so
// the comparisons below are of whole ordered lists.
Args Concat(std::initializer_list<Args> parts) {
  Args all;
  for (const Args& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The end of every H.264 picture chain but the lossless one.
const std::string kPlayable = "crop=trunc(iw/2)*2:trunc(ih/2)*2:0:0,format=yuv420p";
// "increase" makes the picture cover a 720x720 box instead of fitting inside it, so the shorter
// side becomes 720: a 160x120 clip turns into 960x720. Divisibility by 2 keeps both sides even, as
// 4:2:0 H.264 needs.
const std::string k720 = "scale=720:720:force_original_aspect_ratio=increase:force_divisible_by=2";
// Every picture and sound track, and the subtitles where the output is of
// the input's container.
const Args kTracks = {"-map", "0:V?", "-map", "0:a?"};
// Subtitles are copied, not converted, so the target container has to accept the source's subtitle
// codec. The trailing "?" in each map lets an input without such a stream pass instead of failing
// the run.
const Args kTracksAndSubtitles = {"-map", "0:V?", "-map", "0:a?", "-map", "0:s?", "-c:s", "copy"};

// A picture chain of `picture` (may be empty) that ends playable.
Args Picture(const std::string& picture) { return {"-vf", picture.empty() ? kPlayable : picture + "," + kPlayable}; }

// Moves the MP4 index to the front so that playback can start before the whole file has arrived.
// It has to be defined above the quality lists: these constants are initialized at run time in the
// order they are written, and those lists read it.
const Args kFaststart = {"-movflags", "+faststart"};
// The quality lists hold neither input, maps nor output, so the tables put kTracks or
// kTracksAndSubtitles in front. A lower CRF means better quality and a larger file: 18 here, 23
// for medium, 28 for small.
const Args kHigh = Concat({{"-c:v", "libx264", "-preset", "slow", "-crf", "18"}, Picture(""),
                           {"-c:a", "aac", "-b:a", "192k"}, kFaststart});
const Args kMedium = Concat({{"-c:v", "libx264", "-preset", "medium", "-crf", "23"}, Picture(""),
                             {"-c:a", "aac", "-b:a", "128k"}, kFaststart});
const Args kSmall = Concat({{"-c:v", "libx264", "-preset", "fast", "-crf", "28"}, Picture(""),
                            {"-c:a", "aac", "-b:a", "96k"}, kFaststart});
// Expected when the quality is not exactly "high", "medium" or "small", such as "custom", "High"
// or an empty string. It differs from kMedium only in having no faststart flag.
const Args kFallback =
    Concat({{"-c:v", "libx264", "-preset", "medium", "-crf", "23"}, Picture(""), {"-c:a", "aac", "-b:a", "128k"}});
// A GIF holds few colours, so the frames are split in two: one copy is used to compute a palette,
// the other is drawn with it, all in a single run. Height -1 follows the aspect ratio, so 160x120
// becomes 480x360. Just the first picture track is mapped, there is no sound, and "-loop 0"
// repeats forever.
const Args kGif = {"-map", "0:V:0?", "-vf",
                   "fps=15,scale=480:-1:flags=lanczos,split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse", "-loop", "0"};
// Leaves out the yuv420p conversion, which could discard colour detail, and keeps the crop that
// cuts an odd last column or row, so 161x121 becomes 160x120. The sound codec is a parameter
// because it depends on the output's container: "alac" for the MP4 family, "flac" elsewhere.
Args Lossless(const char* audio) {
  return {"-c:v", "libx264", "-qp", "0", "-preset", "ultrafast", "-vf", "crop=trunc(iw/2)*2:trunc(ih/2)*2:0:0",
          "-c:a", audio};
}

// The "discord" options with the video bitrate fitted to the duration.
Args Discord(const std::string& rate) {
  // The rate appears three times: as target, as ceiling and as buffer size, so the encoder may run
  // ahead of the ceiling by about one second of data. "-fs" is the last stop if the result would
  // still grow past the limit.
  return Concat({kTracks,
                 {"-c:v", "libx264", "-preset", "slow", "-crf", "28", "-b:v", rate, "-maxrate", rate, "-bufsize", rate},
                 Picture(k720),
                 {"-c:a", "aac", "-b:a", "96k", "-movflags", "+faststart", "-fs", "8M"}});
}

std::string Placeholder(ToolFixture& f, const std::string& name) {
  std::string path = f.dir.File(name);
  std::ofstream(path).put('x');
  return path;
}

// Presets, qualities and formats match exactly, including case and spaces: "YouTube" and " gif"
// fall through to the quality, and "MP3" gets AAC where "mp3" gets libmp3lame. A known preset wins
// over the quality, so "web" with "small" still encodes at CRF 26. The "gif" preset ignores the
// format in the same way.
TEST(BuildExportArgsTest, PresetAndQualityTable) {
  // The options are what lies between the input and the output path; the loop adds both ends. The
  // output name is the same in each row, so differences come from format, preset and quality
  // alone.
  struct Case {
    std::string format, preset, quality;
    Args options;
  };
  const Args audio_128k = {"-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"};
  const Case cases[] = {
      {"mp4", "youtube", "high",
       Concat({kTracks,
               {"-c:v", "libx264", "-preset", "slow", "-crf", "18", "-b:v", "8M", "-maxrate", "12M", "-bufsize", "16M"},
               Picture(""),
               {"-c:a", "aac", "-b:a", "192k", "-movflags", "+faststart"}})},
      {"mp4", "tiktok", "high",
       Concat({kTracks, {"-c:v", "libx264", "-preset", "medium", "-crf", "23", "-b:v", "5M"},
               Picture("scale=1080:1920:force_original_aspect_ratio=decrease:force_divisible_by=2,"
                       "pad=1080:1920:(ow-iw)/2:(oh-ih)/2"),
               audio_128k})},
      {"mp4", "twitter", "high",
       Concat({kTracks, {"-c:v", "libx264", "-preset", "medium", "-crf", "23", "-b:v", "3M"}, Picture(k720),
               audio_128k})},
      {"mp4", "web", "small",
       Concat({kTracks, {"-c:v", "libx264", "-preset", "medium", "-crf", "26", "-b:v", "2M"}, Picture(k720),
               audio_128k})},
      {"mp4", "discord", "high", Discord("241k")},  // 3:00 fitted into 8 MB
      {"gif", "gif", "high", kGif},
      {"mp4", "gif", "medium", kGif},
      {"mp3", "audio_only", "high", {"-vn", "-map", "0:a?", "-c:a", "libmp3lame", "-b:a", "192k"}},
      {"aac", "audio_only", "high", {"-vn", "-map", "0:a?", "-c:a", "aac", "-b:a", "192k"}},
      {"mp4", "audio_only", "small", {"-vn", "-map", "0:a?", "-c:a", "aac", "-b:a", "192k"}},
      {"MP3", "audio_only", "high", {"-vn", "-map", "0:a?", "-c:a", "aac", "-b:a", "192k"}},
      // The output's name (".x") picks FLAC: only the MP4 family takes ALAC.
      {"mkv", "lossless", "high", Concat({kTracks, Lossless("flac")})},
      // No preset, or one that is not known exactly: the quality decides.
      {"mp4", "", "high", Concat({kTracks, kHigh})},
      {"mp4", "", "medium", Concat({kTracks, kMedium})},
      {"mp4", "", "small", Concat({kTracks, kSmall})},
      {"mp4", "", "custom", Concat({kTracks, kFallback})},
      {"mp4", "", "ultra", Concat({kTracks, kFallback})},
      {"mp4", "", "High", Concat({kTracks, kFallback})},
      {"mp4", "", "", Concat({kTracks, kFallback})},
      {"mp4", "YouTube", "high", Concat({kTracks, kHigh})},
      {"mp4", "instagram", "small", Concat({kTracks, kSmall})},
      {"mp4", "none", "custom", Concat({kTracks, kFallback})},
      {"mp4", " gif", "medium", Concat({kTracks, kMedium})},
      {"gif", "", "high", Concat({kTracks, kHigh})},  // the format alone picks no options
      {"mp3", "", "medium", Concat({kTracks, kMedium})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format + "/" + c.preset + "/" + c.quality);
    // Every list is built for a 3-minute input; only "discord" looks at it.
    EXPECT_EQ(buildExportArgs("/in/talk.mp4", "/out/talk_exported.x", c.format, c.preset, c.quality, 180),
              Concat({{"-i", "/in/talk.mp4"}, c.options, {"/out/talk_exported.x"}}));
  }
  // An output name the image muxer would read as a frame-number pattern.
  EXPECT_EQ(buildExportArgs("in.mp4", "/out/f%03d.png", "png", "", "high", 0),
            Concat({{"-i", "in.mp4"}, kTracks, kHigh, {"-update", "1", "/out/f%03d.png"}}));
}

// The output's container decides which tracks fit and the lossless sound codec.
TEST(BuildExportArgsTest, TracksAndCodecsFollowTheContainers) {
  // The decision rests on the file names, since the loop passes "mp4" as the format each time.
  // Extensions compare without regard to case: "a.MKV" to "b.mkv" keeps subtitles and "b.MOV"
  // takes ALAC. WebM into Matroska counts as the same family for subtitles, but MOV into M4V does
  // not.
  struct Case {
    std::string input, output, preset;
    Args options;
  };
  const Case cases[] = {
      {"a.mp4", "b.mp4", "lossless", Concat({kTracksAndSubtitles, Lossless("alac")})},
      {"a.mkv", "b.MOV", "lossless", Concat({kTracks, Lossless("alac")})},
      {"a.mov", "b.m4v", "lossless", Concat({kTracks, Lossless("alac")})},
      {"a.webm", "b.mkv", "lossless", Concat({kTracksAndSubtitles, Lossless("flac")})},
      {"a.MKV", "b.mkv", "", Concat({kTracksAndSubtitles, kHigh})},
      // MP4's mov_text is no Matroska subtitle codec.
      {"a.mp4", "b.mkv", "", Concat({kTracks, kHigh})},
      {"a.mkv", "b.mp4", "", Concat({kTracks, kHigh})},
      // Containers of one sound track take the first.
      {"a.mkv", "b.mp3", "audio_only", {"-vn", "-map", "0:a:0?", "-c:a", "aac", "-b:a", "192k"}},
      {"a.mkv", "b.m4a", "audio_only", {"-vn", "-map", "0:a?", "-c:a", "aac", "-b:a", "192k"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " -> " + c.output + " " + c.preset);
    // Format and name are used for different things: with "b.mp3" the name limits the export to
    // the first sound track, while the codec stays AAC because the format given here is "mp4".
    EXPECT_EQ(buildExportArgs(c.input, c.output, "mp4", c.preset, "high", 0),
              Concat({{"-i", c.input}, c.options, {c.output}}));
  }
}

// (8 MB x 95% = 60800 kbit) / duration - 96k of sound, at most 1000k.
TEST(BuildExportArgsTest, DiscordFitsTheVideoBitrateToTheDuration) {
  // Each step rounds down. For 60 s, 60800 / 60 = 1013 and 1013 - 96 = 917; for 311 s, 60800 / 311
  // = 195 and 195 - 96 = 99. A duration of 0 has to skip the division and yield the ceiling.
  const std::pair<double, const char*> cases[] = {
      {0, "1000k"},     // unknown duration
      {3, "1000k"},     // short clips keep the preset's ceiling
      {55.4, "1000k"},  // 1097 - 96, held at 1000
      {60, "917k"},     {180, "241k"}, {300, "106k"}, {310, "100k"},
      {311, "99k"},  // the handler refuses this before encoding
  };
  for (const auto& [seconds, rate] : cases) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(buildExportArgs("a.mov", "b.mp4", "mp4", "discord", "high", seconds),
              Concat({{"-i", "a.mov"}, Discord(rate), {"b.mp4"}}));
  }
  // The quality does not change the preset.
  EXPECT_EQ(buildExportArgs("a.mov", "b.mp4", "mp4", "discord", "custom", 60),
            Concat({{"-i", "a.mov"}, Discord("917k"), {"b.mp4"}}));
}

// The wording is spelled out in full, so a changed description has to be changed here too. The
// texts also promise defaults (mp4, high, 0:00) that the argument tests below check in the
// handlers' behaviour; keep both in step.
TEST(ExportToolsTest, Declarations) {
  ExpectDecl(kExportVideo.decl, "export_video",
             "Final encode/export a video with format and quality presets optimized for YouTube, TikTok, Twitter, "
             "Discord, web, etc.",
             {{"input", ParamKind::kString, "Path to input video file", true},
              {"output", ParamKind::kString, "Output file path or filename", false},
              {"format", ParamKind::kString, "Output format: mp4, webm, mov, mkv, gif, mp3, aac (default: mp4)", false},
              {"preset", ParamKind::kString,
               "Export preset: youtube, tiktok, twitter, web, discord, gif, audio_only, lossless", false},
              {"quality", ParamKind::kString, "Quality: high, medium, small, custom (default: high)", false}});
  ExpectDecl(kGenerateThumbnail.decl, "generate_thumbnail",
             "Extract a single frame from a video as a JPEG or PNG thumbnail image.",
             {{"input", ParamKind::kString, "Path to input video file", true},
              {"timestamp", ParamKind::kString, "Time of the frame to extract (e.g. '0:45', default: '0:00')", false},
              {"output", ParamKind::kString, "Output image filename (optional)", false},
              {"width", ParamKind::kNumber, "Optional resize width in pixels (height auto-calculated)", false}});
}

// Missing arguments, a null, a number and an empty string must all give the same error, so a
// wrongly typed input is never turned into a path. The checks run in the order input, file,
// timestamp, and the exact text pins each code and message.
TEST(ExportToolsTest, InputChecksComeBeforeFfmpeg) {
  ToolFixture f;
  ArgvRecorder rec(f);
  for (const Json& args : {Json(nullptr), Json{{"input", nullptr}}, Json{{"input", 1}}, Json{{"input", ""}}}) {
    EXPECT_EQ(f.Call(kExportVideo, args).text,
              R"({"error":true,"code":"INVALID_INPUT","message":"input is required","tool":"export_video"})");
    EXPECT_EQ(f.Call(kGenerateThumbnail, args).text,
              R"({"error":true,"code":"INVALID_INPUT","message":"input is required","tool":"generate_thumbnail"})");
  }
  // This path is only named, never created. Combined with the bad timestamp below it has two
  // faults at once, which shows which of them is reported first.
  std::string missing = f.dir.File("gone.mp4");
  EXPECT_EQ(f.Call(kExportVideo, {{"input", missing}, {"preset", "youtube"}}).text,
            R"({"error":true,"code":"FILE_NOT_FOUND","message":"File not found: )" + missing +
                R"(","tool":"export_video"})");
  // The file check comes before the timestamp check.
  EXPECT_EQ(f.Call(kGenerateThumbnail, {{"input", missing}, {"timestamp", "abc"}}).text,
            R"({"error":true,"code":"FILE_NOT_FOUND","message":"File not found: )" + missing +
                R"(","tool":"generate_thumbnail"})");
  std::string input = Placeholder(f, "talk.mp4");
  EXPECT_EQ(f.Call(kGenerateThumbnail, {{"input", input}, {"timestamp", "abc"}}).text,
            R"x({"error":true,"code":"INVALID_TIMESTAMP","message":"invalid timestamp format: abc (use MM:SS or HH:MM:SS)","tool":"generate_thumbnail"})x");
  // Checked once for all the refused calls above: no ffmpeg was started and no output was left
  // behind.
  EXPECT_TRUE(rec.Take().empty());
  EXPECT_TRUE(FilesUnder(f.config.OutputDir).empty());
}

// Only the last extension is removed from the input's name, so "talk.final.mov" becomes
// "talk.final_exported.mp4". The result is compared as raw text, which also pins key order and
// indentation; the table test below compares parsed values and would not notice those.
TEST(ExportVideoTest, DefaultsPinTheArgumentListAndResult) {
  ToolFixture f;
  ArgvRecorder rec(f);
  std::string input = Placeholder(f, "talk.final.mov");
  std::string output = f.config.OutputDir + "/talk.final_exported.mp4";
  ToolResult r = f.Call(kExportVideo, {{"input", input}});
  EXPECT_FALSE(r.is_error);
  EXPECT_EQ(r.text, "{\n  \"format\": \"mp4\",\n  \"output\": \"" + output +
                        "\",\n  \"preset\": \"\",\n  \"quality\": \"high\",\n  \"status\": \"ok\"\n}");
  EXPECT_EQ(rec.Take(), Concat({{"-y", "-i", input}, kTracks, kHigh, {output}}));
}

TEST(ExportVideoTest, ArgumentsAndNamesTable) {
  ToolFixture f;
  ArgvRecorder rec(f);
  std::string input = Placeholder(f, "talk.mp4");
  std::string out = f.config.OutputDir;
  std::string abs = f.dir.File("abs.webm");
  // An output given as a relative name lands under the output directory, an absolute one is used
  // as it stands, and without one the name is built from the input's stem and the format. The
  // input is an MP4, so rows with an MP4 output and no special preset expect the subtitle maps,
  // while MOV, GIF and WebM outputs do not.
  struct Case {
    Json extra;
    Args options;
    std::string output;
    Json result;  // format, preset, quality as reported
  };
  const Case cases[] = {
      {{{"preset", "audio_only"}, {"format", "mp3"}},
       {"-vn", "-map", "0:a:0?", "-c:a", "libmp3lame", "-b:a", "192k"},
       out + "/talk_exported.mp3",
       {{"format", "mp3"}, {"preset", "audio_only"}, {"quality", "high"}}},
      {{{"preset", "audio_only"}},
       {"-vn", "-map", "0:a?", "-c:a", "aac", "-b:a", "192k"},
       out + "/talk_exported.mp4",
       {{"format", "mp4"}, {"preset", "audio_only"}, {"quality", "high"}}},
      {{{"preset", "audio_only"}, {"format", "m4a"}},
       {"-vn", "-map", "0:a?", "-c:a", "aac", "-b:a", "192k"},
       out + "/talk_exported.m4a",
       {{"format", "m4a"}, {"preset", "audio_only"}, {"quality", "high"}}},
      {{{"preset", "YouTube"}, {"quality", "small"}},
       Concat({kTracksAndSubtitles, kSmall}),
       out + "/talk_exported.mp4",
       {{"format", "mp4"}, {"preset", "YouTube"}, {"quality", "small"}}},
      {{{"quality", "custom"}}, Concat({kTracksAndSubtitles, kFallback}), out + "/talk_exported.mp4",
       {{"format", "mp4"}, {"preset", ""}, {"quality", "custom"}}},
      {{{"format", "gif"}},
       Concat({kTracks, kHigh}),
       out + "/talk_exported.gif",
       {{"format", "gif"}, {"preset", ""}, {"quality", "high"}}},
      // A given output keeps its own extension; the format is still reported.
      {{{"format", "webm"}, {"output", "clip.mov"}, {"preset", "lossless"}},
       Concat({kTracks, Lossless("alac")}),
       out + "/clip.mov",
       {{"format", "webm"}, {"preset", "lossless"}, {"quality", "high"}}},
      {{{"output", abs}, {"quality", "medium"}}, Concat({kTracks, kMedium}), abs,
       {{"format", "mp4"}, {"preset", ""}, {"quality", "medium"}}},
      {{{"output", "sub/x.mp4"}},
       Concat({kTracksAndSubtitles, kHigh}),
       out + "/sub/x.mp4",
       {{"format", "mp4"}, {"preset", ""}, {"quality", "high"}}},
      // Wrong types read as missing.
      {{{"format", 5}, {"preset", true}, {"quality", 2}, {"output", nullptr}},
       Concat({kTracksAndSubtitles, kHigh}),
       out + "/talk_exported.mp4",
       {{"format", "mp4"}, {"preset", ""}, {"quality", "high"}}},
      {{{"format", "m..p4"}}, Concat({kTracks, kHigh}), out + "/talk_exported.m..p4",
       {{"format", "m..p4"}, {"preset", ""}, {"quality", "high"}}},
  };
  // Gives the "sub/x.mp4" row a folder to write into before the loop starts.
  std::filesystem::create_directories(out + "/sub");
  for (const Case& c : cases) {
    Json args = c.extra;
    args["input"] = input;
    SCOPED_TRACE(args.dump());
    // Keys in sorted order, as the result renders them.
    Json expected = {{"format", c.result["format"]},
                     {"output", c.output},
                     {"preset", c.result["preset"]},
                     {"quality", c.result["quality"]},
                     {"status", "ok"}};
    EXPECT_EQ(f.CallOk(kExportVideo, args), expected);
    // Taking the record in each round keeps the rows apart: the list must hold this call's
    // arguments and nothing from the one before.
    EXPECT_EQ(rec.Take(), Concat({{"-y", "-i", input}, c.options, {c.output}}));
  }
}

// The automatic name ends in "_exported." plus the format, so a slash in the format would turn
// part of the name into directories. "a/b" is refused as well although it climbs nowhere, while
// the table above accepts "m..p4": the slash decides, not the dots.
TEST(ExportVideoTest, FormatCannotMoveTheAutomaticNameOutOfTheOutputDirectory) {
  ToolFixture f;
  ArgvRecorder rec(f);
  std::string input = Placeholder(f, "talk.mp4");
  for (const char* format : {"/../../evil.mp4", "mp4/../../x", "a/b"}) {
    EXPECT_EQ(f.Call(kExportVideo, {{"input", input}, {"format", format}}).text,
              std::string(R"({"error":true,"code":"INVALID_INPUT","message":"format must be a file extension: )") +
                  format + R"(","tool":"export_video"})");
  }
  EXPECT_TRUE(rec.Take().empty());
  // With an output of its own the format names no file.
  EXPECT_EQ(f.CallOk(kExportVideo, {{"input", input}, {"format", "a/b"}, {"output", "x.mp4"}})["format"], "a/b");
  // Lists the whole test directory, not just the output directory inside it, so a file that
  // escaped to the level above would appear here. "argv.txt" is on the list because the recorder
  // keeps its log there.
  EXPECT_EQ(FilesUnder(f.dir.path()), (std::vector<std::string>{"argv.txt", "out/x.mp4", "talk.mp4"}));
}

TEST(GenerateThumbnailTest, ArgumentsTable) {
  ToolFixture f;
  ArgvRecorder rec(f);
  // The stand-in writes the image the handler checks for.
  ScopedEnv writes("RW_FAKE_OUTPUT", "x");
  std::string input = Placeholder(f, "talk.final.mp4");
  std::string out = f.config.OutputDir;
  // Shorter times are filled up from the left for ffmpeg: "45" becomes 00:00:45 and "0:00" becomes
  // 00:0:00. Spaces are trimmed for the seek, yet the result reports the text as it was given. A
  // width is cut to a whole number, so 320.7 scales to 320 and 0.9 becomes 0, which means no
  // scaling, as do negative and non-numeric widths.
  struct Case {
    Json extra;
    Args middle;  // after -ss <timestamp> -i input
    std::string output;
    std::string reported;
    // Rows that omit this field expect a seek to the start. A numeric timestamp such as 45 is
    // among them, because a wrong type reads as missing.
    std::string seek = "00:0:00";  // after -ss
  };
  const Args at0 = {"-vframes", "1"};
  const Case cases[] = {
      {Json::object(), at0, out + "/talk.final_thumb.jpg", "0:00"},
      {{{"timestamp", ""}}, at0, out + "/talk.final_thumb.jpg", "0:00"},
      {{{"timestamp", 45}}, at0, out + "/talk.final_thumb.jpg", "0:00"},
      {{{"timestamp", "45"}}, at0, out + "/talk.final_thumb.jpg", "45", "00:00:45"},
      {{{"timestamp", " 1:30 "}}, at0, out + "/talk.final_thumb.jpg", " 1:30 ", "00:1:30"},
      {{{"timestamp", "01:02:03"}}, at0, out + "/talk.final_thumb.jpg", "01:02:03", "01:02:03"},
      {{{"width", 320}}, Concat({at0, {"-vf", "scale=320:-1"}}), out + "/talk.final_thumb.jpg", "0:00"},
      {{{"width", 320.7}}, Concat({at0, {"-vf", "scale=320:-1"}}), out + "/talk.final_thumb.jpg", "0:00"},
      {{{"width", 0}}, at0, out + "/talk.final_thumb.jpg", "0:00"},
      {{{"width", -5}}, at0, out + "/talk.final_thumb.jpg", "0:00"},
      {{{"width", 0.9}}, at0, out + "/talk.final_thumb.jpg", "0:00"},
      {{{"width", "320"}}, at0, out + "/talk.final_thumb.jpg", "0:00"},
      {{{"width", true}}, at0, out + "/talk.final_thumb.jpg", "0:00"},
      {{{"output", "frame.png"}}, at0, out + "/frame.png", "0:00"},
      {{{"output", "shot%03d.jpg"}, {"width", 64}},
       Concat({at0, {"-vf", "scale=64:-1", "-update", "1"}}),
       out + "/shot%03d.jpg",
       "0:00"},
  };
  for (const Case& c : cases) {
    Json args = c.extra;
    args["input"] = input;
    SCOPED_TRACE(args.dump());
    ToolResult r = f.Call(kGenerateThumbnail, args);
    EXPECT_EQ(r.text, "{\n  \"output\": \"" + c.output + "\",\n  \"status\": \"ok\",\n  \"timestamp\": \"" +
                          c.reported + "\"\n}");
    // "-ss" stands before "-i", which makes ffmpeg seek in the input instead of decoding up to the
    // time. The later test on seeking checks that this still gives the same frame.
    EXPECT_EQ(rec.Take(), Concat({{"-y", "-ss", c.seek, "-i", input}, c.middle, {c.output}}));
  }
}

// Real ffmpeg from here on.

class ExportVideoMediaTest : public ::testing::Test {
 protected:
  // Runs before each test, and each test gets a fixture of its own, so outputs of one test are not
  // seen by another. The clip is 160x120 with one picture and one sound track, which is where the
  // expected sizes below come from.
  void SetUp() override { MakeClip(input_, {.seconds = 1}); }
  // Has to stay above input_: members are initialized in declaration order, and input_ asks this
  // object for its path.
  ToolFixture f_;
  std::string input_ = f_.dir.File("talk.mp4");
};

// An empty codec string means that kind of stream is not inspected, so the audio-only rows carry 0
// for width and height. The stream list is still compared and proves that the track is absent.
struct PresetCase {
  const char* label;         // the test's name
  const char* args;          // the arguments besides "input", as JSON text
  std::string name;          // of the output in OutputDir
  std::string format_name;   // ffprobe's container name (a prefix of it)
  std::vector<std::string> streams;
  std::string video_codec;
  int width, height;         // of the video stream
  std::string audio_codec;
};

// GoogleTest finds this through the type's namespace and prints the JSON arguments when a test
// fails; without it the parameter would appear as raw bytes.
void PrintTo(const PresetCase& c, std::ostream* os) { *os << c.args; }

// The sizes follow from the 160x120 clip. Tiktok fits it to 1080x810 and pads to 1920 rows with
// (1920 - 810) / 2 = 555 above; the 720 presets give 960x720. "TikTok" is not a known preset, so
// its row keeps 160x120.
const PresetCase kPresetCases[] = {
    {"Defaults", "{}", "talk_exported.mp4", "mov,mp4", {"video", "audio"}, "h264", 160, 120, "aac"},
    {"Youtube", R"({"preset":"youtube"})", "talk_exported.mp4", "mov,mp4", {"video", "audio"}, "h264", 160, 120,
     "aac"},
    {"Tiktok", R"({"preset":"tiktok"})", "talk_exported.mp4", "mov,mp4", {"video", "audio"}, "h264", 1080, 1920,
     "aac"},
    {"Twitter", R"({"preset":"twitter"})", "talk_exported.mp4", "mov,mp4", {"video", "audio"}, "h264", 960, 720,
     "aac"},
    {"WebAsMkv", R"({"preset":"web","format":"mkv"})", "talk_exported.mkv", "matroska", {"video", "audio"}, "h264",
     960, 720, "aac"},
    {"Discord", R"({"preset":"discord"})", "talk_exported.mp4", "mov,mp4", {"video", "audio"}, "h264", 960, 720,
     "aac"},
    {"Gif", R"({"preset":"gif","format":"gif"})", "talk_exported.gif", "gif", {"video"}, "gif", 480, 360, ""},
    {"AudioOnlyMp3", R"({"preset":"audio_only","format":"mp3"})", "talk_exported.mp3", "mp3", {"audio"}, "", 0, 0,
     "mp3"},
    {"AudioOnlyDefault", R"({"preset":"audio_only"})", "talk_exported.mp4", "mov,mp4", {"audio"}, "", 0, 0, "aac"},
    {"LosslessAsMkv", R"({"preset":"lossless","format":"mkv"})", "talk_exported.mkv", "matroska", {"video", "audio"},
     "h264", 160, 120, "flac"},
    {"UnknownPresetSmall", R"({"preset":"TikTok","quality":"small"})", "talk_exported.mp4", "mov,mp4",
     {"video", "audio"}, "h264", 160, 120, "aac"},
    {"CustomQualityAsMov", R"({"quality":"custom","format":"mov"})", "talk_exported.mov", "mov,mp4",
     {"video", "audio"}, "h264", 160, 120, "aac"},
};

// One test per preset, so that each encode runs (and times out) on its own.
class ExportPresetTest : public ExportVideoMediaTest, public ::testing::WithParamInterface<PresetCase> {};

TEST_P(ExportPresetTest, ProducesItsMedia) {
  const PresetCase& c = GetParam();
  Json args = Json::parse(c.args);
  args["input"] = input_;
  std::string output = f_.config.OutputDir + "/" + c.name;
  EXPECT_EQ(f_.CallOk(kExportVideo, args)["output"], output);
  Json probe = Probe(output);
  // The checks below index into the probe, so a file that could not be probed has to end the test
  // here.
  ASSERT_TRUE(probe.is_object());
  // Searching from position 0 makes this a prefix test. ffprobe names a demuxer by its whole list
  // of formats, starting "mov,mp4" for both MP4 and MOV, so a comparison for equality would fail.
  EXPECT_EQ(probe["format"]["format_name"].get<std::string>().rfind(c.format_name, 0), 0u)
      << probe["format"]["format_name"];
  EXPECT_EQ(StreamTypes(output), c.streams);
  if (!c.video_codec.empty()) {
    Json video = FirstStream(output, "video");
    EXPECT_EQ(video["codec_name"], c.video_codec);
    EXPECT_EQ(video["width"], c.width);
    EXPECT_EQ(video["height"], c.height);
  }
  if (!c.audio_codec.empty()) {
    EXPECT_EQ(FirstStream(output, "audio")["codec_name"], c.audio_codec);
  }
  // The slack is needed because sound is stored in fixed-size frames and the GIF runs at 15 frames
  // a second, so an output need not end exactly at one second.
  EXPECT_NEAR(ProbeDuration(output), 1.0, 0.2);
  // "-fs 8M": ffmpeg reads 8M as 8,000,000 bytes.
  if (args.value("preset", "") == "discord") {
    EXPECT_LE(std::filesystem::file_size(output), 8'000'000u);
  }
  // The export must leave exactly its own file and nothing in the temporary directory, whichever
  // preset ran.
  EXPECT_EQ(FilesUnder(f_.config.OutputDir), std::vector<std::string>{c.name});
  EXPECT_TRUE(FilesUnder(f_.config.TempDir).empty());
}

// The label becomes the end of the test's name, as in
// Presets/ExportPresetTest.ProducesItsMedia/Tiktok. GoogleTest requires labels to be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Presets, ExportPresetTest, ::testing::ValuesIn(kPresetCases),
                         [](const ::testing::TestParamInfo<PresetCase>& info) { return info.param.label; });

// A clip that x264 cannot compress (noise on every frame): at CRF 28 alone
// two seconds take megabytes; capped, they stay near the fitted rate.
TEST_F(ExportVideoMediaTest, DiscordHoldsAHardClipToItsBitrate) {
  // The source is encoded at CRF 10 so that the noise survives into the file the export reads; a
  // smoother source would never press against the cap. For two seconds the fitted rate is above
  // the ceiling, so 1000k applies.
  std::string noisy = f_.dir.File("noisy.mp4"), err;
  ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=s=320x240:r=25:d=2,noise=alls=100:allf=t", "-f", "lavfi", "-i", "sine=d=2",
                        "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "10", "-c:a", "aac",
                        noisy},
                       nullptr, &err),
            0)
      << err;
  std::string output = f_.CallOk(kExportVideo, {{"input", noisy}, {"preset", "discord"}})["output"];
  EXPECT_EQ(StreamTypes(output), (std::vector<std::string>{"video", "audio"}));
  EXPECT_EQ(testing::DecodeErrors(output), "");
  EXPECT_NEAR(ProbeDuration(output), ProbeDuration(noisy), 0.1);
  // 2 s at 1000k + 96k, one second of encoder buffer and the container.
  EXPECT_LT(std::filesystem::file_size(output), 500'000u);
}

// The duration decides before anything is encoded.
TEST(ExportVideoTest, DiscordRefusesWhatCannotFit) {
  ToolFixture f;
  Recorder ffmpeg(f.dir.File("rec_ffmpeg")), ffprobe(f.dir.File("rec_ffprobe"));
  f.ffmpeg = FfmpegRunner(ffmpeg.program(), ffprobe.program());
  std::string input = Placeholder(f, "talk.mp4");
  // 311 s is the first whole second whose fitted rate, 99k, falls under 100k. The message drops
  // fractions and shows hours only when there are some: 3725.4 s is 1:02:05, 311 s is 5:11.
  const std::pair<const char*, const char*> cases[] = {
      {"311.0\n", "5:11 cannot fit 8 MB above 100 kb/s; trim it or choose another preset"},
      {"3725.4\n", "1:02:05 cannot fit 8 MB above 100 kb/s; trim it or choose another preset"},
  };
  for (const auto& [duration, message] : cases) {
    ffprobe.SetStdout(duration);
    EXPECT_EQ(f.Call(kExportVideo, {{"input", input}, {"preset", "discord"}}).text,
              std::string(R"({"error":true,"code":"INVALID_INPUT","message":")") + message +
                  R"(","tool":"export_video"})");
  }
  // An unreadable duration is an error in the handler, not the "unknown" 0 for which the builder
  // would choose 1000k.
  ffprobe.SetStdout("N/A\n");
  Json err = f.CallError(kExportVideo, {{"input", input}, {"preset", "discord"}});
  EXPECT_EQ(err["code"], "FFMPEG_ENCODE_ERROR");
  EXPECT_TRUE(err["message"].get<std::string>().starts_with("cannot read the duration of " + input + ": ")) << err;
  EXPECT_TRUE(ffmpeg.Runs().empty());

  // A real ten-minute file (one tiny frame a second, cheap to make and probe).
  std::string long_input = f.dir.File("long.mp4"), stderr_text;
  ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=s=64x64:r=1:d=600", "-c:v",
                        "libx264", "-preset", "ultrafast", long_input},
                       nullptr, &stderr_text),
            0)
      << stderr_text;
  // Switches back to the real programs, so the refusal now rests on a duration that ffprobe
  // measured: 60800 / 600 = 101, which leaves 5k for the picture.
  f.ffmpeg = FfmpegRunner("ffmpeg", "ffprobe");
  EXPECT_EQ(f.CallError(kExportVideo, {{"input", long_input}, {"preset", "discord"}})["message"],
            "10:00 cannot fit 8 MB above 100 kb/s; trim it or choose another preset");
  EXPECT_TRUE(FilesUnder(f.config.OutputDir).empty());
}

// "-fs" ends an encode quietly at 8 MB; the stand-in ffprobe reports the
// input longer than the output ffmpeg really wrote.
TEST_F(ExportVideoMediaTest, DiscordOutputCutShortIsNeverOk) {
  // The second argument of SetStdout picks the run it answers. At 30 s the fitted rate is still at
  // the ceiling, so the export is not refused beforehand and ffmpeg really encodes the one-second
  // clip; the mismatch is found afterwards.
  Recorder ffprobe(f_.dir.File("rec_ffprobe"));
  f_.ffmpeg = FfmpegRunner("ffmpeg", ffprobe.program());
  ffprobe.SetStdout("30.0\n", 1);  // the input's duration
  ffprobe.SetStdout("1.0\n", 2);   // the output's duration (ffmpeg's account shows it wrote streams)
  Json err = f_.CallError(kExportVideo, {{"input", input_}, {"preset", "discord"}});
  EXPECT_EQ(err["code"], "FFMPEG_ENCODE_ERROR");
  EXPECT_EQ(err["message"], "the 8 MB limit stopped the encode at 0:01 of 0:30; trim it or choose another preset");
  // One probe before the encode and one after it. If the handler probed more or less often, the
  // numbered answers above would no longer meet the right question.
  EXPECT_EQ(ffprobe.Runs().size(), 2u);
  EXPECT_TRUE(FilesUnder(f_.config.OutputDir).empty());
}

TEST_F(ExportVideoMediaTest, CombinationsFfmpegRefusesFailWithItsDiagnostics) {
  // A format ffmpeg knows no container for.
  Json err = f_.CallError(kExportVideo, {{"input", input_}, {"format", "nosuchformat"}});
  EXPECT_EQ(err["code"], "FFMPEG_ENCODE_ERROR");
  EXPECT_EQ(err["tool"], "export_video");
  std::string message = err["message"];
  // Only the start of the message and one phrase are compared, since the rest is ffmpeg's own
  // output and varies between builds.
  EXPECT_EQ(message.rfind("ffmpeg error: exit status 1\nstderr: ", 0), 0u) << message;
  EXPECT_NE(err["message"].get<std::string>().find("Unable to find a suitable output format"), std::string::npos)
      << err["message"];
}

TEST_F(ExportVideoMediaTest, ThumbnailsByWidthAndExtension) {
  struct Case {
    Json extra;
    std::string name;
    std::string codec;
    int width, height;
  };
  // The height follows the clip's 4:3 shape: 81 wide gives 60.75, rounded to 61. Odd sizes are
  // kept here, as the even-size crop belongs to the H.264 exports.
  const Case cases[] = {
      {{{"width", 320}}, "talk_thumb.jpg", "mjpeg", 320, 240},
      {{{"width", 320}, {"output", "frame.png"}}, "frame.png", "png", 320, 240},
      {{{"output", "frame.png"}, {"timestamp", "0:00"}}, "frame.png", "png", 160, 120},
      {{{"output", "mid.jpg"}, {"timestamp", "0.5"}, {"width", 81}}, "mid.jpg", "mjpeg", 81, 61},
      {{{"output", "shot%03d.jpg"}}, "shot%03d.jpg", "mjpeg", 160, 120},
  };
  for (const Case& c : cases) {
    Json args = c.extra;
    args["input"] = input_;
    SCOPED_TRACE(args.dump());
    std::string output = f_.config.OutputDir + "/" + c.name;
    EXPECT_EQ(f_.CallOk(kGenerateThumbnail, args)["output"], output);
    // For "shot%03d.jpg" this also shows that the name was taken literally; read as a pattern it
    // would have produced a numbered file instead.
    EXPECT_EQ(FilesUnder(f_.config.OutputDir), std::vector<std::string>{c.name});
    // ffprobe would read a "%" as a pattern too: look at a copy under a plain name.
    std::string plain = f_.dir.File("probe" + Extension(c.name));
    std::filesystem::copy_file(output, plain, std::filesystem::copy_options::overwrite_existing);
    Json video = FirstStream(plain, "video");
    ASSERT_TRUE(video.is_object());
    EXPECT_EQ(video["codec_name"], c.codec);
    EXPECT_EQ(video["width"], c.width);
    EXPECT_EQ(video["height"], c.height);
    // Clears the directory for the next row, which expects to find exactly one file. It also keeps
    // the two rows that share "frame.png" from seeing each other's image.
    std::remove(output.c_str());
  }
}

TEST_F(ExportVideoMediaTest, ThumbnailOverwritesAnExistingImage) {
  std::string output = f_.config.OutputDir + "/talk_thumb.jpg";
  // These bytes are no image, so finding an mjpeg stream afterwards proves that the file was
  // replaced.
  std::ofstream(output) << "old bytes";
  EXPECT_EQ(f_.CallOk(kGenerateThumbnail, {{"input", input_}})["output"], output);
  EXPECT_EQ(FirstStream(output, "video")["codec_name"], "mjpeg");
}

// Seeking in the input gives the frame that decoding from the start gives,
// also between keyframes of a stream with B-frames.
TEST(GenerateThumbnailTest, SeekingInTheInputGivesTheSameFrame) {
  ToolFixture f;
  std::string input = CorpusFile("h264_gop2.mp4");  // keyframes at 0, 2, 4 s
  // Mid-GOP times; "0:03" reaches ffmpeg as 00:0:03.
  const std::pair<const char*, const char*> times[] = {{"0:03", "3"}, {"0:05", "5"}};
  for (const auto& [timestamp, at] : times) {
    SCOPED_TRACE(timestamp);
    std::string output = f.config.OutputDir + "/frame.png";
    f.CallOk(kGenerateThumbnail, {{"input", input}, {"timestamp", timestamp}, {"output", "frame.png"}});
    // The same image made by decoding everything before the timestamp.
    std::string slow = f.dir.File("slow.png"), err;
    // Here "-ss" comes after "-i", so ffmpeg decodes from the start and throws frames away until
    // the time is reached. That is slow but does not depend on keyframes, which makes it the
    // reference.
    ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-y", "-i", input, "-ss", at, "-vframes", "1", slow}, nullptr, &err),
              0)
        << err;
    std::vector<std::string> want = FrameHashes({"-i", slow});
    // Guards the comparison below: two empty lists would be equal and prove nothing. The hashes
    // are of decoded frames, so differences in how the PNG files were written do not count.
    ASSERT_EQ(want.size(), 1u);
    EXPECT_EQ(FrameHashes({"-i", output}), want);
  }
}

TEST_F(ExportVideoMediaTest, ThumbnailFailures) {
  // Past the end ffmpeg writes nothing and still exits 0; an image of the
  // same name from before must not pass for this call's, and it stays.
  std::string stale = f_.config.OutputDir + "/talk_thumb.jpg";
  // A successful call puts a real image in place first. The failing calls below use the same
  // automatic name, so each could mistake it for its own output.
  ASSERT_EQ(f_.CallOk(kGenerateThumbnail, {{"input", input_}})["output"], stale);
  Json err = f_.CallError(kGenerateThumbnail, {{"input", input_}, {"timestamp", "45"}});
  EXPECT_EQ(err["code"], "FFMPEG_ENCODE_ERROR");
  EXPECT_EQ(err["message"],
            "ffmpeg wrote no image to " + f_.config.OutputDir + "/talk_thumb.jpg (is 45 past the end of the video?)");
  EXPECT_EQ(FilesUnder(f_.config.OutputDir), std::vector<std::string>{"talk_thumb.jpg"});
  // A width the scaler refuses.
  err = f_.CallError(kGenerateThumbnail, {{"input", input_}, {"width", 100000000}});
  EXPECT_EQ(err["code"], "FFMPEG_ENCODE_ERROR");
  std::string message = err["message"];
  EXPECT_EQ(message.rfind("ffmpeg error: exit status 1\nstderr: ", 0), 0u) << message;
  // The earlier image is still the only file, so this failure too, where ffmpeg itself exits with
  // an error, neither removes it nor leaves a partial one beside it.
  EXPECT_EQ(FilesUnder(f_.config.OutputDir), std::vector<std::string>{"talk_thumb.jpg"});
}

}  // namespace
}  // namespace rw
