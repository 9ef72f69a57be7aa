// The files users have, through the cutting and export tools: several sound
// tracks with their languages, joins of copied segments that must decode
// cleanly, lossless export with sound, odd picture sizes, 10-bit sources and
// rotated phone clips. Real ffmpeg on corpus files the tests make.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/media_checks.h"
#include "support/media_corpus.h"
#include "support/test_support.h"
#include "tools/tools.h"
#include "tools/tracks.h"

namespace rw {
namespace {

using testing::CorpusEntries;
using testing::CorpusEntry;
using testing::CorpusFile;
using testing::FillPlaceholders;
using testing::DecodeErrors;
using testing::DisplaySize;
using testing::FramePixels;
using testing::MeanAbsDiff;
using testing::Probe;
using testing::ProbeDuration;
using testing::RunCommand;
using testing::ToolFixture;
using Strings = std::vector<std::string>;

// The file with two sound tracks: English at 440 Hz, French at 880 Hz.
constexpr const char* kTwoTracks = "two_tracks.mp4";
// Durations: a re-encode may differ by a few frames; a copy ends on the
// packets that decode before the asked end, up to a few frames past it.
constexpr double kSlack = 0.15;
constexpr double kCopySlack = 0.35;

Strings Outputs(const Json& result) {
  Strings outputs;
  if (result.contains("output")) outputs.push_back(result["output"]);
  for (const Json& out : result.value("outputs", Json::array())) outputs.push_back(out);
  return outputs;
}

// The language tag of each sound track, in order ("" for none).
Strings AudioLanguages(const std::string& path) {
  Strings languages;
  Json probe = Probe(path);
  for (const Json& stream : probe.value("streams", Json::array()))
    if (stream.value("codec_type", "") == "audio")
      languages.push_back(stream.value("tags", Json::object()).value("language", ""));
  return languages;
}

// The pitch of a sine tone on sound track `track`, from how often the
// wave crosses zero (0 when ffmpeg cannot tell).
double ToneHz(const std::string& path, int track) {
  std::string err;
  RunCommand({"ffmpeg", "-v", "info", "-nostats", "-i", path, "-map", "0:a:" + std::to_string(track), "-af",
              "aresample=48000,atrim=start=0.2:duration=0.5,astats", "-f", "null", "-"},
             nullptr, &err);
  const std::string key = "Zero crossings rate: ";
  size_t at = err.find(key);
  if (at == std::string::npos) return 0;
  return std::atof(err.c_str() + at + key.size()) * 48000 / 2;
}

// Both tracks there, in order, with their languages and their own sound.
void ExpectBothTracks(const std::string& out) {
  SCOPED_TRACE(out);
  EXPECT_EQ(AudioLanguages(out), (Strings{"eng", "fra"}));
  EXPECT_NEAR(ToneHz(out, 0), 440, 20);
  EXPECT_NEAR(ToneHz(out, 1), 880, 20);
  EXPECT_EQ(DecodeErrors(out).substr(0, 400), "");
}

// A copy of the two-track file at another size and rate, so that joining
// the two re-encodes; the tracks and their tags are kept.
std::string SmallerTwoTracks(const ToolFixture& f) {
  std::string out = f.dir.File("smaller.mp4"), err;
  EXPECT_EQ(RunCommand({"ffmpeg", "-y", "-v", "error", "-i", CorpusFile(kTwoTracks), "-map", "0", "-vf",
                        "scale=160:120", "-r", "20", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "copy", out},
                       nullptr, &err),
            0)
      << err;
  return out;
}

// The one rule for subtitle tracks, by the containers' names: what each
// kind of run may keep.
TEST(TracksTest, SubtitleCarriageByContainer) {
  using C = SubtitleCarriage;
  struct Case {
    const char *input, *output;
    bool may_convert;
    C want;
  };
  for (const Case& c : std::vector<Case>{{"a.mkv", "b.mkv", false, C::kAsTheyAre},
                                         {"a.mp4", "b.MP4", false, C::kAsTheyAre},
                                         {"a.webm", "b.mkv", false, C::kAsTheyAre},
                                         {"a.mka", "b.mkv", true, C::kAsTheyAre},
                                         {"a.mp4", "b.mkv", true, C::kConverted},
                                         {"a.mov", "b.mkv", false, C::kNone},
                                         {"a.mkv", "b.mp4", true, C::kNone},
                                         {"a.mkv", "b.webm", true, C::kNone},
                                         {"a.mp4", "b.m4a", true, C::kNone}}) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
    EXPECT_EQ(CarriageOfSubtitles(c.input, c.output, c.may_convert), c.want);
  }
  // Converted: the MP4 text tracks, counted among the subtitle tracks only.
  Json streams = Json::parse(R"([{"codec_type":"video","codec_name":"h264"},
                                 {"codec_type":"subtitle","codec_name":"subrip"},
                                 {"codec_type":"audio","codec_name":"aac"},
                                 {"codec_type":"subtitle","codec_name":"mov_text"}])");
  EXPECT_EQ(SubtitleArgs(C::kConverted, streams), (Strings{"-map", "0:s?", "-c:s", "copy", "-c:s:1", "srt"}));
  EXPECT_EQ(SubtitleArgs(C::kAsTheyAre, streams), (Strings{"-map", "0:s?", "-c:s", "copy"}));
  EXPECT_EQ(SubtitleArgs(C::kNone, streams), Strings{});
  EXPECT_EQ(CopyMaps("a.mp4", "b.mkv"), (Strings{"-map", "0:v?", "-map", "0:a?"}));
  EXPECT_EQ(CopyMaps("a.m4a", "b.m4a"), (Strings{"-map", "0:V?", "-map", "0:a?", "-map", "0:s?"}));
  EXPECT_EQ(CopyMaps("a.mkv", "b.mkv"), (Strings{"-map", "0:v?", "-map", "0:a?", "-map", "0:s?"}));
}

