// extract_audio and convert_video on corpus files: what is copied comes out
// bit-exact, what is re-encoded plays, and bad arguments start nothing.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/media_checks.h"
#include "support/media_corpus.h"
#include "support/test_support.h"
#include "tools/tools.h"

namespace rw {
namespace {

using testing::CorpusFile;
using testing::DecodeErrors;
using testing::Probe;
using testing::ProbeDuration;
using testing::RunCommand;
using testing::ToolFixture;

// The MD5 of the packets of one stream ("a:1", "v:0"), read without decoding.
std::string StreamMd5(const std::string& path, const std::string& stream) {
  std::string out;
  // With -c copy the stored packets go unchanged to the md5 muxer, which hashes their bytes alone,
  // so the same stream gives the same line from an MP4 and from a Matroska file. One re-encoded
  // packet is enough to change it.
  RunCommand({"ffmpeg", "-v", "error", "-i", path, "-map", "0:" + stream, "-c", "copy", "-f", "md5", "-"}, &out);
  return out;
}

// Each stream's codec_type:codec_name, in order.
std::vector<std::string> Streams(const std::string& path) {
  std::vector<std::string> streams;
  // value() returns the array by value, so the loop does not lean on the temporary that Probe
  // returned. A file without a stream list gives an empty vector, and a stream without a codec
  // name still gives an entry, such as "data:".
  for (const Json& s : Probe(path).value("streams", Json::array()))
    streams.push_back(s.value("codec_type", "") + ":" + s.value("codec_name", ""));
  return streams;
}

struct ExtractRow {
  const char* file;
  Json args;  // besides input
  // Compared with the tool's own "copied" answer. Rows with true also name a source_stream, so the
  // claim is checked against the packets; rows with false leave it empty.
  bool copied;
  // With its dot, since it is matched against the end of the output path.
  const char* ext;
  const char* source_stream;  // the stream a copy must equal ("" for none)
  double seconds;             // the output's length
};

// Holds no state: each row runs as a test of its own with a fresh ToolFixture. Instances register
// under the Corpus/ prefix, so the plain TEST below can use the same suite name.
class ExtractAudioTest : public ::testing::TestWithParam<ExtractRow> {};

TEST_P(ExtractAudioTest, CopiesWhatFitsAndEncodesTheRest) {
  const ExtractRow& row = GetParam();
  ToolFixture f;
  std::string input = CorpusFile(row.file);
  // The row is const and holds only a corpus name, so the arguments are copied before the full
  // input path is added.
  Json args = row.args;
  args["input"] = input;
  Json r = f.CallOk(kExtractAudio, args);
  std::string out = r["output"];
  EXPECT_EQ(r["copied"], row.copied) << r;
  EXPECT_TRUE(out.ends_with(row.ext)) << out;
  EXPECT_EQ(DecodeErrors(out), "");
  std::vector<std::string> streams = Streams(out);
  // Stops here on a mismatch, because streams[0] is read next.
  ASSERT_EQ(streams.size(), 1u) << out;
  EXPECT_TRUE(streams[0].starts_with("audio:")) << streams[0];
  // The first character of "" is the terminating zero, so re-encoded rows skip the hash. The
  // output's only stream is a:0 even when the source's was a:1, as with track 1 of two_tracks.mp4.
  if (*row.source_stream) {
    EXPECT_EQ(StreamMd5(out, "a:0"), StreamMd5(input, row.source_stream));
  }
  // The tolerance leaves room for whole codec frames: 1152 samples of MP3 at 44.1 kHz last about
  // 26 ms.
  EXPECT_NEAR(ProbeDuration(out), row.seconds, 0.06);
}

// Lengths follow from the cut: 1.5 to 3.25 gives 1.75, and a start at 2 in a 3 second file leaves
// 1. Rows without a format expect .mp3. Tests are named by row index, so a row inserted in the
// middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Corpus, ExtractAudioTest,
    ::testing::Values(ExtractRow{"h264_gop2.mp4", {{"format", "m4a"}}, true, ".m4a", "a:0", 6},
                      ExtractRow{"two_tracks.mp4", {{"format", "m4a"}, {"track", 1}}, true, ".m4a", "a:1", 3},
                      ExtractRow{"vp9.webm", {{"format", "opus"}}, true, ".opus", "a:0", 3},
                      ExtractRow{"mono44.mp3", Json::object(), true, ".mp3", "a:0", 3},
                      ExtractRow{"h264_gop2.mp4", {{"format", "wav"}, {"start", "1.5"}, {"end", "00:00:03.250"}}, false,
                                 ".wav", "", 1.75},
                      ExtractRow{"stereo48.m4a", {{"format", "flac"}}, false, ".flac", "", 3},
                      ExtractRow{"two_tracks.mp4", {{"bitrate", "96k"}, {"start", "2"}}, false, ".mp3", "", 1}),
    [](const ::testing::TestParamInfo<ExtractRow>& info) { return std::to_string(info.index); });

TEST(ExtractAudioTest, RefusesBeforeRunningAnything) {
  ToolFixture f;
  std::string clip = CorpusFile("two_tracks.mp4");
  // Tracks count from 0, so in a file with two of them 2 is the first number out of range.
  struct Case {
    Json args;
    const char* code;
    // Only a fragment of the message, so the wording around it may change.
    const char* says;
  } cases[] = {
      {{{"input", CorpusFile("screen.mp4")}}, "INVALID_INPUT", "has no audio stream"},
      {{{"input", clip}, {"track", 2}}, "INVALID_INPUT", "has 2 audio tracks"},
      {{{"input", clip}, {"track", -1}}, "INVALID_INPUT", "track"},
      {{{"input", clip}, {"format", "ogg"}}, "INVALID_INPUT", "format must be one of"},
      {{{"input", clip}, {"bitrate", "999k"}}, "INVALID_INPUT", "bitrate"},
      {{{"input", clip}, {"bitrate", "fast"}}, "INVALID_INPUT", "bitrate"},
      {{{"input", clip}, {"start", "2"}, {"end", "1"}}, "INVALID_TIMESTAMP", "not after"},
      {{{"input", clip}, {"start", "9"}}, "INVALID_TIMESTAMP", "past the end"},
      {{{"input", clip}, {"start", "1:xx"}}, "INVALID_TIMESTAMP", "start"},
      {{{"input", CorpusFile("mono44.mp3")}, {"output", CorpusFile("mono44.mp3")}}, "INVALID_INPUT", "overwrite"},
  };
  for (const Case& c : cases) {
    Json e = f.CallError(kExtractAudio, c.args);
    EXPECT_EQ(e["code"], c.code) << c.args;
    EXPECT_NE(e["message"].get<std::string>().find(c.says), std::string::npos) << e;
  }
  // One fixture serves all the cases, so a file left in the output folder by any of them fails
  // here.
  EXPECT_TRUE(testing::ListTree(f.config.OutputDir).empty());
}

TEST(ConvertVideoTest, CopyModeCopiesWhatTheContainerHolds) {
  ToolFixture f;
  // Matroska with SubRip to MP4: picture and sound copied, the text track
  // becomes MP4 text.
  std::string mkv = CorpusFile("subs.mkv");
  Json r = f.CallOk(kConvertVideo, {{"input", mkv}});
  std::string mp4 = r["output"];
  EXPECT_TRUE(mp4.ends_with("/subs.mp4")) << mp4;
  // Whole arrays are compared, so there must be one entry for each stream, in this order.
  EXPECT_EQ(r["copied"], Json::array({"video", "audio"}));
  EXPECT_EQ(r["encoded"], Json::array({"subtitle"}));
  EXPECT_EQ(Streams(mp4), (std::vector<std::string>{"video:h264", "audio:aac", "subtitle:mov_text"}));
  EXPECT_EQ(StreamMd5(mp4, "v:0"), StreamMd5(mkv, "v:0"));
  EXPECT_EQ(StreamMd5(mp4, "a:0"), StreamMd5(mkv, "a:0"));
  EXPECT_EQ(DecodeErrors(mp4), "");

  // Both sound tracks copied with their languages into Matroska.
  r = f.CallOk(kConvertVideo, {{"input", CorpusFile("two_tracks.mp4")}, {"format", "mkv"}});
  EXPECT_EQ(r["copied"], Json::array({"video", "audio", "audio"}));
  // The second track is the one to hash: ffmpeg left to choose for itself keeps a single audio
  // stream.
  EXPECT_EQ(StreamMd5(r["output"], "a:1"), StreamMd5(CorpusFile("two_tracks.mp4"), "a:1"));

  // H.264 cannot go into WebM: both streams are encoded for it.
  r = f.CallOk(kConvertVideo, {{"input", CorpusFile("mono44.mp4")}, {"format", "webm"}});
  EXPECT_EQ(r["encoded"], Json::array({"video", "audio"}));
  EXPECT_EQ(Streams(r["output"]), (std::vector<std::string>{"video:vp9", "audio:opus"}));
  EXPECT_EQ(DecodeErrors(r["output"]), "");
}

TEST(ConvertVideoTest, CompatibleModePlaysEverywhere) {
  ToolFixture f;
  Json r = f.CallOk(kConvertVideo, {{"input", CorpusFile("hevc_10bit.mp4")}, {"mode", "compatible"}});
  std::string out = r["output"];
  EXPECT_EQ(r["encoded"], Json::array({"video", "audio"}));
  Json probe = Probe(out);
  const Json& video = probe["streams"][0];
  EXPECT_EQ(video["codec_name"], "h264");
  // H.264 at 10 bits would report High 10 and yuv420p10le, so this line and the next together pin
  // the output to 8-bit 4:2:0.
  EXPECT_EQ(video["profile"], "High");
  EXPECT_EQ(video["pix_fmt"], "yuv420p");
  EXPECT_EQ(probe["streams"][1]["codec_name"], "aac");
  EXPECT_EQ(probe["streams"][1]["channels"], 2);
  // The index comes before the data, so playback starts before the download ends.
  std::ifstream file(out, std::ios::binary);
  // The extra parentheses round the first iterator keep this from being parsed as a function
  // declaration.
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_NE(bytes.find("moov"), std::string::npos);
  EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
  EXPECT_EQ(DecodeErrors(out), "");
  EXPECT_NEAR(ProbeDuration(out), 2, 0.1);
}

TEST(ConvertVideoTest, RefusesBeforeRunningAnything) {
  ToolFixture f;
  std::string clip = CorpusFile("h264_gop2.mp4");
  // No code field here: each of these cases expects INVALID_INPUT. mkv is refused only because of
  // the compatible mode, as the copy test above writes it, and mp3 because the input has no sound
  // to put in it.
  struct Case {
    Json args;
    const char* says;
  } cases[] = {
      {{{"input", clip}, {"format", "exe"}}, "format must be one of"},
      {{{"input", clip}, {"format", "../x"}}, "format must be one of"},
      {{{"input", clip}, {"mode", "fast"}}, "mode must be"},
      {{{"input", clip}, {"mode", "compatible"}, {"format", "mkv"}}, "writes MP4"},
      {{{"input", clip}, {"output", clip}}, "overwrite"},
      {{{"input", CorpusFile("screen.mp4")}, {"format", "mp3"}}, "has no stream"},
  };
  for (const Case& c : cases) {
    Json e = f.CallError(kConvertVideo, c.args);
    EXPECT_EQ(e["code"], "INVALID_INPUT") << c.args;
    EXPECT_NE(e["message"].get<std::string>().find(c.says), std::string::npos) << e;
  }
  EXPECT_TRUE(testing::ListTree(f.config.OutputDir).empty());
}

}  // namespace
}  // namespace rw
