// get_file_info on real clips, and on canned probe output from a stand-in
// ffprobe where the probe's shape is the point.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "mcp/tool.h"
#include "support/media_checks.h"
#include "support/test_support.h"
#include "tools/recorder.h"
#include "tools/tools.h"

namespace rw {
namespace {

using testing::ClipSpec;
using testing::MakeClip;
using testing::Recorder;
using testing::TempDir;
using testing::ToolFixture;

// Keys are listed in the object's own iteration order. Comparing the whole vector makes a missing,
// extra or moved key fail, which checks on single members would miss. The expected lists below are
// alphabetical.
std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(GetFileInfoTest, Declaration) {
  EXPECT_EQ(RenderToolObject(kGetFileInfo.decl),
            R"j({"annotations":{"destructiveHint":true,"openWorldHint":true},"description":"Show detailed codec, bitrate, resolution, and stream information for any local video/audio file.","inputSchema":{"properties":{"input":{"description":"Path to the file to inspect","type":"string"}},"required":["input"],"type":"object"},"name":"get_file_info"})j");
}

TEST(GetFileInfoTest, VideoAndAudioStreams) {
  ToolFixture f;
  // The quote, space and colon are characters a shell or an ffmpeg option string would treat
  // specially. The probe has to succeed, and filename has to come back equal to this path.
  std::string clip = f.dir.File("it's a: clip.mp4");
  MakeClip(clip, ClipSpec{.seconds = 2});
  Json r = f.CallOk(kGetFileInfo, {{"input", clip}});

  const Json& format = r["format"];
  EXPECT_EQ(Keys(format), (std::vector<std::string>{"bit_rate", "duration", "filename", "format", "size_bytes"}));
  EXPECT_EQ(format["filename"], clip);
  EXPECT_EQ(format["format"], "QuickTime / MOV");
  // ASSERT rather than EXPECT, because reading a number or null as std::string would throw on the
  // next line.
  ASSERT_TRUE(format["duration"].is_string()) << format;
  EXPECT_NEAR(std::stod(format["duration"].get<std::string>()), 2.0, 0.1);
  // The size is a decimal string, so the byte count is turned into text before comparing; a JSON
  // number would not be equal to it.
  EXPECT_EQ(format["size_bytes"], std::to_string(std::filesystem::file_size(clip)));
  EXPECT_TRUE(format["bit_rate"].is_string()) << format;

  ASSERT_EQ(r["streams"].size(), 2u) << r;
  const Json& video = r["streams"][0];
  EXPECT_EQ(Keys(video), (std::vector<std::string>{"codec", "codec_long", "fps", "height", "pix_fmt", "type", "width"}));
  EXPECT_EQ(video["type"], "video");
  EXPECT_EQ(video["codec"], "h264");
  EXPECT_TRUE(video["codec_long"].get<std::string>().starts_with("H.264")) << video;
  EXPECT_EQ(video["width"], 160);
  EXPECT_TRUE(video["width"].is_number());
  EXPECT_EQ(video["height"], 120);
  // The rate stays the fraction from the probe's r_frame_rate, not a decimal; ProbeShapes shows
  // the same with 30000/1001.
  EXPECT_EQ(video["fps"], "25/1");
  EXPECT_EQ(video["pix_fmt"], "yuv420p");

  const Json& audio = r["streams"][1];
  EXPECT_EQ(Keys(audio), (std::vector<std::string>{"bit_rate", "channels", "codec", "codec_long", "sample_rate", "type"}));
  EXPECT_EQ(audio["type"], "audio");
  EXPECT_EQ(audio["codec"], "aac");
  // ffprobe writes the sample rate as a string and the channel count as a number, and the tool
  // passes both on unchanged.
  EXPECT_EQ(audio["sample_rate"], "44100");
  EXPECT_EQ(audio["channels"], 1);
  EXPECT_TRUE(audio["bit_rate"].is_string()) << audio;
}

TEST(GetFileInfoTest, SilentClipHasOneStream) {
  ToolFixture f;
  std::string clip = f.dir.File("silent.mkv");
  MakeClip(clip, ClipSpec{.seconds = 2, .audio = false});
  Json r = f.CallOk(kGetFileInfo, {{"input", clip}});
  ASSERT_EQ(r["streams"].size(), 1u) << r;
  EXPECT_EQ(r["streams"][0]["type"], "video");
  EXPECT_EQ(r["format"]["format"], "Matroska / WebM");
}

TEST(GetFileInfoTest, InvalidInputs) {
  ToolFixture f;
  std::string missing = f.dir.File("nope.mp4");
  // Null arguments, a missing member, an empty string, a number and an array end in one and the
  // same error, so a value of the wrong type counts as no value.
  for (const Json& args : {Json(nullptr), Json::object(), Json{{"input", ""}}, Json{{"input", 7}},
                           Json{{"input", Json::array({"a.mp4"})}}}) {
    EXPECT_EQ(f.Call(kGetFileInfo, args).text,
              R"({"error":true,"code":"INVALID_INPUT","message":"input is required","tool":"get_file_info"})")
        << args;
  }
  EXPECT_EQ(f.Call(kGetFileInfo, {{"input", missing}}).text,
            R"({"error":true,"code":"FILE_NOT_FOUND","message":"File not found: )" + missing +
                R"(","tool":"get_file_info"})");
  std::string text = f.dir.File("notes.txt");
  std::ofstream(text) << "not media";
  EXPECT_EQ(f.CallError(kGetFileInfo, {{"input", f.dir.path()}})["message"], f.dir.path() + " is not a regular file");
  // A file whose header is broken: the message names the file and the reason.
  Json e = f.CallError(kGetFileInfo, {{"input", text}});
  // The text file passes the path checks, so this error comes from the ffprobe run; it shares its
  // code with encode failures.
  EXPECT_EQ(e["code"], "FFMPEG_ENCODE_ERROR");
  EXPECT_EQ(e["message"], "ffprobe error: exit status 1\nstderr: " + text + ": Invalid data found when processing input");
}

