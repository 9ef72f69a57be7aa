// Songs with their cover pictures through every tool that takes them: the
// copies cut the sound exactly and keep the cover as a cover, the tools that
// change containers keep it where the new container holds one, and the
// tools that need a picture find none. Real ffmpeg on corpus files.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/media_corpus.h"
#include "support/test_support.h"
#include "tools/tools.h"

namespace rw {
namespace {

using testing::CorpusFile;
using testing::CoverEntries;
using testing::DecodeErrors;
using testing::Probe;
using testing::ToolFixture;

// One frame of sound: AAC codes 1024 samples a frame, MP3 1152.
double AudioFrame(const std::string& file) { return (file.ends_with(".mp3") ? 1152 : 1024) / 44100.0; }

// What a media output holds, as a player sees it.
struct Streams {
  // Every video stream adds to exactly one of covers and pictures: covers when its attached_pic
  // flag is 1, pictures otherwise. A cover that a tool turned into an ordinary video track
  // therefore shows up as covers 0, pictures 1.
  int covers = 0, pictures = 0, sounds = 0;
  // Both stay at -1 when there is no sound, or when ffprobe leaves the value out for that stream.
  double sound_start = -1, sound_seconds = -1;
};

Streams StreamsOf(const std::string& path) {
  Streams s;
  Json probe = Probe(path);
  for (const Json& stream : probe.value("streams", Json::array())) {
    std::string type = stream.value("codec_type", "");
    bool cover = stream.value("disposition", Json::object()).value("attached_pic", 0) == 1;
    if (type == "video") ++(cover ? s.covers : s.pictures);
    // The post-increment counts each sound stream, while start and length come from the first one
    // alone.
    if (type == "audio" && s.sounds++ == 0) {
      // ffprobe writes these times as JSON strings, hence the string default and the atof.
      s.sound_start = std::atof(stream.value("start_time", "-1").c_str());
      s.sound_seconds = std::atof(stream.value("duration", "-1").c_str());
    }
  }
  return s;
}

// A row is a failure row when error is not empty. Call then looks at error and names and never
// reaches the numbers, which is why those rows pass 0, 0, false in their place.
struct Row {
  std::string name;
  const ToolDef* tool;
  std::string file;
  Json args;  // "$IN": the corpus file
  // Success: each output's sound lasts `seconds` within `frames` sound
  // frames, starts at 0 (within one frame), and the cover is there or not.
  double seconds = 0;
  // Counted in frames of the source: one AAC frame is 1024 / 44100 = 0.023 s. For an MP3 source
  // Call allows 4 frames instead, 4 * 1152 / 44100 = 0.104 s.
  double frames = 1;
  bool cover = true;
  // Failure: the code and a text the message holds.
  std::string error = "";
  std::string names = "";
};

// GoogleTest finds this function by its name and argument type and uses it to print a row in its
// messages; without it a row would come out as raw bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// GoogleTest accepts only letters, digits and underscores in parameter names, so "song_cover.m4a"
// becomes "song_cover_m4a". The cast is needed because isalnum is undefined for negative char
// values.
std::string Id(std::string text) {
  for (char& c : text)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return text;
}

// Walks arrays and objects to the bottom, since "$IN" also sits inside lists, as in the inputs of
// merge_clips. It replaces a string only when "$IN" is the whole of it, and returns a copy, so the
// row keeps its placeholder.
Json Fill(const Json& value, const std::string& input) {
  if (value.is_string() && value == "$IN") return input;
  if (!value.is_structured()) return value;
  Json out = value;
  for (auto& item : out.items()) item.value() = Fill(item.value(), input);
  return out;
}

// GoogleTest asks for this list while it registers the tests, before a test body runs, so rows
// hold plain corpus names and the paths are filled in later by Call.
std::vector<Row> Rows() {
  std::vector<Row> rows;
  const std::string kNoVideo = "has no video stream";
  for (const char* file : {"song_cover.m4a", "song_cover.mp3"}) {
    std::string id = Id(file);
    std::string other = std::string(file).ends_with(".mp3") ? "m4a" : "mp3";
    // A copy of MP3 keeps whole frames at both ends of the range.
    double copy_frames = other == "m4a" ? 2 : 1;
    // 1 to 4 is 3 s of sound.
    rows.push_back({"trim_video__" + id, &kTrimVideo, file, {{"input", "$IN"}, {"start", "1"}, {"end", "4"}}, 3,
                    copy_frames});
    // Two ranges of 1 s each make 2 s. Each range has two ends of its own that can be off, so the
    // allowance is doubled.
    rows.push_back({"cut_and_keep__" + id, &kCutAndKeep, file,
                    {{"input", "$IN"}, {"keep", {{{"start", "0"}, {"end", "1"}}, {{"start", "2"}, {"end", "3"}}}}},
                    2, 2 * copy_frames});
    // The songs last 5 s, so each half must last 2.5 s; Call checks the length of every output on
    // its own, not their sum.
    rows.push_back({"split_video__" + id, &kSplitVideo, file, {{"input", "$IN"}, {"parts", 2}}, 2.5, 2});
    rows.push_back({"merge_clips__" + id, &kMergeClips, file, {{"inputs", {"$IN", "$IN"}}}, 10, 2});
    rows.push_back({"add_intro_outro__" + id, &kAddIntroOutro, file, {{"input", "$IN"}, {"outro", "$IN"}}, 10, 2});
    rows.push_back({"extract_audio__" + id + "__to_" + other, &kExtractAudio, file,
                    {{"input", "$IN"}, {"format", other}}, 5, 2});
    rows.push_back({"extract_audio__" + id + "__to_wav", &kExtractAudio, file, {{"input", "$IN"}, {"format", "wav"}},
                    5, 2, false});
    rows.push_back({"convert_video__" + id + "__to_mp4", &kConvertVideo, file, {{"input", "$IN"}, {"format", "mp4"}},
                    5, 2});
    // No cover is expected in the Matroska file, and Call still wants 0 pictures there: the cover
    // has to be left out, not carried over as a video track.
    rows.push_back({"convert_video__" + id + "__to_mkv", &kConvertVideo, file, {{"input", "$IN"}, {"format", "mkv"}},
                    5, 2, false});
    rows.push_back({"normalize_audio__" + id, &kNormalizeAudio, file, {{"input", "$IN"}}, 5, 2});
    rows.push_back({"normalize_audio__" + id + "__to_" + other, &kNormalizeAudio, file,
                    {{"input", "$IN"}, {"output", "normalized." + other}}, 5, 2});
    // A cover is no picture to change, cut or look at.
    rows.push_back({"add_watermark__" + id, &kAddWatermark, file, {{"input", "$IN"}, {"text", "x"}}, 0, 0, false,
                    "FFMPEG_ENCODE_ERROR", kNoVideo});
    // Only the input is given; the expected message shows that the lack of a picture, not a
    // left-out option, is what ends the call.
    for (const ToolDef* tool : {&kZoomEffect, &kSpeedChange, &kMuteAudio, &kBlurRegion})
      rows.push_back({tool->decl.name + "__" + id, tool, file, {{"input", "$IN"}}, 0, 0, false, "FFMPEG_ENCODE_ERROR",
                      kNoVideo});
    // This text comes from a stream selection that finds nothing, so it differs from the message
    // of the rows around it.
    rows.push_back({"replace_audio__" + id, &kReplaceAudio, file, {{"video", "$IN"}, {"audio", "$IN"}}, 0, 0, false,
                    "FFMPEG_ENCODE_ERROR", "matches no streams"});
    rows.push_back({"crop_video__" + id, &kCropVideo, file, {{"input", "$IN"}, {"width", 100}, {"height", 100}}, 0, 0,
                    false, "INVALID_INPUT", kNoVideo});
    for (const ToolDef* tool : {&kPreviewVideo, &kDetectScenes})
      rows.push_back({tool->decl.name + "__" + id, tool, file, {{"input", "$IN"}}, 0, 0, false, "INVALID_INPUT",
                      kNoVideo});
  }
  // A cover alone: nothing to cut, join, hear or see.
  const std::string alone = "cover_only.m4a";
  // Starting at 1 s fails on the time check, before the kind of stream matters. The next row
  // starts at 0 to get past that check and reach the refusal about the cover.
  rows.push_back({"trim_video__cover_only", &kTrimVideo, alone, {{"input", "$IN"}, {"start", "1"}, {"end", "2"}}, 0,
                  0, false, "INVALID_TIMESTAMP", "past the end"});
  rows.push_back({"trim_video__cover_only__precise", &kTrimVideo, alone,
                  {{"input", "$IN"}, {"start", "0"}, {"end", "1"}, {"precise", true}}, 0, 0, false, "INVALID_INPUT",
                  "holds only a cover picture"});
  rows.push_back({"cut_and_keep__cover_only", &kCutAndKeep, alone,
                  {{"input", "$IN"}, {"keep", {{{"start", "0"}, {"end", "1"}}}}}, 0, 0, false, "INVALID_INPUT",
                  "holds only a cover picture"});
  rows.push_back({"split_video__cover_only", &kSplitVideo, alone, {{"input", "$IN"}, {"parts", 2}}, 0, 0, false,
                  "INVALID_INPUT", "holds only a cover picture"});
  rows.push_back({"merge_clips__cover_only", &kMergeClips, alone, {{"inputs", {"$IN", "$IN"}}}, 0, 0, false,
                  "INVALID_INPUT", "neither picture nor sound"});
  rows.push_back({"extract_audio__cover_only", &kExtractAudio, alone, {{"input", "$IN"}}, 0, 0, false, "INVALID_INPUT",
                  "has no audio stream"});
  rows.push_back({"convert_video__cover_only", &kConvertVideo, alone, {{"input", "$IN"}, {"format", "mkv"}}, 0, 0,
                  false, "INVALID_INPUT", "has no stream that a .mkv file can hold"});
  rows.push_back({"detect_silence__cover_only", &kDetectSilence, alone, {{"input", "$IN"}}, 0, 0, false,
                  "INVALID_INPUT", "has no audio stream"});
  rows.push_back({"add_watermark__cover_only", &kAddWatermark, alone, {{"input", "$IN"}, {"text", "x"}}, 0, 0, false,
                  "FFMPEG_ENCODE_ERROR", kNoVideo});
  rows.push_back({"generate_thumbnail__cover_only", &kGenerateThumbnail, alone, {{"input", "$IN"}, {"timestamp", "1"}},
                  0, 0, false, "FFMPEG_ENCODE_ERROR", kNoVideo});
  rows.push_back({"crop_video__cover_only", &kCropVideo, alone, {{"input", "$IN"}, {"width", 100}, {"height", 100}}, 0,
                  0, false, "INVALID_INPUT", kNoVideo});
  rows.push_back({"preview_video__cover_only", &kPreviewVideo, alone, {{"input", "$IN"}}, 0, 0, false, "INVALID_INPUT",
                  kNoVideo});
  return rows;
}

// Checks the corpus itself, so that a failure in the table below can be laid to a tool and not to
// a file that never held a proper cover.
TEST(CoversTest, TheFilesHoldWhatTheySay) {
  for (const testing::CorpusEntry& entry : CoverEntries()) {
    SCOPED_TRACE(entry.name);
    Streams s = StreamsOf(CorpusFile(entry.name));
    EXPECT_EQ(s.covers, 1);
    EXPECT_EQ(s.pictures, 0);
    EXPECT_EQ(s.sounds, entry.audio ? 1 : 0);
  }
  // Plain PNG inside the MP3's tag.
  Json probe = Probe(CorpusFile("song_cover.mp3"));
  // Index 1 because the sound is the first stream of this file and the cover the second.
  EXPECT_EQ(probe["streams"][1].value("codec_name", ""), "png") << probe;
}

class CoversTest : public ::testing::TestWithParam<Row> {};

TEST_P(CoversTest, Call) {
  const Row& row = GetParam();
  ToolFixture f;
  std::string input = CorpusFile(row.file);
  Json args = Fill(row.args, input);
  SCOPED_TRACE(row.tool->decl.name + " " + args.dump());
  // The error text decides which half of the test runs; a failure row ends here and no output is
  // looked at.
  if (!row.error.empty()) {
    Json error = f.CallError(*row.tool, args);
    EXPECT_EQ(error.value("code", ""), row.error) << error;
    EXPECT_NE(error.value("message", "").find(row.names), std::string::npos) << error;
    return;
  }
  Json result = f.CallOk(*row.tool, args);
  std::vector<std::string> outputs;
  // A tool answers with a single "output" or, like split_video, with an "outputs" list; both are
  // gathered so the same checks serve all tools.
  if (result.contains("output")) outputs.push_back(result["output"]);
  for (const Json& out : result.value("outputs", Json::array())) outputs.push_back(out);
  // Without this stop an answer that names no file would pass, because the loop below would have
  // nothing to check.
  ASSERT_FALSE(outputs.empty()) << result;
  double frame = AudioFrame(row.file);
  for (const std::string& out : outputs) {
    SCOPED_TRACE(out);
    Streams s = StreamsOf(out);
    EXPECT_EQ(s.sounds, 1);
    EXPECT_EQ(s.pictures, 0) << "the cover became a picture";
    EXPECT_EQ(s.covers, row.cover ? 1 : 0);
    // MP3's encoder delay and bit reservoir: as for any MP3 (the real-media table's gap).
    EXPECT_LE(s.sound_start, row.file.ends_with(".mp3") || out.ends_with(".mp3") ? 0.15 : frame)
        << "the sound starts late";
    // Some containers, Matroska among them, give no length per stream; the length of the whole
    // file stands in then.
    double seconds = s.sound_seconds > 0 ? s.sound_seconds : testing::ProbeDuration(out);
    // The frame is that of the source file, even where the output has another codec.
    EXPECT_NEAR(seconds, row.seconds, (row.file.ends_with(".mp3") ? 4 : row.frames) * frame);
    // Decoding the whole output must raise no complaint; the cut to 400 characters only keeps a
    // failure message readable.
    EXPECT_EQ(DecodeErrors(out).substr(0, 400), "");
  }
}

// GoogleTest needs these names to be unique, which is why each row's name carries the tool, the
// file and, where needed, the variant.
INSTANTIATE_TEST_SUITE_P(Covers, CoversTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
}  // namespace rw
