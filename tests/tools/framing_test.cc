// crop_video, resize_video and rotate_video on real media: what part of the
// picture a crop keeps (a marked box lands where the anchor puts it), the
// sizes and bars a resize makes, where a marked corner goes when the picture
// turns, and that sizes are those of the picture as shown. The results play
// anywhere (8-bit 4:2:0, even sizes, no rotation left), keep every sound
// track, and copy the sound bit for bit when the container stays.
#include "tools/framing.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/media_checks.h"
#include "support/media_corpus.h"
#include "support/test_support.h"
#include "support/tool_checks.h"
#include "tools/tools.h"

namespace rw {
namespace {

using testing::CorpusFile;
using testing::DecodeErrors;
using testing::DisplaySize;
using testing::FilesUnder;
using testing::FirstStream;
using testing::FramePixels;
using testing::PacketMd5;
using testing::Probe;
using testing::ProbeDuration;
using testing::RunCommand;
using testing::TempDir;
using testing::ToolFixture;

// ---------------------------------------------------------------------------
// The arithmetic

TEST(FramingMathTest, AspectCropKeepsTheLargestEvenRectangleWhereTheAnchorSays) {
  // Expected rectangles read x, y, width, height. The struct pairs each with the picture, aspect
  // and anchor that should give it, so a new case is one row.
  struct Case {
    FrameSize picture;
    const char* aspect;
    Anchor anchor;
    FrameRect want;
  };
  // Offsets follow from the space the crop leaves over. 320 - 134 = 186 columns are spare, so
  // centre starts at 93 and right at 186. An anchor on the axis with nothing to spare falls back
  // to the middle, as top does for 9:16 (x 93) and left does for 2:1 (y 40). Only sizes are made
  // even: 321 - 134 gives x 187. 1920x1080 at 9:16 is 607.5 wide, cut to 606. At 1:10000 the width
  // rounds down to nothing, reported as an all-zero rectangle.
  const Case cases[] = {
      // 240 * 9 / 16 = 135, made even.
      {{320, 240}, "9:16", Anchor::kCenter, {93, 0, 134, 240}},
      {{320, 240}, "9:16", Anchor::kLeft, {0, 0, 134, 240}},
      {{320, 240}, "9:16", Anchor::kRight, {186, 0, 134, 240}},
      {{320, 240}, "9:16", Anchor::kTop, {93, 0, 134, 240}},
      {{320, 240}, "2:1", Anchor::kTop, {0, 0, 320, 160}},
      {{320, 240}, "2:1", Anchor::kBottom, {0, 80, 320, 160}},
      {{320, 240}, "2:1", Anchor::kLeft, {0, 40, 320, 160}},
      {{320, 240}, "1:1", Anchor::kTopRight, {80, 0, 240, 240}},
      {{320, 240}, "1:1", Anchor::kBottomLeft, {0, 0, 240, 240}},
      {{320, 240}, "4:3", Anchor::kBottomRight, {0, 0, 320, 240}},
      {{240, 320}, "1:1", Anchor::kBottom, {0, 80, 240, 240}},
      {{1920, 1080}, "9:16", Anchor::kCenter, {657, 0, 606, 1080}},
      {{321, 241}, "9:16", Anchor::kRight, {187, 0, 134, 240}},
      {{321, 241}, "16:9", Anchor::kBottom, {0, 61, 320, 180}},
      {{320, 240}, "1:10000", Anchor::kCenter, {0, 0, 0, 0}},
  };
  // The trace prints the anchor as its enum number, because a scoped enum has no stream output of
  // its own.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.picture.width << "x" << c.picture.height << " " << c.aspect << " "
                                      << static_cast<int>(c.anchor));
    auto aspect = ParseAspect(c.aspect);
    // An unreadable aspect ends the whole test here, since the next line dereferences the
    // optional.
    ASSERT_TRUE(aspect);
    FrameRect got = AspectCrop(c.picture, *aspect, c.anchor);
    EXPECT_EQ(got, c.want) << got.x << "," << got.y << " " << got.width << "x" << got.height;
  }
}

// Each parser answers with an optional that is empty for text outside its set, so callers can tell
// a bad name from a default.
TEST(FramingMathTest, NamesAreReadFromFixedSets) {
  // 10000 is the largest number either side of the colon may be; the refused list below holds
  // 10001 to fix that limit from the other side.
  for (const char* good : {"9:16", "1:1", "16:9", "10000:1"}) EXPECT_TRUE(ParseAspect(good)) << good;
  // The whole text has to be a ratio. Signs, decimals, spaces, a third number or anything after a
  // valid ratio make it unreadable instead of being dropped, and a number too long for an int is
  // refused, not wrapped round into range.
  for (const char* bad : {"", "9", "9/16", "9:", ":16", "0:16", "9:0", "-9:16", "9.5:16", "10001:1", "9:16:1",
                          " 9:16", "9:16,crop=1:1", "999999999999:1"})
    EXPECT_FALSE(ParseAspect(bad)) << bad;
  EXPECT_EQ(ParseAnchor("bottom_right"), Anchor::kBottomRight);
  for (const char* bad : {"", "middle", "Center", "top-left", "center,"}) EXPECT_FALSE(ParseAnchor(bad)) << bad;
  EXPECT_EQ(ParseFit("crop"), Fit::kCrop);
  EXPECT_FALSE(ParseFit("zoom"));
  // Empty text and "none" both mean no flip, so leaving the argument out is no error, while an
  // unknown word still gives an empty optional.
  EXPECT_EQ(ParseFlip(""), Flip::kNone);
  EXPECT_EQ(ParseFlip("none"), Flip::kNone);
  EXPECT_EQ(ParseFlip("vertical"), Flip::kVertical);
  EXPECT_FALSE(ParseFlip("diagonal"));
}