// Twelve seconds as a phone or a download writes them: an MP4 with its index
// in front, and Matroska (its index after the data).
struct WholeFiles {
  ToolFixture f;
  std::string mp4 = f.dir.File("whole.mp4"), mkv = f.dir.File("whole.mkv");
  WholeFiles() {
    std::string plain = f.dir.File("plain.mp4");
    MakeClip(plain, ClipSpec{.seconds = 12, .width = 320, .height = 240});
    EXPECT_EQ(testing::RunCommand({"ffmpeg", "-v", "error", "-y", "-i", plain, "-c", "copy", "-movflags",
                                   "+faststart", mp4}),
              0);
    EXPECT_EQ(testing::RunCommand({"ffmpeg", "-v", "error", "-y", "-i", plain, "-c", "copy", mkv}), 0);
  }
  // The first `bytes` bytes of `whole` as a file of their own.
  std::string Cut(const std::string& whole, size_t bytes, const std::string& name) {
    std::string cut = f.dir.File(name);
    EXPECT_TRUE(WriteFile(cut, ReadFile(whole).value_or("").substr(0, bytes)));
    return cut;
  }
};

// Offset of the four bytes `tag` in `path`, which must hold them.
size_t OffsetOf(const std::string& path, std::string_view tag) {
  std::string bytes = ReadFile(path).value_or("");
  size_t at = bytes.rfind(tag);
  EXPECT_NE(at, std::string::npos) << path;
  return at;
}

