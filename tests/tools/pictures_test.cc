// Pictures as users have them, through every tool that re-encodes a picture
// or copies one beside new sound or subtitles: a window recorded at an odd
// size, 10-bit HEVC from a phone, a phone clip coded landscape and shown
// portrait, and a file with two sound tracks in two languages and a subtitle
// track. Whatever goes in, what comes out plays anywhere (an encoded picture
// is 8-bit 4:2:0 at even sizes, and the file decodes without a word), stands
// as the input was shown (portrait stays portrait, nothing is turned) and
// keeps every sound track in order, with its language, and the subtitle
// tracks its container can carry.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>

#include <gtest/gtest.h>

#include "support/media_checks.h"
#include "support/media_corpus.h"
#include "support/test_support.h"
#include "support/tool_checks.h"
#include "tools/tools.h"

namespace rw {
namespace {

using testing::CorpusFile;
using testing::FillPlaceholders;
using testing::MakeLogo;
using testing::DecodeErrors;
using testing::DisplaySize;
using testing::FramePixels;
using testing::Probe;
using testing::ProbeDuration;
using testing::RunCommand;
using testing::ToolFixture;

// What becomes of the picture.
enum class Picture {
  kEncoded,  // re-encoded at the size shown, odd sides one pixel shorter
  kZoomed,   // re-encoded at 1920x1080, or 1080x1920 when shown portrait
  kCopied,   // copied, its rotation with it
};
// What becomes of the sound tracks.
enum class Sound {
  kKept,      // every track, in order, with its language and its tone
  kNone,      // no sound
  kReplaced,  // one track: the 600 Hz tone of mono44.mp3
};
// What becomes of the subtitle tracks.
enum class Subtitles {
  kKept,        // every track of the input, with its language
  kNone,        // none
  kKeptPlusOne  // the input's, then the attached one
};

struct Row {
  std::string name = "";  // set by the table when left out
  const ToolDef* tool;
  std::string file = "";  // the corpus file the row is about: "$IN" in args
  Json args;         // also "$C:<corpus file>", "$SRT" (two cues), "$LOGO" (32x32 red)
  Picture picture = Picture::kEncoded;
  Sound sound = Sound::kKept;
  Subtitles subtitles = Subtitles::kKept;
  double seconds = -1;  // the output's length; -1: the input's
  double slack = 0.15;
  bool whisper = false;  // the whisper stand-in makes the subtitles
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name << " " << row.args.dump(); }

// ---------------------------------------------------------------------------
// What a user notices

Json FirstVideo(const Json& probe) {
  for (const Json& stream : probe.value("streams", Json::array()))
    if (stream.value("codec_type", "") == "video") return stream;
  return Json::object();
}

// The display rotation of the first picture (0 without one).
int Rotation(const Json& probe) {
  for (const Json& side : FirstVideo(probe).value("side_data_list", Json::array()))
    if (side.contains("rotation")) return side["rotation"].get<int>();
  return 0;
}

// The language tag of each stream of `type`, in order ("" for none, and for
// "und", which MP4 writes for none).
std::vector<std::string> Languages(const Json& probe, const std::string& type) {
  std::vector<std::string> languages;
  for (const Json& stream : probe.value("streams", Json::array())) {
    if (stream.value("codec_type", "") != type) continue;
    std::string language = stream.value("tags", Json::object()).value("language", "");
    languages.push_back(language == "und" ? "" : language);
  }
  return languages;
}

// The pitch of sound track `track` between 0.6 s and 1.4 s, counted from its
// zero crossings; 0 when it cannot be decoded.
double ToneHz(const std::string& path, int track) {
  std::string pcm;
  if (RunCommand({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a:" + std::to_string(track), "-af",
                  "atrim=start=0.6:end=1.4,pan=mono|c0=c0", "-ar", "16000", "-f", "s16le", "-"},
                 &pcm) != 0)
    return 0;
  size_t samples = pcm.size() / 2;
  if (samples < 2) return 0;
  auto at = [&](size_t i) {
    return static_cast<int16_t>(static_cast<uint8_t>(pcm[2 * i]) | (static_cast<uint8_t>(pcm[2 * i + 1]) << 8));
  };
  int crossings = 0;
  for (size_t i = 1; i < samples; ++i) crossings += (at(i - 1) < 0) != (at(i) < 0);
  return crossings / 2.0 / (samples / 16000.0);
}

// The mean brightness of the four corners (a sixth of each side) of the
// picture shown at one second: top-left, top-right, bottom-left, bottom-right.
std::vector<double> Corners(const std::string& path) {
  std::string grid = FramePixels(path, 1.0, "", 6, 6);
  if (grid.size() != 36) return {};
  auto at = [&](int row, int col) { return static_cast<double>(static_cast<unsigned char>(grid[row * 6 + col])); };
  return {at(0, 0), at(0, 5), at(5, 0), at(5, 5)};
}

// `size` with each odd side one pixel shorter.
std::pair<int, int> Even(std::pair<int, int> size) { return {size.first / 2 * 2, size.second / 2 * 2}; }

void ExpectPicture(const Row& row, const std::string& in, const Json& in_probe, const std::string& out,
                   const Json& out_probe) {
  Json video = FirstVideo(out_probe);
  ASSERT_TRUE(video.contains("codec_name")) << "no picture";
  auto shown = DisplaySize(in_probe);
  if (row.picture == Picture::kCopied) {
    EXPECT_EQ(DisplaySize(out_probe), shown);
    EXPECT_EQ(Rotation(out_probe), Rotation(in_probe)) << "a copied picture keeps its rotation";
    EXPECT_EQ(video.value("pix_fmt", ""), FirstVideo(in_probe).value("pix_fmt", ""));
  } else {
    bool portrait = shown.second > shown.first;
    std::pair<int, int> want = row.picture == Picture::kEncoded ? Even(shown)
                               : portrait                       ? std::make_pair(1080, 1920)
                                                                : std::make_pair(1920, 1080);
    EXPECT_EQ(DisplaySize(out_probe), want);
    EXPECT_EQ(Rotation(out_probe), 0) << "the picture is upright itself";
    EXPECT_EQ(video.value("pix_fmt", ""), "yuv420p");
    if (out.ends_with(".webm")) {
      EXPECT_EQ(video.value("codec_name", ""), "vp9");
    } else {
      EXPECT_EQ(video.value("codec_name", ""), "h264");
      EXPECT_EQ(video.value("profile", ""), "High");
    }
  }
  // The marker of the rotated clip stays where the input shows it.
  if (in.ends_with("rotated_marker.mp4")) {
    std::vector<double> corners = Corners(out);
    ASSERT_EQ(corners.size(), 4u);
    EXPECT_GT(corners[0], 180) << "no white square at the top-left: " << ::testing::PrintToString(corners);
    for (int k = 1; k < 4; ++k)
      EXPECT_LT(corners[k], 160) << "corner " << k << ": " << ::testing::PrintToString(corners);
  }
}

void ExpectSound(const Row& row, const std::string& in, const Json& in_probe, const std::string& out,
                 const Json& out_probe) {
  std::vector<std::string> languages = Languages(out_probe, "audio");
  switch (row.sound) {
    case Sound::kNone:
      EXPECT_TRUE(languages.empty()) << ::testing::PrintToString(languages);
      break;
    case Sound::kReplaced:
      ASSERT_EQ(languages.size(), 1u);
      EXPECT_NEAR(ToneHz(out, 0), 600, 30);
      break;
    case Sound::kKept:
      ASSERT_EQ(languages, Languages(in_probe, "audio"));
      for (size_t k = 0; k < languages.size(); ++k) {
        double want = ToneHz(in, static_cast<int>(k));
        EXPECT_NEAR(ToneHz(out, static_cast<int>(k)), want, want * 0.05) << "sound track " << k;
      }
      break;
  }
}

void ExpectSubtitles(const Row& row, const Json& in_probe, const Json& out_probe) {
  std::vector<std::string> want;
  if (row.subtitles != Subtitles::kNone) want = Languages(in_probe, "subtitle");
  std::vector<std::string> got = Languages(out_probe, "subtitle");
  if (row.subtitles == Subtitles::kKeptPlusOne) {
    ASSERT_EQ(got.size(), want.size() + 1);
    got.pop_back();
  }
  EXPECT_EQ(got, want);
}

// ---------------------------------------------------------------------------
// The table

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (const char* file :
       {"odd_321x241.mp4", "odd_321x241.webm", "hevc_10bit.mp4", "rotated_marker.mp4", "two_audio.mkv"}) {
    std::string id = file;
    for (char& c : id)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    double seconds = testing::CorpusInfo(file).seconds;
    bool webm = id.ends_with("_webm");
    auto add = [&](const std::string& what, Row row) {
      row.name = what + "__" + id;
      row.file = file;
      // The browser recording goes to H.264 where the tool lets it: the
      // encoder that refuses odd sizes.
      bool named = std::any_of(row.tool->decl.params.begin(), row.tool->decl.params.end(),
                               [](const Param& param) { return param.name == "output"; });
      if (webm && named && row.picture != Picture::kCopied) {
        row.args["output"] = what + ".mp4";
        row.name += "__into_mp4";
      }
      rows.push_back(std::move(row));
    };
    add("add_fade", {.tool = &kAddFade, .args = {{"input", "$IN"}, {"fade_in", 0.5}, {"fade_out", 0.5}}});
    add("add_watermark__text",
        {.tool = &kAddWatermark, .args = {{"input", "$IN"}, {"text", "REELWRIGHT"}, {"size", 16}}});
    add("add_watermark__image",
        {.tool = &kAddWatermark, .args = {{"input", "$IN"}, {"image", "$LOGO"}, {"position", "bottom-left"}}});
    add("blur_region",
        {.tool = &kBlurRegion, .args = {{"input", "$IN"}, {"x", 100}, {"y", 120}, {"w", 60}, {"h", 60}}});
    add("zoom_effect", {.tool = &kZoomEffect, .args = {{"input", "$IN"}}, .picture = Picture::kZoomed});
    add("color_grade", {.tool = &kColorGrade, .args = {{"input", "$IN"}, {"preset", "warm"}}});
    add("add_subtitle_file__burn_in", {.tool = &kAddSubtitleFile, .args = {{"video", "$IN"}, {"srt", "$SRT"}}});
    add("burn_captions", {.tool = &kBurnCaptions, .args = {{"input", "$IN"}, {"transcript", "$SRT"}}});
    add("generate_subtitles__burn_in",
        {.tool = &kGenerateSubtitles, .args = {{"input", "$IN"}, {"burn_in", true}}, .whisper = true});
    add("normalize_audio", {.tool = &kNormalizeAudio, .args = {{"input", "$IN"}}, .picture = Picture::kCopied});
    // Muting keeps what ffmpeg picks besides the picture: the one subtitle track.
    add("mute_audio",
        {.tool = &kMuteAudio, .args = {{"input", "$IN"}}, .picture = Picture::kCopied, .sound = Sound::kNone});
    add("remove_subtitles",
        {.tool = &kRemoveSubtitles,
         .args = {{"input", "$IN"}},
         .picture = Picture::kCopied,
         .subtitles = Subtitles::kNone});
    // An attached track is not cut: the file lasts until the last cue, 3.5 s.
    add("add_subtitle_file__soft",
        {.tool = &kAddSubtitleFile,
         .args = {{"video", "$IN"}, {"srt", "$SRT"}, {"burn_in", false}},
         .picture = Picture::kCopied,
         .subtitles = Subtitles::kKeptPlusOne,
         .seconds = std::max(seconds, 3.5)});
    // The new sound is 3 s long, and the copied picture stops with it.
    add("replace_audio",
        {.tool = &kReplaceAudio,
         .args = {{"video", "$IN"}, {"audio", "$C:mono44.mp3"}},
         .picture = Picture::kCopied,
         .sound = Sound::kReplaced,
         .subtitles = Subtitles::kNone,
         .seconds = std::min(seconds, 3.0),
         .slack = 0.3});
  }
  // Into another container: the sound tracks go along; the subtitle track
  // only where the container carries it.
  rows.push_back({.name = "color_grade__two_audio_mkv__into_mp4",
                  .tool = &kColorGrade,
                  .file = "two_audio.mkv",
                  .args = {{"input", "$IN"}, {"preset", "cool"}, {"output", "graded.mp4"}},
                  .subtitles = Subtitles::kNone});
  rows.push_back({.name = "add_fade__two_audio_mkv__sound_copied",
                  .tool = &kAddFade,
                  .file = "two_audio.mkv",
                  .args = {{"input", "$IN"}, {"fade_in", 0.5}, {"fade_audio", false}}});
  return rows;
}


class PicturesTest : public ::testing::TestWithParam<Row> {};

TEST_P(PicturesTest, PlaysUprightWithEveryTrack) {
  const Row& row = GetParam();
  ToolFixture f;
  if (row.whisper) f.whisper = WhisperRunner(REELWRIGHT_FIXTURES "/whisper_standin.sh", "medium");
  std::string in = CorpusFile(row.file);
  std::map<std::string, std::string> places = {{"$IN", in},
                                               {"$SRT", std::string(REELWRIGHT_FIXTURES) + "/corpus.srt"}};
  if (row.args.dump().find("$LOGO") != std::string::npos) places["$LOGO"] = MakeLogo(f.dir.path());
  Json args = FillPlaceholders(row.args, places);
  SCOPED_TRACE(row.tool->decl.name + " " + args.dump());

  Json result = f.CallOk(*row.tool, args);
  ASSERT_TRUE(result.contains("output")) << result;
  std::string out = result["output"];
  Json in_probe = Probe(in), out_probe = Probe(out);
  ASSERT_TRUE(out_probe.is_object()) << "ffprobe cannot read " << out;
  EXPECT_EQ(DecodeErrors(out).substr(0, 400), "");
  EXPECT_NEAR(ProbeDuration(out), row.seconds < 0 ? ProbeDuration(in) : row.seconds, row.slack);
  ExpectPicture(row, in, in_probe, out, out_probe);
  ExpectSound(row, in, in_probe, out, out_probe);
  ExpectSubtitles(row, in_probe, out_probe);
}

INSTANTIATE_TEST_SUITE_P(Pictures, PicturesTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// An MP4 text track cannot go into Matroska as it is: it arrives as SubRip,
// its language with it, beside both sound tracks.
TEST(PicturesTest, Mp4TextTrackArrivesInMatroskaAsSubRip) {
  ToolFixture f;
  std::string mp4 = f.dir.File("talk.mp4");
  std::string err;
  ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-i", CorpusFile("two_audio.mkv"), "-map", "0", "-c", "copy",
                        "-c:s", "mov_text", mp4},
                       nullptr, &err),
            0)
      << err;
  ASSERT_EQ(FirstVideo(Probe(mp4)).value("codec_name", ""), "h264");

  Json result = f.CallOk(kColorGrade, {{"input", mp4}, {"preset", "warm"}, {"output", "talk.mkv"}});
  std::string out = result["output"];
  Json probe = Probe(out);
  EXPECT_EQ(DecodeErrors(out), "");
  EXPECT_EQ(Languages(probe, "audio"), (std::vector<std::string>{"eng", "vie"}));
  EXPECT_EQ(Languages(probe, "subtitle"), (std::vector<std::string>{"eng"}));
  EXPECT_EQ(testing::FirstStream(out, "subtitle").value("codec_name", ""), "subrip");
}

}  // namespace
}  // namespace rw