// A side of 0 stands for "not given" and is worked out from the other one. With both sides given,
// the picture's aspect plays no part in the target.
TEST(FramingMathTest, ResizeTargetsAreEvenAndKeepTheAspectOfOneSide) {
  EXPECT_EQ(ResizeTarget({320, 240}, 160, 0), (FrameSize{160, 120}));
  EXPECT_EQ(ResizeTarget({320, 240}, 0, 120), (FrameSize{160, 120}));
  // 161 is made even as 160, and the other side comes out even too: 161 * 240 / 320 = 120.75
  // becomes 120.
  EXPECT_EQ(ResizeTarget({320, 240}, 161, 0), (FrameSize{160, 120}));
  EXPECT_EQ(ResizeTarget({321, 241}, 160, 0), (FrameSize{160, 120}));
  EXPECT_EQ(ResizeTarget({1080, 1920}, 0, 1280), (FrameSize{720, 1280}));
  // Both sides given: each is only rounded down to even, so 101x51 becomes 100x50 although the
  // picture is 4:3.
  EXPECT_EQ(ResizeTarget({320, 240}, 101, 51), (FrameSize{100, 50}));
  // 2 * 2 / 4000 is far below one pixel, so the missing side is raised to 2, the smallest even
  // size, instead of reaching 0.
  EXPECT_EQ(ResizeTarget({4000, 2}, 2, 0), (FrameSize{2, 2}));
}

// The flip is applied after the turn, so the order of the filters in the chain matters: a quarter
// turn followed by hflip is a different picture from hflip followed by the same turn.
TEST(FramingMathTest, TurnsAndFlipsBecomeTheShortestFilterChain) {
  EXPECT_EQ(RotateFilter(90, Flip::kNone), "transpose=clock");
  EXPECT_EQ(RotateFilter(-90, Flip::kNone), "transpose=cclock");
  // 270 clockwise is the same as one quarter turn counterclockwise, so one transpose does it
  // instead of three.
  EXPECT_EQ(RotateFilter(270, Flip::kHorizontal), "transpose=cclock,hflip");
  EXPECT_EQ(RotateFilter(180, Flip::kNone), "hflip,vflip");
  // Half a turn is hflip plus vflip. The requested hflip cancels the first of them and leaves
  // vflip alone.
  EXPECT_EQ(RotateFilter(180, Flip::kHorizontal), "vflip");
  EXPECT_EQ(RotateFilter(0, Flip::kVertical), "vflip");
  // An empty chain says that there is nothing to do.
  EXPECT_EQ(RotateFilter(0, Flip::kNone), "");
  // A quarter turn swaps the sides and half a turn leaves them. The odd sizes come back unchanged:
  // this step does no rounding to even.
  EXPECT_EQ(Turned({321, 241}, -90), (FrameSize{241, 321}));
  EXPECT_EQ(Turned({321, 241}, 180), (FrameSize{321, 241}));
}

// ---------------------------------------------------------------------------
// What a user sees

// A clip as a user might crop or turn it: 320x240, 2 s, mid-grey with a
// white square at the top-left and a black one at the bottom-right, and a
// 440 Hz tone in AAC. Made once for the whole run.
std::string MarkedClip() {
  // The directory is static so that the clip lasts as long as the path handed out, up to the end
  // of the run. It is declared before the path because the path's initializer writes into it.
  static TempDir dir;
  static const std::string path = [] {
    std::string p = dir.File("marked.mp4");
    std::string err;
    // EXPECT and not ASSERT, because an ASSERT can't be used in a function that returns a value.
    // The squares are 48 pixels wide and high, more than the 40x30 of an eighth of each side, so a
    // marked corner cell lies wholly inside its square and averages to a clear white or black.
    EXPECT_EQ(RunCommand({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i",
                          "color=c=0x808080:size=320x240:rate=25:duration=2,"
                          "drawbox=x=0:y=0:w=48:h=48:color=white:t=fill,"
                          "drawbox=x=272:y=192:w=48:h=48:color=black:t=fill",
                          "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264",
                          "-preset", "veryfast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", p},
                         nullptr, &err),
              0)
        << err;
    return p;
  }();
  return path;
}

// What a corner of the picture shown at one second holds.
enum Mark { kWhite, kBlack, kGrey };
// Indexed by Mark, so the order has to match the enum.
const char* const kMarkNames[] = {"white", "black", "grey"};

// The four corners (an eighth of each side) of the picture at one second:
// top-left, top-right, bottom-left, bottom-right.
std::vector<Mark> Corners(const std::string& path) {
  // The frame is shrunk to 8 by 8 cells of one brightness byte each. One second is the middle of
  // the two-second marked clip, clear of both ends.
  std::string grid = FramePixels(path, 1.0, "", 8, 8);
  // A frame that couldn't be read gives an empty list. Callers compare it as text, use at(), which
  // throws, or check the size before they index.
  if (grid.size() != 64) return {};
  std::vector<Mark> marks;
  // The cells run row by row, so 0 and 7 are the ends of the first row and 56 (7 * 8) and 63 the
  // ends of the last.
  for (int at : {0, 7, 56, 63}) {
    int level = static_cast<unsigned char>(grid[at]);
    // The cell goes through unsigned char first, because a plain char may be signed and white
    // would then read as negative. The clip's grey is 0x80 = 128, well between the limits of 60
    // and 190, which leaves room for the small shifts that encoding and scaling cause.
    marks.push_back(level > 190 ? kWhite : level < 60 ? kBlack : kGrey);
  }
  return marks;
}

// Corners are compared as words so that a failure reads "white grey grey grey" and not a list of
// enum numbers.
std::string Names(const std::vector<Mark>& marks) {
  std::string text;
  for (Mark m : marks) text += std::string(text.empty() ? "" : " ") + kMarkNames[m];
  return text;
}

// The rotation a player would still apply to the first picture (0: none).
int Rotation(const std::string& path) {
  // A rotation can be recorded in two places: as side data on the stream, or as a "rotate" tag
  // holding text. The side data is looked at first, and the tag counts only when no side data
  // entry has a rotation. A file without a picture counts as 0.
  Json video = FirstStream(path, "video");
  if (!video.is_object()) return 0;
  for (const Json& side : video.value("side_data_list", Json::array()))
    if (side.contains("rotation")) return side["rotation"].get<int>();
  return std::atoi(video.value("tags", Json::object()).value("rotate", "0").c_str());
}