TEST(GetFileInfoTest, CutShortFilesAreNamed) {
  WholeFiles w;
  for (const std::string& whole : {w.mp4, w.mkv}) {
    SCOPED_TRACE(whole);
    EXPECT_FALSE(w.f.CallOk(kGetFileInfo, {{"input", whole}}).contains("warning"));
    std::string cut = w.Cut(whole, std::filesystem::file_size(whole) * 2 / 5, "cut" + Extension(whole));
    Json r = w.f.CallOk(kGetFileInfo, {{"input", cut}});
    // The index still announces the whole length; the warning says where the
    // data a player can show ends.
    EXPECT_NEAR(std::stod(r["format"]["duration"].get<std::string>()), 12, 0.1) << r;
    constexpr std::string_view kSaid = "the file is cut short: its index announces 0:12 but the data ends at about 0:0";
    std::string warning = r.value("warning", "");
    ASSERT_TRUE(warning.starts_with(kSaid)) << r;
    double said = std::stod(warning.substr(kSaid.size()));
    testing::Decoded decoded = testing::DecodeFrames(cut);
    ASSERT_TRUE(decoded.spans.contains("video")) << cut;
    EXPECT_NEAR(said, decoded.spans["video"].end, 0.5) << warning;
  }
}

TEST(GetFileInfoTest, CutsThatLoseNoDataOrTheHeader) {
  WholeFiles w;
  // Matroska cut inside its index, which follows the data: every frame is
  // there, and the file is answered as whole.
  std::string no_index = w.Cut(w.mkv, OffsetOf(w.mkv, "\x1C\x53\xBB\x6B") + 20, "no index.mkv");
  EXPECT_FALSE(w.f.CallOk(kGetFileInfo, {{"input", no_index}}).contains("warning"));
  // An MP4 cut inside the index in front of its data, a cut file whose header
  // is damaged too, and an empty file: ffprobe cannot open them and says why.
  struct Case {
    std::string input;
    std::string said;
  };
  std::string in_index = w.Cut(w.mp4, OffsetOf(w.mp4, "moov") + 2000, "in index.mp4");
  std::string damaged = w.Cut(w.mp4, std::filesystem::file_size(w.mp4) / 2, "damaged.mp4");
  std::string bytes = ReadFile(damaged).value_or("");
  bytes.replace(0, 64, 64, 'Z');
  ASSERT_TRUE(WriteFile(damaged, bytes));
  std::string empty = w.Cut(w.mp4, 0, "empty.mp4");
  const Case cases[] = {
      {in_index, "error reading header\n" + in_index + ": End of file"},
      {damaged, "moov atom not found\n" + damaged + ": Invalid data found when processing input"},
      {empty, "moov atom not found\n" + empty + ": Invalid data found when processing input"},
  };
  for (const Case& c : cases) {
    Json e = w.f.CallError(kGetFileInfo, {{"input", c.input}});
    EXPECT_EQ(e["code"], "FFMPEG_ENCODE_ERROR");
    EXPECT_EQ(e["message"], "ffprobe error: exit status 1\nstderr: " + c.said);
  }
}

// get_file_info with a stand-in ffprobe that prints `probe`.
struct Canned {
  // f has to stay first: members are initialised in declaration order, and the next two take their
  // paths from f.dir. Destruction runs the other way, so the directory outlives the recorder.
  ToolFixture f;
  Recorder ffprobe{f.dir.File("rec_ffprobe")};
  std::string input = f.dir.File("any.mp4");
  explicit Canned(const std::string& probe) {
    f.ffmpeg = FfmpegRunner("ffmpeg", ffprobe.program());
    ffprobe.SetStdout(probe);
    std::ofstream(input) << "x";
  }
  ToolResult Call() { return f.Call(kGetFileInfo, {{"input", input}}); }
};