TEST(TracksTest, TheFixtureHasTwoDistinctTracks) {
  std::string input = CorpusFile(kTwoTracks);
  ExpectBothTracks(input);
}

// A call on the two-track file; "$IN" is the file, "$SMALLER" a copy of it
// at another size and rate (see SmallerTwoTracks).
struct TrackRow {
  std::string name;
  const ToolDef* tool;
  Json args;
  double seconds;  // of each output (-1: not checked)
  double slack;
};

void PrintTo(const TrackRow& row, std::ostream* os) { *os << row.name << " " << row.args.dump(); }

std::vector<TrackRow> TrackRows() {
  return {
      {"trim_video", &kTrimVideo, {{"input", "$IN"}, {"start", "1"}, {"end", "2"}}, 1, kCopySlack},
      {"cut_and_keep",
       &kCutAndKeep,
       {{"input", "$IN"}, {"keep", {{{"start", "0"}, {"end", "1"}}, {{"start", "2"}, {"end", "3"}}}}},
       2,
       2 * kCopySlack},
      {"split_video", &kSplitVideo, {{"input", "$IN"}, {"at", {"2"}}}, -1, 0},
      {"merge_clips__copied", &kMergeClips, {{"inputs", {"$IN", "$IN"}}, {"output", "copied.mp4"}}, 6, kSlack},
      {"merge_clips__reencoded",
       &kMergeClips,
       {{"inputs", {"$IN", "$SMALLER"}}, {"output", "joined.mp4"}},
       6,
       kSlack},
      {"add_intro_outro__reencoded_into_matroska",
       &kAddIntroOutro,
       {{"input", "$IN"}, {"intro", "$SMALLER"}, {"output", "joined.mkv"}},
       6,
       kSlack},
      {"speed_change", &kSpeedChange, {{"input", "$IN"}, {"speed", 2}}, 1.5, kSlack},
      {"export_video", &kExportVideo, {{"input", "$IN"}, {"quality", "small"}}, 3, kSlack},
  };
}

class EveryTrackTest : public ::testing::TestWithParam<TrackRow> {};