// The MD5 of the packets of sound track `track`, read without decoding.
std::string TrackMd5(const std::string& path, int track) {
  // "0:a:N" counts among the sound tracks alone, so track 1 is the second sound track wherever the
  // picture and subtitles sit in the file. With "-c copy" the packets are hashed as stored, so a
  // re-encode shows even if it sounds the same. A failed run gives an empty string.
  std::string out;
  if (RunCommand({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a:" + std::to_string(track), "-c", "copy", "-f",
                  "md5", "-"},
                 &out) != 0)
    return "";
  return out;
}

int AudioTracks(const std::string& path) {
  // Each comparison adds 0 or 1. A file with no stream list counts as having no tracks.
  int tracks = 0;
  for (const Json& stream : Probe(path).value("streams", Json::array()))
    tracks += stream.value("codec_type", "") == "audio";
  return tracks;
}

// An output that plays anywhere: decodes without a word, 8-bit 4:2:0,
// upright by itself, as long as the input, every sound track kept.
void ExpectPlayable(const std::string& in, const std::string& out) {
  // Any decoder message fails the check. The cut to 400 characters only keeps the failure report
  // short, since a broken file can print a line for each frame.
  EXPECT_EQ(DecodeErrors(out).substr(0, 400), "");
  Json video = FirstStream(out, "video");
  // This ASSERT leaves the helper and not the test that called it, so the caller's later checks
  // still run.
  ASSERT_TRUE(video.is_object()) << "no picture in " << out;
  EXPECT_EQ(video.value("pix_fmt", ""), "yuv420p");
  EXPECT_EQ(Rotation(out), 0) << "a rotation is left in " << out;
  // The length may differ a little, because sound and picture frames seldom end at the same
  // moment. 0.15 s is less than four frames at 25 a second, so a lost stretch of the clip still
  // shows.
  EXPECT_NEAR(ProbeDuration(out), ProbeDuration(in), 0.15);
  EXPECT_EQ(AudioTracks(out), AudioTracks(in));
}