TEST(GetFileInfoTest, ProbeShapes) {
  struct Case {
    const char* probe;
    const char* text;
  };
  // Keys depend on codec_type: the width given for the subtitle and audio streams is left out of
  // the result. Entries that are not objects are dropped, so the list h264, mov_text, 5, {} gives
  // three streams, and [1,"a",null] gives none and thus null.
  const Case cases[] = {
      // No streams at all, or an empty list: null. No format object: {}.
      {R"({})", "{\n  \"format\": {},\n  \"streams\": null\n}"},
      {R"({"streams":[],"format":"x"})", "{\n  \"format\": {},\n  \"streams\": null\n}"},
      {R"({"streams":[1,"a",null]})", "{\n  \"format\": {},\n  \"streams\": null\n}"},
      // Members the probe lacks are null; values keep their JSON types.
      {R"({"format":{"duration":"12.345000","size":"1000","nb_streams":1}})",
       "{\n  \"format\": {\n    \"bit_rate\": null,\n    \"duration\": \"12.345000\",\n    \"filename\": null,\n"
       "    \"format\": null,\n    \"size_bytes\": \"1000\"\n  },\n  \"streams\": null\n}"},
      // A video stream without pix_fmt; a subtitle stream gets three keys;
      // a stream without codec_type gets three nulls.
      {R"({"streams":[{"codec_type":"video","codec_name":"h264","width":640,"height":360,"r_frame_rate":"30000/1001"},)"
       R"({"codec_type":"subtitle","codec_name":"mov_text","codec_long_name":"3GPP Timed Text","width":1}, 5, {}]})",
       "{\n  \"format\": {},\n  \"streams\": [\n"
       "    {\n      \"codec\": \"h264\",\n      \"codec_long\": null,\n      \"fps\": \"30000/1001\",\n"
       "      \"height\": 360,\n      \"pix_fmt\": null,\n      \"type\": \"video\",\n      \"width\": 640\n    },\n"
       "    {\n      \"codec\": \"mov_text\",\n      \"codec_long\": \"3GPP Timed Text\",\n      \"type\": \"subtitle\"\n"
       "    },\n"
       "    {\n      \"codec\": null,\n      \"codec_long\": null,\n      \"type\": null\n    }\n  ]\n}"},
      // An audio stream with a numeric sample rate keeps it a number.
      {R"({"streams":[{"codec_type":"audio","sample_rate":48000,"channels":2,"bit_rate":"128000","width":9}]})",
       "{\n  \"format\": {},\n  \"streams\": [\n    {\n      \"bit_rate\": \"128000\",\n      \"channels\": 2,\n"
       "      \"codec\": null,\n      \"codec_long\": null,\n      \"sample_rate\": 48000,\n      \"type\": \"audio\"\n"
       "    }\n  ]\n}"},
  };
  for (const Case& c : cases) {
    // A new recorder per case, so that Runs() below holds just this call's run and shows that one
    // probe supplies both format and streams.
    Canned canned(c.probe);
    ToolResult r = canned.Call();
    EXPECT_FALSE(r.is_error) << c.probe;
    EXPECT_EQ(r.text, c.text) << c.probe;
    EXPECT_EQ(canned.ffprobe.Runs(),
              (std::vector<std::vector<std::string>>{
                  {"-v", "quiet", "-print_format", "json", "-show_format", "-show_streams", canned.input}}));
  }
}

TEST(GetFileInfoTest, ProbeFailures) {
  Canned not_json("streams: none");
  Json e = not_json.f.CallError(kGetFileInfo, {{"input", not_json.input}});
  EXPECT_EQ(e["code"], "FFMPEG_ENCODE_ERROR");
  EXPECT_TRUE(e["message"].get<std::string>().starts_with("failed to parse ffprobe output: ")) << e;

  // Empty output is not valid JSON either, yet the expected message is about the exit status: the
  // status has to be checked before the output is parsed.
  Canned failing("");
  failing.ffprobe.SetStatus(1);
  failing.ffprobe.SetStderr("boom");
  e = failing.f.CallError(kGetFileInfo, {{"input", failing.input}});
  EXPECT_EQ(e["message"], "ffprobe error: exit status 1\nstderr: boom");
}

}  // namespace
}  // namespace rw