// Every tool that writes sound keeps both tracks of the input, in order,
// with their languages.
TEST_P(EveryTrackTest, BothTracksKept) {
  const TrackRow& row = GetParam();
  ToolFixture f;
  std::map<std::string, std::string> places = {{"$IN", CorpusFile(kTwoTracks)}};
  if (row.args.dump().find("$SMALLER") != std::string::npos) places["$SMALLER"] = SmallerTwoTracks(f);
  Strings outputs = Outputs(f.CallOk(*row.tool, FillPlaceholders(row.args, places)));
  ASSERT_FALSE(outputs.empty());
  for (const std::string& out : outputs) {
    ExpectBothTracks(out);
    if (row.seconds > 0) {
      EXPECT_NEAR(ProbeDuration(out), row.seconds, row.slack) << out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tracks, EveryTrackTest, ::testing::ValuesIn(TrackRows()),
                         [](const ::testing::TestParamInfo<TrackRow>& info) { return info.param.name; });

// Clips with different numbers of tracks join on the first.
TEST(TracksTest, JoinsOfDifferingTrackCountsKeepTheFirst) {
  ToolFixture f;
  std::string two = CorpusFile(kTwoTracks), one = CorpusFile("mono44.mp4");
  std::string out = f.CallOk(kMergeClips, {{"inputs", {two, one}}, {"output", "mixed.mp4"}})["output"];
  EXPECT_EQ(AudioLanguages(out), (Strings{"eng"}));
  EXPECT_NEAR(ToneHz(out, 0), 440, 20);
  EXPECT_EQ(DecodeErrors(out).substr(0, 400), "");
  EXPECT_NEAR(ProbeDuration(out), 6, kSlack);
}

// A microphone in mono beside stereo desktop sound: a re-encoding join keeps
// each track's own channels.
TEST(TracksTest, ReencodedJoinsKeepEachTracksChannels) {
  ToolFixture f;
  Strings clips;
  for (const char* size : {"320x240", "160x120"}) {
    std::string clip = f.dir.File(std::string("mic_desktop_") + size + ".mp4"), err;
    ASSERT_EQ(RunCommand({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i",
                          std::string("testsrc2=size=") + size + ":rate=25:duration=1", "-f", "lavfi", "-i",
                          "sine=frequency=440:duration=1,aformat=channel_layouts=mono", "-f", "lavfi", "-i",
                          "sine=frequency=880:duration=1,aformat=channel_layouts=stereo", "-map", "0", "-map", "1",
                          "-map", "2", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", clip},
                         nullptr, &err),
              0)
        << err;
    clips.push_back(clip);
  }
  std::string out = f.CallOk(kMergeClips, {{"inputs", clips}, {"output", "joined.mp4"}})["output"];
  std::vector<int> channels;
  for (const Json& stream : Probe(out).value("streams", Json::array()))
    if (stream.value("codec_type", "") == "audio") channels.push_back(stream.value("channels", 0));
  EXPECT_EQ(channels, (std::vector<int>{1, 2}));
  EXPECT_NEAR(ToneHz(out, 0), 440, 20);
  EXPECT_NEAR(ToneHz(out, 1), 880, 20);
  EXPECT_EQ(DecodeErrors(out).substr(0, 400), "");
}

// The corpus files with picture and sound.
Strings Audiovisual() {
  Strings names;
  for (const CorpusEntry& e : CorpusEntries())
    if (e.video && e.audio) names.push_back(e.name);
  return names;
}

class JoinedCopyTest : public ::testing::TestWithParam<std::string> {};

// Copied segments joined together decode without a single complaint:
// cut_and_keep in order and out of order (the head of the file after a
// later part), and the file joined to itself by copy.
TEST_P(JoinedCopyTest, DecodesCleanly) {
  const CorpusEntry& e = testing::CorpusInfo(GetParam());
  ToolFixture f;
  std::string input = CorpusFile(e.name);
  int half = static_cast<int>(e.seconds / 2);
  Json head = {{"start", "0"}, {"end", "1"}};
  Json middle = {{"start", std::to_string(half)}, {"end", std::to_string(half + 1)}};
  Json cut = f.CallOk(kCutAndKeep, {{"input", input}, {"keep", {head, middle}}, {"output", "in_order_" + e.name}});
  Json reordered =
      f.CallOk(kCutAndKeep, {{"input", input}, {"keep", {middle, head}}, {"output", "reordered_" + e.name}});
  Json merged = f.CallOk(kMergeClips, {{"inputs", {input, input}}});
  for (const Json& result : {cut, reordered, merged}) {
    std::string out = result["output"];
    EXPECT_EQ(DecodeErrors(out).substr(0, 400), "") << out;
    EXPECT_EQ(testing::StreamTypes(out), testing::StreamTypes(input)) << out;
  }
  EXPECT_NEAR(ProbeDuration(merged["output"]), 2 * e.seconds, kSlack);
}

INSTANTIATE_TEST_SUITE_P(Tracks, JoinedCopyTest, ::testing::ValuesIn(Audiovisual()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string id = info.param;
                           for (char& c : id)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return id;
                         });

// The decoded sound of track `track` as 24-bit PCM, hashed: the precision
// ALAC and FLAC keep of a source decoded to floating point.
std::string SoundMd5(const std::string& path, int track) {
  std::string out, err;
  EXPECT_EQ(RunCommand({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a:" + std::to_string(track), "-c:a",
                        "pcm_s24le", "-f", "md5", "-"},
                       &out, &err),
            0)
      << err;
  return out;
}

TEST(TracksTest, LosslessExportDecodesIdenticalWithSound) {
  struct Case {
    const char* file;
    const char* output;  // "": the default name, .mp4
    const char* audio_codec;
    const char* pix_fmt;
  };
  const Case cases[] = {
      {kTwoTracks, "", "alac", "yuv420p"},
      {"hevc_10bit.mp4", "deep.mkv", "flac", "yuv420p10le"},  // the source's depth is kept
      {"rotated_marker.mp4", "phone.mov", "alac", "yuv420p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ToolFixture f;
    std::string input = CorpusFile(c.file);
    Json args = {{"input", input}, {"preset", "lossless"}};
    if (*c.output) args["output"] = c.output;
    std::string out = f.CallOk(kExportVideo, args)["output"];
    EXPECT_EQ(std::filesystem::path(out).extension(), *c.output ? std::filesystem::path(c.output).extension() : ".mp4");
    Json probe = Probe(out);
    int tracks = 0;
    for (const Json& stream : probe.value("streams", Json::array())) {
      if (stream.value("codec_type", "") == "video") {
        EXPECT_EQ(stream.value("pix_fmt", ""), c.pix_fmt);
      }
      if (stream.value("codec_type", "") == "audio") {
        EXPECT_EQ(stream.value("codec_name", ""), c.audio_codec);
        EXPECT_EQ(SoundMd5(out, tracks), SoundMd5(input, tracks)) << "track " << tracks;
        ++tracks;
      }
    }
    EXPECT_EQ(tracks, static_cast<int>(AudioLanguages(input).size()));
    // Untagged tracks read "und" in MP4 and nothing in Matroska.
    auto tagged = [](Strings languages) {
      for (std::string& language : languages)
        if (language == "und") language = "";
      return languages;
    };
    EXPECT_EQ(tagged(AudioLanguages(out)), tagged(AudioLanguages(input)));
    // Shown the same way (a phone clip upright), frame for frame.
    EXPECT_EQ(DisplaySize(probe), DisplaySize(input));
    EXPECT_EQ(testing::FrameHashes({"-i", out}), testing::FrameHashes({"-i", input}));
    EXPECT_EQ(DecodeErrors(out).substr(0, 400), "");
  }
}

// ---------------------------------------------------------------------------
// Pictures: any size, 8 bits, upright

enum class Shape { kAsShown, kPortrait1080, kShortSide720, kGif };

struct PictureRow {
  std::string name;
  const ToolDef* tool;
  std::string file;  // "$IN" in args
  Json args;         // "$C:<name>": another corpus file
  Shape shape = Shape::kAsShown;
  std::string codec = "h264";
};

void PrintTo(const PictureRow& row, std::ostream* os) { *os << row.name << " " << row.args.dump(); }

// The displayed size of the input, each side cut to even.
std::pair<int, int> EvenShown(const std::string& input) {
  auto [w, h] = DisplaySize(input);
  return {w / 2 * 2, h / 2 * 2};
}

std::vector<PictureRow> PictureRows() {
  std::vector<PictureRow> rows;
  for (const char* file : {"odd_321x241.webm", "hevc_10bit.mp4", "rotated_marker.mp4"}) {
    std::string id = std::string(file).substr(0, std::string(file).find('.'));
    rows.push_back({"speed_change__" + id, &kSpeedChange, file, {{"input", "$IN"}, {"speed", 2}, {"output", "s.mp4"}}});
    // The main clip sets the frame; the other is fitted into it.
    rows.push_back({"merge_clips__" + id,
                    &kMergeClips,
                    file,
                    {{"inputs", {"$IN", "$C:mono44.mp4"}}, {"output", "m.mp4"}}});
    for (const char* preset : {"", "youtube", "lossless"}) {
      Json args = {{"input", "$IN"}};
      if (*preset) args["preset"] = preset;
      rows.push_back({"export_video__" + id + "__" + (*preset ? preset : "default"), &kExportVideo, file, args});
    }
    rows.push_back({"export_video__" + id + "__gif",
                    &kExportVideo,
                    file,
                    {{"input", "$IN"}, {"preset", "gif"}, {"format", "gif"}},
                    Shape::kGif,
                    "gif"});
  }
  // A portrait main clip keeps its portrait frame; a landscape intro is
  // boxed into it.
  rows.push_back({"add_intro_outro__rotated_marker",
                  &kAddIntroOutro,
                  "rotated_marker.mp4",
                  {{"input", "$IN"}, {"intro", "$C:mono44.mp4"}}});
  rows.push_back({"export_video__rotated_marker__tiktok",
                  &kExportVideo,
                  "rotated_marker.mp4",
                  {{"input", "$IN"}, {"preset", "tiktok"}},
                  Shape::kPortrait1080});
  rows.push_back({"export_video__odd__tiktok",
                  &kExportVideo,
                  "odd_321x241.webm",
                  {{"input", "$IN"}, {"preset", "tiktok"}},
                  Shape::kPortrait1080});
  for (const char* preset : {"twitter", "discord"}) {
    rows.push_back({std::string("export_video__rotated_marker__") + preset,
                    &kExportVideo,
                    "rotated_marker.mp4",
                    {{"input", "$IN"}, {"preset", preset}},
                    Shape::kShortSide720});
  }
  rows.push_back({"export_video__odd__web",
                  &kExportVideo,
                  "odd_321x241.webm",
                  {{"input", "$IN"}, {"preset", "web"}},
                  Shape::kShortSide720});
  return rows;
}

class PictureTest : public ::testing::TestWithParam<PictureRow> {};

TEST_P(PictureTest, EvenEightBitAndUpright) {
  const PictureRow& row = GetParam();
  ToolFixture f;
  std::string input = CorpusFile(row.file);
  bool lossless = row.args.value("preset", "") == "lossless";
  std::string out = f.CallOk(*row.tool, FillPlaceholders(row.args, {{"$IN", input}}))["output"];
  SCOPED_TRACE(out);
  Json probe = Probe(out);
  Json video;
  for (const Json& stream : probe.value("streams", Json::array()))
    if (stream.value("codec_type", "") == "video" && video.is_null()) video = stream;
  ASSERT_TRUE(video.is_object()) << probe;
  EXPECT_EQ(video.value("codec_name", ""), row.codec);
  EXPECT_EQ(DecodeErrors(out).substr(0, 400), "");

  auto [in_w, in_h] = DisplaySize(input);
  auto [w, h] = DisplaySize(probe);
  bool portrait = in_h > in_w;
  switch (row.shape) {
    case Shape::kAsShown:
      EXPECT_EQ(std::make_pair(w, h), EvenShown(input));
      break;
    case Shape::kPortrait1080:
      EXPECT_EQ(std::make_pair(w, h), std::make_pair(1080, 1920));
      break;
    case Shape::kShortSide720:
      EXPECT_EQ(std::min(w, h), 720);
      EXPECT_NEAR(static_cast<double>(w) / h, static_cast<double>(in_w) / in_h, 0.01);
      break;
    case Shape::kGif:
      EXPECT_EQ(w, 480);
      EXPECT_NEAR(static_cast<double>(w) / h, static_cast<double>(in_w) / in_h, 0.01);
      break;
  }
  // TikTok's frame is portrait whatever comes in.
  if (row.shape != Shape::kPortrait1080) {
    EXPECT_EQ(h > w, portrait) << "the displayed orientation changed";
  }
  if (row.codec == "h264") {
    EXPECT_EQ(w % 2, 0);
    EXPECT_EQ(h % 2, 0);
    // The lossless preset keeps the source's depth; everything else plays on phones.
    if (!lossless) {
      EXPECT_EQ(video.value("pix_fmt", ""), "yuv420p");
    }
  }
  // What the picture shows: the input's first frame, the same way up
  // (the intro comes first in add_intro_outro; tiktok's frame is boxed).
  if (row.tool != &kAddIntroOutro && row.shape != Shape::kPortrait1080) {
    std::string got = FramePixels(out, 0, "", 48, 48), want = FramePixels(input, 0, "", 48, 48);
    EXPECT_LT(MeanAbsDiff(got, want), 12) << "not the input's picture, or not the same way up";
  }
  if (row.shape == Shape::kPortrait1080 && std::abs(static_cast<double>(in_w) / in_h - 9.0 / 16) < 0.01) {
    // A 9:16 clip fills the portrait frame, edge to edge.
    std::string got = FramePixels(out, 0, "", 27, 48), want = FramePixels(input, 0, "", 27, 48);
    EXPECT_LT(MeanAbsDiff(got, want), 12) << "the portrait clip does not fill the frame";
  }
}

INSTANTIATE_TEST_SUITE_P(Tracks, PictureTest, ::testing::ValuesIn(PictureRows()),
                         [](const ::testing::TestParamInfo<PictureRow>& info) { return info.param.name; });

}  // namespace
}  // namespace rw