// The corners are listed in the order Corners returns them: top-left, top-right, bottom-left,
// bottom-right. The size is that of the result.
struct AnchorCase {
  const char* aspect;
  const char* anchor;  // nullptr: left out (centre)
  int width, height;
  std::vector<Mark> corners;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of the type;
// otherwise a failure prints the raw bytes of the struct. The null anchor is replaced because
// streaming a null char pointer is undefined.
void PrintTo(const AnchorCase& c, std::ostream* os) {
  *os << c.aspect << " " << (c.anchor ? c.anchor : "(default)");
}

class CropAnchorTest : public ::testing::TestWithParam<AnchorCase> {};

// Checks the size twice, first as the tool reports it and then as the written file shows it, so
// that a right answer about a wrong file doesn't pass.
TEST_P(CropAnchorTest, TheMarkedBoxLandsWhereTheAnchorPutsIt) {
  const AnchorCase& c = GetParam();
  ToolFixture f;
  std::string in = MarkedClip();
  Json args = {{"input", in}, {"aspect", c.aspect}};
  // With a null anchor the argument is missing altogether, which tests the tool's own default and
  // not the word "center".
  if (c.anchor) args["anchor"] = c.anchor;
  Json result = f.CallOk(kCropVideo, args);
  std::string out = result.value("output", "");
  // With no output argument, the name is the input's with "_cropped" added, in the output
  // directory and with the input's extension. The same container is what lets the sound be copied
  // below.
  EXPECT_EQ(out, f.config.OutputDir + "/marked_cropped.mp4");
  EXPECT_EQ(result["width"], c.width);
  EXPECT_EQ(result["height"], c.height);
  EXPECT_EQ(DisplaySize(out), std::make_pair(c.width, c.height));
  EXPECT_EQ(Names(Corners(out)), Names(c.corners));
  ExpectPlayable(in, out);
  EXPECT_EQ(PacketMd5(out, "a"), PacketMd5(in, "a")) << "the sound is copied as it is";
}

// The white square covers columns and rows 0 to 47, the black one columns 272 to 319 and rows 192
// to 239. At 9:16, left keeps columns 0 to 133 and so only white, right keeps 186 to 319 and so
// only black, and the default keeps 93 to 226 and so neither. At 2:1, top stops at row 159, above
// the black square. 4:3 is the whole picture, with both.
INSTANTIATE_TEST_SUITE_P(
    Anchors, CropAnchorTest,
    ::testing::Values(AnchorCase{"9:16", "left", 134, 240, {kWhite, kGrey, kGrey, kGrey}},
                      AnchorCase{"9:16", nullptr, 134, 240, {kGrey, kGrey, kGrey, kGrey}},
                      AnchorCase{"9:16", "right", 134, 240, {kGrey, kGrey, kGrey, kBlack}},
                      AnchorCase{"2:1", "top", 320, 160, {kWhite, kGrey, kGrey, kGrey}},
                      AnchorCase{"2:1", "bottom", 320, 160, {kGrey, kGrey, kGrey, kBlack}},
                      AnchorCase{"1:1", "top_left", 240, 240, {kWhite, kGrey, kGrey, kGrey}},
                      AnchorCase{"1:1", "bottom_right", 240, 240, {kGrey, kGrey, kGrey, kBlack}},
                      AnchorCase{"4:3", "center", 320, 240, {kWhite, kGrey, kGrey, kBlack}}),
    [](const ::testing::TestParamInfo<AnchorCase>& info) {
      // A test name may hold only letters, digits and underscores, so 9:16 becomes 9x16.
      std::string name = std::string(info.param.aspect) + "_" + (info.param.anchor ? info.param.anchor : "default");
      for (char& ch : name)
        if (ch == ':') ch = 'x';
      return name;
    });

TEST(CropVideoTest, APixelRectangleKeepsThatPartOfThePicture) {
  ToolFixture f;
  // The crop takes columns 150 to 309 and rows 120 to 239. The black square then begins at column
  // 122 and row 72 of the result, and fills the bottom-right cell, which begins at column 140 and
  // row 105.
  std::string in = MarkedClip();
  // Near the bottom-right corner, with the black square in its own; an odd
  // width loses its last column.
  Json result = f.CallOk(kCropVideo, {{"input", in}, {"x", 150}, {"y", 120}, {"width", 161}, {"height", 120},
                                      {"output", "quarter.mkv"}});
  std::string out = result["output"];
  // A bare file name given as output lands in the output directory too.
  EXPECT_EQ(out, f.config.OutputDir + "/quarter.mkv");
  // Rounding to even takes from the width and leaves the position where it was asked for.
  EXPECT_EQ(result["x"], 150);
  EXPECT_EQ(result["width"], 160);
  EXPECT_EQ(DisplaySize(out), std::make_pair(160, 120));
  EXPECT_EQ(Names(Corners(out)), "grey grey grey black");
  ExpectPlayable(in, out);
  // The codec is the same as in the input, so this check shows that a track of that kind is there,
  // not that its packets are unchanged.
  EXPECT_EQ(FirstStream(out, "audio").value("codec_name", ""), "aac") << "re-encoded for another container";
}

// Positions and sizes are those of the picture as shown: a clip coded
// 320x240 and shown 240x320, with its white square at the shown top-left.
TEST(CropVideoTest, ARotatedClipIsCroppedAsShown) {
  ToolFixture f;
  std::string in = CorpusFile("rotated_marker.mp4");
  std::string top = f.CallOk(kCropVideo, {{"input", in}, {"aspect", "1:1"}, {"anchor", "top"}, {"output", "top.mp4"}})
                        .value("output", "");
  EXPECT_EQ(DisplaySize(top), std::make_pair(240, 240));
  // at() throws if no frame could be read, which fails the test instead of reading past the end of
  // an empty list.
  EXPECT_EQ(Corners(top).at(0), kWhite);
  ExpectPlayable(in, top);

  // 200 + 120 = 320 ends exactly on the lower edge, which is still inside. Had the tool measured
  // the coded 320x240 picture, the same rectangle would have been refused.
  std::string rect = f.CallOk(kCropVideo, {{"input", in}, {"x", 0}, {"y", 200}, {"width", 240}, {"height", 120}})
                         .value("output", "");
  EXPECT_EQ(DisplaySize(rect), std::make_pair(240, 120));
  EXPECT_NE(Corners(rect).at(0), kWhite);
  // No output name was given here, so the container stays and the sound has to match packet for
  // packet.
  EXPECT_EQ(PacketMd5(rect, "a"), PacketMd5(in, "a"));

  // 320 wide is outside the picture as shown.
  Json refused = f.CallError(kCropVideo, {{"input", in}, {"x", 0}, {"y", 0}, {"width", 320}, {"height", 240}});
  // The reverse of the rectangle above: 320x240 would fit the coded picture exactly, so only a
  // check against the shown size refuses it.
  EXPECT_EQ(refused["code"], "INVALID_INPUT");
  EXPECT_EQ(refused["message"], "x + width (0 + 320 = 320) reaches outside the 240x320 picture");
}

// A picture of wide pixels (240x240 coded, each pixel 4:3, shown 320x240),
// as DVDs and some camcorders record: sizes are those shown, and the result
// has square pixels.
TEST(ResizeVideoTest, WidePixelsAreMeasuredAsShown) {
  ToolFixture f;
  std::string in = f.dir.File("wide.mp4");
  std::string err;
  // The square is drawn 36 coded pixels wide, which the 4:3 pixels show as 48, so it looks as it
  // does in the marked clip. ASSERT stops the test if the clip can't be made, since the rest
  // depends on it.
  ASSERT_EQ(RunCommand({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i",
                        "color=c=0x808080:size=240x240:rate=25:duration=2,"
                        "drawbox=x=0:y=0:w=36:h=48:color=white:t=fill,setsar=4/3",
                        "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", in},
                       nullptr, &err),
            0)
      << err;
  // 160 wide from a picture shown 320x240 gives 120. Measured on the coded 240x240 it would give
  // 160, so this number tells the two apart.
  Json resized = f.CallOk(kResizeVideo, {{"input", in}, {"width", 160}});
  EXPECT_EQ(resized["height"], 120);
  Json cropped = f.CallOk(kCropVideo, {{"input", in}, {"aspect", "1:1"}, {"anchor", "left"}});
  // 240x240 is also the coded size, so the numbers alone would not show a crop that did nothing.
  // The check for square pixels below is what does.
  EXPECT_EQ(cropped["width"], 240);
  EXPECT_EQ(cropped["height"], 240);
  for (const Json& result : {resized, cropped}) {
    std::string out = result["output"];
    Json video = FirstStream(out, "video");
    // Here the coded size is compared with the reported one, not the shown size. The two agree
    // only if the wide pixels were really resampled.
    EXPECT_EQ(std::make_pair(video.value("width", 0), video.value("height", 0)),
              std::make_pair(result["width"].get<int>(), result["height"].get<int>()));
    // ffprobe reports 0:1 when the file states no pixel shape, and may leave the field out;
    // players take both as square.
    std::string sar = video.value("sample_aspect_ratio", "1:1");
    EXPECT_TRUE(sar == "1:1" || sar == "0:1") << sar;
    EXPECT_EQ(Corners(out).at(0), kWhite) << out;
    ExpectPlayable(in, out);
  }
}

// The arguments leave out the input, which the test adds, because the clip is made at run time and
// not when the table is built.
struct ResizeCase {
  const char* name;
  Json args;
  int width, height;
  bool bars;                  // black rows at the top and bottom, the picture between
  std::vector<Mark> corners;  // without bars: the four corners
};

void PrintTo(const ResizeCase& c, std::ostream* os) { *os << c.name << " " << c.args.dump(); }

class ResizeTest : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(ResizeTest, SizesAspectAndBars) {
  const ResizeCase& c = GetParam();
  ToolFixture f;
  std::string in = MarkedClip();
  // The parameter is const and shared, so the input is added to a copy.
  Json args = c.args;
  args["input"] = in;
  Json result = f.CallOk(kResizeVideo, args);
  std::string out = result.value("output", "");
  EXPECT_EQ(out, f.config.OutputDir + "/marked_resized.mp4");
  EXPECT_EQ(result["width"], c.width);
  EXPECT_EQ(result["height"], c.height);
  EXPECT_EQ(DisplaySize(out), std::make_pair(c.width, c.height));
  Json video = FirstStream(out, "video");
  std::string sar = video.value("sample_aspect_ratio", "1:1");
  EXPECT_TRUE(sar == "1:1" || sar == "0:1") << sar;
  ExpectPlayable(in, out);
  EXPECT_EQ(PacketMd5(out, "a"), PacketMd5(in, "a"));

  // The grid is read here as well as in Corners, because bars have to be judged over whole rows
  // and not just at the ends.
  std::string grid = FramePixels(out, 1.0, "", 8, 8);
  ASSERT_EQ(grid.size(), 64u);
  // The mean of the eight cells of one row. A bar has to be dark over its full width, so a row of
  // grey picture with dark ends would not pass as one.
  auto row_mean = [&](int row) {
    double sum = 0;
    for (int col = 0; col < 8; ++col) sum += static_cast<unsigned char>(grid[row * 8 + col]);
    return sum / 8;
  };
  // In the padded 160x240 result each grid row covers 30 pixel rows. The 60-row bars fill grid
  // rows 0, 1, 6 and 7 and the picture fills 2 to 5. Row 4 covers pixel rows 120 to 149, where the
  // picture is plain grey, about 128 and well over 90.
  if (c.bars) {
    EXPECT_LT(row_mean(0), 30) << "no black bar at the top";
    EXPECT_LT(row_mean(7), 30) << "no black bar at the bottom";
    EXPECT_GT(row_mean(4), 90) << "no picture between the bars";
  } else {
    EXPECT_EQ(Names(Corners(out)), Names(c.corners));
  }
}

// The padded case leaves its corners empty because the branch for bars doesn't read them.
// Stretching halves the width only: the 48-pixel square becomes 24 wide and still fills its
// 20-pixel corner cell. A width of 161 checks the rounding on a real file, and a height of 480
// checks that a picture can be enlarged.
INSTANTIATE_TEST_SUITE_P(
    Fits, ResizeTest,
    ::testing::Values(
        // 320x240 into 160x240: scaled to 160x120 with 60 rows of black above and below.
        ResizeCase{"pad", {{"width", 160}, {"height", 240}}, 160, 240, true, {}},
        // Scaled to cover (320x240 as it is), then both squares cut away at the sides.
        ResizeCase{"crop", {{"width", 160}, {"height", 240}, {"fit", "crop"}}, 160, 240, false,
                   {kGrey, kGrey, kGrey, kGrey}},
        ResizeCase{"stretch", {{"width", 160}, {"height", 240}, {"fit", "stretch"}}, 160, 240, false,
                   {kWhite, kGrey, kGrey, kBlack}},
        ResizeCase{"width_alone", {{"width", 161}}, 160, 120, false, {kWhite, kGrey, kGrey, kBlack}},
        ResizeCase{"height_alone", {{"height", 480}}, 640, 480, false, {kWhite, kGrey, kGrey, kBlack}}),
    [](const ::testing::TestParamInfo<ResizeCase>& info) { return std::string(info.param.name); });

// The size is that of the turned picture, so quarter turns list 240x320 for the 320x240 clip.
struct RotateCase {
  const char* name;
  Json args;
  int width, height;
  std::vector<Mark> corners;
};

void PrintTo(const RotateCase& c, std::ostream* os) { *os << c.name << " " << c.args.dump(); }

class RotateTest : public ::testing::TestWithParam<RotateCase> {};

// The two marks sit in opposite corners and differ in colour, so a turn the wrong way, a missing
// flip and a flip along the wrong axis each give a different list of corners.
TEST_P(RotateTest, TheMarkedCornerLandsWhereExpected) {
  const RotateCase& c = GetParam();
  ToolFixture f;
  std::string in = MarkedClip();
  Json args = c.args;
  args["input"] = in;
  Json result = f.CallOk(kRotateVideo, args);
  std::string out = result.value("output", "");
  EXPECT_EQ(out, f.config.OutputDir + "/marked_rotated.mp4");
  EXPECT_EQ(result["width"], c.width);
  EXPECT_EQ(result["height"], c.height);
  EXPECT_EQ(DisplaySize(out), std::make_pair(c.width, c.height));
  EXPECT_EQ(Names(Corners(out)), Names(c.corners));
  ExpectPlayable(in, out);
  EXPECT_EQ(PacketMd5(out, "a"), PacketMd5(in, "a"));
}

// Clockwise by 90, white goes from top-left to top-right and black from bottom-right to
// bottom-left, hence grey, white, black, grey. 270 and -90 are the same turn and share one
// expected list. The mirrored case has the same corners as cw90 and differs from it in size:
// 320x240 against 240x320.
INSTANTIATE_TEST_SUITE_P(
    Turns, RotateTest,
    ::testing::Values(RotateCase{"cw90", {{"degrees", 90}}, 240, 320, {kGrey, kWhite, kBlack, kGrey}},
                      RotateCase{"cw180", {{"degrees", 180}}, 320, 240, {kBlack, kGrey, kGrey, kWhite}},
                      RotateCase{"cw270", {{"degrees", 270}}, 240, 320, {kGrey, kBlack, kWhite, kGrey}},
                      RotateCase{"ccw90", {{"degrees", -90}}, 240, 320, {kGrey, kBlack, kWhite, kGrey}},
                      RotateCase{"mirror", {{"flip", "horizontal"}}, 320, 240, {kGrey, kWhite, kBlack, kGrey}},
                      RotateCase{"upside_down", {{"flip", "vertical"}}, 320, 240, {kGrey, kBlack, kWhite, kGrey}},
                      // Turned to the top-right, then mirrored back to the left.
                      RotateCase{"cw90_mirror", {{"degrees", 90}, {"flip", "horizontal"}}, 240, 320,
                                 {kWhite, kGrey, kGrey, kBlack}}),
    [](const ::testing::TestParamInfo<RotateCase>& info) { return std::string(info.param.name); });

// "Rotate what I see": a clip shown portrait with its square at the top-left
// turns from there, and the result carries no rotation of its own.
TEST(RotateVideoTest, ARotatedClipTurnsFromHowItIsShown) {
  ToolFixture f;
  std::string in = CorpusFile("rotated_marker.mp4");
  Json result = f.CallOk(kRotateVideo, {{"input", in}, {"degrees", 90}});
  std::string out = result["output"];
  // The clip is shown 240x320, so a quarter turn makes it 320x240.
  EXPECT_EQ(result["width"], 320);
  EXPECT_EQ(result["height"], 240);
  EXPECT_EQ(DisplaySize(out), std::make_pair(320, 240));
  Json video = FirstStream(out, "video");
  // The turn has to be in the pixels themselves. If the input's rotation were carried along as
  // well, a player would turn the picture a second time.
  EXPECT_EQ(video.value("width", 0), 320) << "coded as shown";
  EXPECT_FALSE(video.contains("side_data_list")) << video.dump();
  std::vector<Mark> corners = Corners(out);
  // The size is checked before the list is indexed, because Corners returns an empty list when it
  // can't read the frame.
  ASSERT_EQ(corners.size(), 4u);
  EXPECT_EQ(corners[1], kWhite) << Names(corners);
  ExpectPlayable(in, out);
}

// Every tool over the corpus files it applies to: odd sizes, 10-bit, VP9 in
// WebM, MPEG-4 in AVI, two sound tracks with a subtitle track in Matroska.
struct CorpusCase {
  // Points at the tool's own definition, so one test body can call any of the three tools and name
  // it in its messages.
  const ToolDef* tool;
  const char* file;
  Json args;
  int width, height;
  // True where the output keeps the input's container and the packets have to match. For a file
  // without sound it makes no difference, because the loop over the tracks does not run.
  bool sound_copied;
};

void PrintTo(const CorpusCase& c, std::ostream* os) {
  *os << c.tool->decl.name << " " << c.file << " " << c.args.dump();
}

class FramingCorpusTest : public ::testing::TestWithParam<CorpusCase> {};

// Adds to the shared playability check the things that depend on the container: the picture codec,
// whether the sound was copied, and what becomes of subtitles.
TEST_P(FramingCorpusTest, PlaysWithEverySoundTrack) {
  const CorpusCase& c = GetParam();
  ToolFixture f;
  std::string in = CorpusFile(c.file);
  Json args = c.args;
  args["input"] = in;
  SCOPED_TRACE(c.tool->decl.name + " " + args.dump());
  Json result = f.CallOk(*c.tool, args);
  std::string out = result.value("output", "");
  EXPECT_EQ(DisplaySize(out), std::make_pair(c.width, c.height));
  EXPECT_EQ(result["width"], c.width);
  EXPECT_EQ(result["height"], c.height);
  ExpectPlayable(in, out);
  Json video = FirstStream(out, "video");
  // The extension is taken from the output and not the input, since some cases ask for another
  // container.
  std::string ext = out.substr(out.rfind('.'));
  // The picture codec follows the container, not the source: the 10-bit HEVC input is expected
  // back as H.264 in MP4.
  EXPECT_EQ(video.value("codec_name", ""), ext == ".webm" ? "vp9" : ext == ".avi" ? "mpeg4" : "h264");
  // Tracks are compared one by one, so two tracks that changed places would show even though their
  // number is right.
  for (int t = 0; t < AudioTracks(in); ++t) {
    if (c.sound_copied) {
      EXPECT_EQ(TrackMd5(out, t), TrackMd5(in, t)) << "sound track " << t;
    } else {
      // Re-encoded sound can't match the source, so it is enough that the track exists and can be
      // read: TrackMd5 gives an empty string when ffmpeg fails.
      EXPECT_NE(TrackMd5(out, t), "") << "sound track " << t;
    }
  }
  // Subtitle tracks stay where the container carries them.
  int in_subs = 0, out_subs = 0;
  for (const Json& s : Probe(in).value("streams", Json::array())) in_subs += s.value("codec_type", "") == "subtitle";
  for (const Json& s : Probe(out).value("streams", Json::array())) out_subs += s.value("codec_type", "") == "subtitle";
  // Subtitles are compared only when the container stays. The Matroska clip mirrored into MP4 is
  // left out of this check.
  if (ext == in.substr(in.rfind('.'))) {
    EXPECT_EQ(out_subs, in_subs);
  }
}

std::vector<CorpusCase> CorpusCases() {
  // Sizes come out even from odd sources: 321x241 turned is 241x321, written as 240x320. The
  // portrait clip at height 320 gets 320 * 1080 / 1920 = 180. The two cases that name an MP4
  // output for a WebM or Matroska input are the ones marked as not copying the sound.
  Json vertical = {{"aspect", "9:16"}};
  return {
      {&kCropVideo, "odd_321x241.mp4", vertical, 134, 240, true},
      {&kResizeVideo, "odd_321x241.mp4", {{"width", 160}}, 160, 120, true},
      {&kRotateVideo, "odd_321x241.mp4", {{"degrees", 90}}, 240, 320, true},
      {&kCropVideo, "odd_321x241.webm", vertical, 134, 240, true},
      {&kRotateVideo, "odd_321x241.webm", {{"degrees", -90}, {"output", "turned.mp4"}}, 240, 320, false},
      {&kCropVideo, "hevc_10bit.mp4", {{"aspect", "1:1"}, {"anchor", "right"}}, 240, 240, true},
      {&kResizeVideo, "hevc_10bit.mp4", {{"width", 160}, {"height", 160}, {"fit", "crop"}}, 160, 160, true},
      {&kCropVideo, "two_audio.mkv", vertical, 134, 240, true},
      {&kResizeVideo, "two_audio.mkv", {{"height", 120}}, 160, 120, true},
      {&kRotateVideo, "two_audio.mkv", {{"degrees", 180}}, 320, 240, true},
      {&kRotateVideo, "two_audio.mkv", {{"flip", "horizontal"}, {"output", "mirrored.mp4"}}, 320, 240, false},
      {&kResizeVideo, "mpeg4.avi", {{"width", 160}, {"height", 90}}, 160, 90, true},
      {&kCropVideo, "vp9.webm", {{"x", 10}, {"y", 10}, {"width", 100}, {"height", 100}}, 100, 100, true},
      // Shown 1080x1920 (coded landscape with a rotation), frames at irregular times.
      {&kResizeVideo, "portrait.mp4", {{"height", 320}}, 180, 320, true},
      {&kResizeVideo, "screen.mp4", {{"width", 320}}, 320, 200, true},  // no sound at all
  };
}

INSTANTIATE_TEST_SUITE_P(Framing, FramingCorpusTest, ::testing::ValuesIn(CorpusCases()),
                         [](const ::testing::TestParamInfo<CorpusCase>& info) {
                           // The index keeps the names unique, which GoogleTest requires:
                           // rotate_video runs twice on the same Matroska file, so tool and file
                           // alone would give one name to two tests.
                           std::string name = info.param.tool->decl.name + "__" + info.param.file + "__" +
                                              std::to_string(info.index);
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// ---------------------------------------------------------------------------
// Bad input: refused with the argument named, nothing written.

struct BadCase {
  const ToolDef* tool;
  Json args;  // "$IN": the marked clip, "$MP3": a file without picture, "$DIR": a directory
  const char* code;
  const char* message;  // a part of the message
};

Json Fill(const Json& value, const std::map<std::string, std::string>& places) {
  // Only a string that is a placeholder as a whole is replaced. A string that merely contains one
  // stays as it is, and so does any other text.
  if (value.is_string()) {
    auto at = places.find(value.get<std::string>());
    return at == places.end() ? value : Json(at->second);
  }
  // Objects are walked member by member, at any depth. Numbers, booleans, null and arrays come
  // back unchanged.
  Json copy = value;
  if (value.is_object())
    for (auto& [key, member] : copy.items()) member = Fill(member, places);
  return copy;
}

TEST(FramingBadInputTest, RefusedWithTheArgumentNamedAndNothingWritten) {
  // A placeholder and not the path itself, so the table can be written without making the clip;
  // Fill puts the path in just before each call.
  const char* in = "$IN";
  // The sums in the messages are worked from the arguments, as 300 + 100 = 400 against a width of
  // 320. A height of 8192 alone is within its own limit, but the width that follows from it, 8192
  // * 320 / 240, is 10922 and passes 8192. 1e300 has to get the ordinary range message although no
  // int can hold it. "0" and "90" as text are refused, not converted.
  const BadCase cases[] = {
      {&kCropVideo, {{"input", in}}, "INVALID_INPUT", "or x, y, width and height in pixels of the 320x240 picture"},
      {&kCropVideo, {{"input", in}, {"anchor", "left"}}, "INVALID_INPUT", "320x240 picture"},
      {&kCropVideo, {{"input", in}, {"aspect", "9:16"}, {"x", 0}}, "INVALID_INPUT", "not both; the picture is 320x240"},
      {&kCropVideo, {{"input", in}, {"aspect", "9-16"}}, "INVALID_INPUT", "aspect must be W:H"},
      {&kCropVideo, {{"input", in}, {"aspect", "0:16"}}, "INVALID_INPUT", "aspect must be W:H"},
      {&kCropVideo, {{"input", in}, {"aspect", "9:16,drawtext=text=x"}}, "INVALID_INPUT", "aspect must be W:H"},
      {&kCropVideo, {{"input", in}, {"aspect", 0.5625}}, "INVALID_INPUT", "aspect must be text"},
      {&kCropVideo, {{"input", in}, {"aspect", "1:10000"}}, "INVALID_INPUT",
       "aspect 1:10000 leaves less than 2 pixels of the 320x240 picture"},
      {&kCropVideo, {{"input", in}, {"aspect", "9:16"}, {"anchor", "middle"}}, "INVALID_INPUT",
       "anchor must be one of center, left"},
      {&kCropVideo, {{"input", in}, {"x", 300}, {"y", 0}, {"width", 100}, {"height", 100}}, "INVALID_INPUT",
       "x + width (300 + 100 = 400) reaches outside the 320x240 picture"},
      {&kCropVideo, {{"input", in}, {"x", 0}, {"y", 200}, {"width", 100}, {"height", 100}}, "INVALID_INPUT",
       "y + height (200 + 100 = 300) reaches outside the 320x240 picture"},
      {&kCropVideo, {{"input", in}, {"x", 0}, {"y", 0}, {"width", 100}}, "INVALID_INPUT",
       "(missing: height); the picture is 320x240"},
      {&kCropVideo, {{"input", in}, {"x", -1}, {"y", 0}, {"width", 10}, {"height", 10}}, "INVALID_INPUT",
       "x must be from 0 to 100000 pixels"},
      {&kCropVideo, {{"input", in}, {"x", 0}, {"y", 0}, {"width", 1}, {"height", 10}}, "INVALID_INPUT",
       "width must be from 2 to 100000 pixels"},
      {&kCropVideo, {{"input", in}, {"x", 0}, {"y", 0}, {"width", 10.5}, {"height", 10}}, "INVALID_INPUT",
       "width must be a whole number of pixels"},
      {&kCropVideo, {{"input", in}, {"x", "0"}, {"y", 0}, {"width", 10}, {"height", 10}}, "INVALID_INPUT",
       "x must be a number of pixels"},
      {&kResizeVideo, {{"input", in}}, "INVALID_INPUT", "give width, height or both"},
      {&kResizeVideo, {{"input", in}, {"fit", "crop"}}, "INVALID_INPUT", "give width, height or both"},
      {&kResizeVideo, {{"input", in}, {"width", 0}}, "INVALID_INPUT", "width must be from 2 to 8192 pixels"},
      {&kResizeVideo, {{"input", in}, {"height", 9000}}, "INVALID_INPUT", "height must be from 2 to 8192 pixels"},
      {&kResizeVideo, {{"input", in}, {"height", "720p"}}, "INVALID_INPUT", "height must be a number of pixels"},
      {&kResizeVideo, {{"input", in}, {"width", 1e300}}, "INVALID_INPUT", "width must be from 2 to 8192 pixels"},
      {&kResizeVideo, {{"input", in}, {"width", 100}, {"height", 100}, {"fit", "zoom"}}, "INVALID_INPUT",
       "fit must be one of pad, crop, stretch"},
      {&kResizeVideo, {{"input", in}, {"height", 8192}}, "INVALID_INPUT",
       "height 8192 would make the 320x240 picture 10922x8192; neither side may pass 8192 pixels"},
      {&kRotateVideo, {{"input", in}}, "INVALID_INPUT", "nothing to do"},
      {&kRotateVideo, {{"input", in}, {"degrees", 0}, {"flip", "none"}}, "INVALID_INPUT", "nothing to do"},
      {&kRotateVideo, {{"input", in}, {"degrees", 45}}, "INVALID_INPUT", "degrees must be 90, 180, 270 or -90"},
      {&kRotateVideo, {{"input", in}, {"degrees", 360}}, "INVALID_INPUT", "degrees must be 90, 180, 270 or -90"},
      {&kRotateVideo, {{"input", in}, {"degrees", "90"}}, "INVALID_INPUT", "degrees must be 90, 180, 270 or -90"},
      {&kRotateVideo, {{"input", in}, {"flip", "diagonal"}}, "INVALID_INPUT", "flip must be horizontal, vertical"},
      {&kRotateVideo, {{"input", in}, {"flip", true}}, "INVALID_INPUT", "flip must be text"},
  };
  // What every tool refuses alike.
  std::vector<BadCase> all(std::begin(cases), std::end(cases));
  // These five refusals are added for each tool, so a check on the input that is missing in just
  // one of them shows up.
  for (const ToolDef* tool : {&kCropVideo, &kResizeVideo, &kRotateVideo}) {
    // Arguments the tool would accept, so that the input or output is the only thing left to
    // refuse.
    Json good = tool == &kCropVideo     ? Json{{"aspect", "1:1"}}
                : tool == &kResizeVideo ? Json{{"width", 160}}
                                        : Json{{"degrees", 90}};
    // Adds members to a copy of the good arguments, replacing any of the same name. With nothing
    // to add, the input stays missing, which is the first case below.
    auto with = [&](Json more) {
      Json args = good;
      for (auto& [key, value] : more.items()) args[key] = value;
      return args;
    };
    all.push_back({tool, with({}), "INVALID_INPUT", "input is required"});
    all.push_back({tool, with({{"input", "/no/such/clip.mp4"}}), "FILE_NOT_FOUND", "/no/such/clip.mp4"});
    all.push_back({tool, with({{"input", "$DIR"}}), "INVALID_INPUT", "is not a regular file"});
    all.push_back({tool, with({{"input", "$MP3"}}), "INVALID_INPUT", "has no video stream"});
    all.push_back(
        {tool, with({{"input", in}, {"output", "$IN"}}), "INVALID_INPUT", "output would overwrite the input"});
  }

  // One fixture serves all cases, so the check of the output directory at the end covers every
  // call made here.
  ToolFixture f;
  // The MP3 is a real media file that opens without trouble, so its refusal comes from the lack of
  // a picture and not from a failed probe.
  std::map<std::string, std::string> places = {
      {"$IN", MarkedClip()}, {"$MP3", CorpusFile("mono44.mp3")}, {"$DIR", f.dir.path()}};
  for (const BadCase& c : all) {
    Json args = Fill(c.args, places);
    SCOPED_TRACE(c.tool->decl.name + " " + args.dump());
    Json error = f.CallError(*c.tool, args);
    // The code has to match exactly, while the message only has to contain the expected part. The
    // full message is printed when it doesn't.
    EXPECT_EQ(error.value("code", ""), c.code);
    EXPECT_NE(error.value("message", "").find(c.message), std::string::npos) << error.value("message", "");
  }
  // The output directory has to be empty after all the refusals, so a partial file left behind by
  // any one of them fails the test, and the message lists what was found.
  EXPECT_TRUE(FilesUnder(f.config.OutputDir).empty()) << ::testing::PrintToString(FilesUnder(f.config.OutputDir));
}

// Only the opening sentence is fixed. The text after it can change without touching this test.
TEST(FramingDeclTest, DescriptionsOpenWithWhatTheToolDoes) {
  EXPECT_TRUE(kCropVideo.decl.description.starts_with(
      "Crop a video to an aspect ratio (e.g. 9:16 for shorts) around an anchor, or to a pixel rectangle."));
  EXPECT_TRUE(kResizeVideo.decl.description.starts_with(
      "Resize a video: give a width, a height, or both with how to fit."));
  EXPECT_TRUE(kRotateVideo.decl.description.starts_with(
      "Rotate a video by 90, 180 or 270 degrees clockwise and/or flip it."));
}

}  // namespace
}  // namespace rw
