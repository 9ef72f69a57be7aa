// Every media tool over the real-media corpus, in one table. A row is one
// call (tool, corpus file, arguments) and what a user would notice about the
// answer: the streams that must be there, the duration the tool promises,
// an output that ffmpeg decodes without a word, picture and sound from the
// start of the output to its end, and the tool's own promise (a muted file
// has no sound, speed 2 keeps the sound on the picture, a zoom zooms...).
//
// Some rows expect an error instead: where the input leaves a user nothing
// better to ask for (an audio-only file to a picture effect) the error is
// the right answer, and its message must name the problem. They are marked
// "expected failure" below.
//
// A second table calls the tools with an output that is their own input,
// spelled three ways, and checks that the input survives.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include <gtest/gtest.h>

#include "support/media_checks.h"
#include "support/media_corpus.h"
#include "support/test_support.h"
#include "support/tool_checks.h"
#include "tools/tools.h"

namespace rw {
namespace {

using testing::CorpusEntries;
using testing::CorpusEntry;
using testing::CorpusFile;
using testing::FillPlaceholders;
using testing::MakeLogo;
using testing::CorpusInfo;
using testing::DecodeErrors;
using testing::DisplaySize;
using testing::FirstStream;
using testing::FramePixels;
using testing::ListTree;
using testing::MeanAbsDiff;
using testing::MeanLevel;
using testing::ProbeDuration;
using testing::StreamMd5s;
using testing::ToolFixture;

// Durations: a re-encode may differ by a frame or two (and an AAC frame of
// padding); a stream-copy cut by a keyframe interval, as it can only start
// on a keyframe.
constexpr double kFrames = 0.1;
// How much of the start or the end of an output may lack picture or sound
// before a user notices.
constexpr double kGap = 0.15;
// One frame of the 30 fps sync fixture, and a little for rounding.
constexpr double kOneFrame = 1.0 / 30 + 0.005;

enum class Want { kAsInput, kYes, kNo, kAny };
// What a successful call writes: media files, an image, or nothing.
enum class Out { kMedia, kImage, kNone };

// What a row's call produced, for its own promise.
struct Made {
  std::string input;  // the row's corpus file
  Json result;
  std::vector<std::string> outputs;
};
using Promise = std::function<void(const Made&)>;

struct Row {
  std::string name;
  const ToolDef* tool;
  std::string file;  // the corpus file the row is about: "$IN" in args
  // Placeholders: "$IN", "$C:<corpus file>", "$SRT" (a two-cue SRT file),
  // "$LOGO" (a 64x64 red PNG).
  Json args;
  Want video = Want::kAsInput;
  Want audio = Want::kAsInput;
  Want subtitle = Want::kAny;
  double seconds = -1;  // each output's promised duration; -1: the input's
  double slack = kFrames;
  // How much sooner than the file one stream may end.
  double end_gap = kGap;
  Promise promise = nullptr;
  Out out = Out::kMedia;
  // An expected failure: the code, and texts of which the message must hold
  // one, naming the problem (ffmpeg's words or the tool's own).
  std::string error = "";
  std::vector<std::string> names = {};
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name << " " << row.args.dump(); }

// "h264_gop2.mp4" -> "h264_gop2_mp4", for test names.
std::string Id(const std::string& text) {
  std::string id = text;
  for (char& c : id)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return id;
}

std::string Whole(double seconds) { return std::to_string(static_cast<int>(seconds)); }

// ---------------------------------------------------------------------------
// The tools' own promises

// The streams of these kinds ("v", "a") were copied, packet for packet.
Promise SamePackets(std::string kinds) {
  return [kinds](const Made& m) {
    std::vector<std::string> files = {m.input};
    files.insert(files.end(), m.outputs.begin(), m.outputs.end());
    std::vector<std::map<std::string, std::string>> hashes = StreamMd5s(files);
    for (size_t i = 1; i < files.size(); ++i)
      for (char c : kinds) {
        std::string kind(1, c);
        if (!hashes[0].count(kind)) continue;
        EXPECT_EQ(hashes[i][kind], hashes[0][kind]) << files[i] << ": stream " << kind << " not copied";
      }
  };
}

Promise Both(Promise a, Promise b) {
  return [a, b](const Made& m) {
    a(m);
    b(m);
  };
}

// The sound is the given file's: its channel count and sample rate (the
// video's own sound differs in both).
Promise SoundFromFile(int channels, int rate) {
  return [channels, rate](const Made& m) {
    Json audio = FirstStream(m.outputs.at(0), "audio");
    ASSERT_TRUE(audio.is_object());
    EXPECT_EQ(audio.value("channels", 0), channels);
    EXPECT_EQ(audio.value("sample_rate", ""), std::to_string(rate));
  };
}

// Sound where the input was silent (the sync fixture is silent between its
// beeps): the mixed-in file is heard.
Promise SoundBetweenBeeps() {
  return [](const Made& m) {
    double in = testing::MeanVolume(m.input, 0.3, 0.8);
    double out = testing::MeanVolume(m.outputs.at(0), 0.3, 0.8);
    EXPECT_LT(in, -60);
    EXPECT_GT(out, -40) << "nothing of the mixed-in sound between the beeps";
  };
}

// Speed `speed` on the sync fixture: a flash every 1/speed seconds, and each
// beep within a frame of its flash.
Promise FlashesAndBeepsTogether(double speed) {
  return [speed](const Made& m) {
    std::string out = m.outputs.at(0);
    std::vector<double> flashes = testing::FlashTimes(out);
    std::vector<double> onsets = testing::SoundOnsets(out);
    ASSERT_EQ(flashes.size(), 4u) << ::testing::PrintToString(flashes);
    for (size_t k = 0; k < flashes.size(); ++k) EXPECT_NEAR(flashes[k], k / speed, kOneFrame) << "flash " << k;
    // The beep at the very start is no onset (nothing before it is silent).
    ASSERT_EQ(onsets.size(), 3u) << ::testing::PrintToString(onsets);
    for (size_t k = 0; k < onsets.size(); ++k)
      EXPECT_NEAR(onsets[k], flashes[k + 1], kOneFrame)
          << "beep " << k + 1 << " against its flash (positive: sound late)";
  };
}

// Integrated loudness moved toward -16 LUFS (or is there already).
Promise LouderTowardTarget() {
  return [](const Made& m) {
    double in = testing::IntegratedLoudness(m.input);
    double out = testing::IntegratedLoudness(m.outputs.at(0));
    ASSERT_FALSE(std::isnan(out));
    EXPECT_TRUE(std::abs(out + 16) < std::abs(in + 16) || std::abs(out + 16) < 1)
        << "input " << in << " LUFS, output " << out << " LUFS";
  };
}

// The picture inside `crop` (an ffmpeg crop filter) differs from the input's
// at time `at`, and the picture inside `elsewhere` does not.
Promise PictureChangedIn(double at, std::string crop, std::string elsewhere) {
  return [=](const Made& m) {
    std::string out = m.outputs.at(0);
    EXPECT_GT(MeanAbsDiff(FramePixels(out, at, crop, 96, 96), FramePixels(m.input, at, crop, 96, 96)), 12)
        << "no change inside " << crop << " at " << at << " s";
    EXPECT_LT(MeanAbsDiff(FramePixels(out, at, elsewhere, 96, 96), FramePixels(m.input, at, elsewhere, 96, 96)), 6)
        << "a change outside, in " << elsewhere << " at " << at << " s";
  };
}

// No change inside `crop` at time `at` (outside the effect's time range).
Promise PictureUnchangedIn(double at, std::string crop) {
  return [=](const Made& m) {
    EXPECT_LT(MeanAbsDiff(FramePixels(m.outputs.at(0), at, crop, 96, 96), FramePixels(m.input, at, crop, 96, 96)), 6)
        << "a change inside " << crop << " at " << at << " s";
  };
}

// Fine detail of a gray picture `width` pixels wide: the mean squared
// difference between neighbouring pixels. A blur takes most of it away (an
// edge spread over many pixels keeps its height but loses its steepness).
double Detail(const std::string& gray, int width) {
  double sum = 0;
  for (size_t i = 0; i + 1 < gray.size(); ++i) {
    auto at = [&](size_t k) { return static_cast<double>(static_cast<unsigned char>(gray[k])); };
    if ((i + 1) % width) sum += (at(i) - at(i + 1)) * (at(i) - at(i + 1));
    if (i + width < gray.size()) sum += (at(i) - at(i + width)) * (at(i) - at(i + width));
  }
  return gray.empty() ? 0 : sum / gray.size();
}

// At time `at` the rectangle w x h at (x, y) is blurred (most of its detail
// gone) or, with `blurred` false, as sharp as the input's.
Promise BlurredAt(double at, int x, int y, int w, int h, bool blurred) {
  return [=](const Made& m) {
    std::string crop =
        "crop=" + std::to_string(w) + ":" + std::to_string(h) + ":" + std::to_string(x) + ":" + std::to_string(y);
    double in = Detail(FramePixels(m.input, at, crop, w, h), w);
    double out = Detail(FramePixels(m.outputs.at(0), at, crop, w, h), w);
    ASSERT_GT(in, 50) << "the input has no detail there to blur";
    if (blurred) {
      EXPECT_LT(out, 0.3 * in) << "not blurred at " << at << " s";
    } else {
      EXPECT_GT(out, 0.7 * in) << "blurred at " << at << " s";
    }
  };
}

// Mean red minus mean blue of a frame.
double Warmth(const std::string& path, double at) {
  std::string rgb = FramePixels(path, at, "", 32, 24, "rgb24");
  return MeanLevel(rgb, 0, 3) - MeanLevel(rgb, 2, 3);
}

Promise Warmer() {
  return [](const Made& m) { EXPECT_GT(Warmth(m.outputs.at(0), 1), Warmth(m.input, 1) + 4); };
}

Promise Brighter() {
  return [](const Made& m) {
    EXPECT_GT(MeanLevel(FramePixels(m.outputs.at(0), 1, "", 32, 24)),
              MeanLevel(FramePixels(m.input, 1, "", 32, 24)) + 15);
  };
}

// Sepia: red over green over blue, everywhere on average.
Promise Sepia() {
  return [](const Made& m) {
    std::string rgb = FramePixels(m.outputs.at(0), 1, "", 32, 24, "rgb24");
    double r = MeanLevel(rgb, 0, 3), g = MeanLevel(rgb, 1, 3), b = MeanLevel(rgb, 2, 3);
    EXPECT_GT(r, g);
    EXPECT_GT(g, b);
    EXPECT_GT(r - b, 20);
  };
}

// Starts from black, ends in black, full picture in the middle; the sound
// fades too when there is sound.
Promise FadesInAndOut() {
  return [](const Made& m) {
    std::string out = m.outputs.at(0);
    double length = ProbeDuration(out);
    EXPECT_LT(MeanLevel(FramePixels(out, 0, "", 32, 24)), 25) << "first frame not black";
    EXPECT_LT(MeanLevel(FramePixels(out, length - 0.1, "", 32, 24)), 40) << "last frame not dark";
    EXPECT_LT(MeanAbsDiff(FramePixels(out, 1.5, "", 32, 24), FramePixels(m.input, 1.5, "", 32, 24)), 6)
        << "the middle is not the input's picture";
    if (!FirstStream(out, "audio").is_object()) return;
    EXPECT_LT(testing::MeanVolume(out, 0, 0.2), testing::MeanVolume(out, 1.2, 1.8) - 10)
        << "the sound does not fade in";
  };
}

// The framing moves between an early and a late frame, where the input's
// picture stands still.
Promise FramingChanges() {
  return [](const Made& m) {
    std::string out = m.outputs.at(0);
    double late = ProbeDuration(m.input) - 0.3;
    EXPECT_LT(MeanAbsDiff(FramePixels(m.input, 0.1, "", 64, 36), FramePixels(m.input, late, "", 64, 36)), 3)
        << "the input itself moves";
    std::string early_frame = FramePixels(out, 0.1, "", 64, 36), late_frame = FramePixels(out, late, "", 64, 36);
    ASSERT_FALSE(late_frame.empty()) << "no picture at " << late << " s";
    EXPECT_GT(MeanAbsDiff(early_frame, late_frame), 8) << "the same framing at 0.1 s and " << late << " s: no zoom";
  };
}

Promise Shows(int width, int height) {
  return [=](const Made& m) {
    for (const std::string& out : m.outputs) EXPECT_EQ(DisplaySize(out), std::make_pair(width, height)) << out;
  };
}

// Shown at width x height, with these codecs ("none": no such stream; "":
// either way).
Promise Encoded(int width, int height, std::string video, std::string audio) {
  return [=](const Made& m) {
    Json probe = testing::Probe(m.outputs.at(0));
    EXPECT_EQ(DisplaySize(probe), std::make_pair(width, height));
    std::map<std::string, std::string> codecs;  // of the first stream of each kind
    for (const Json& stream : probe.value("streams", Json::array()))
      codecs.emplace(stream.value("codec_type", ""), stream.value("codec_name", ""));
    auto codec = [&](const char* type) { return codecs.count(type) ? codecs[type] : "none"; };
    if (!video.empty()) {
      EXPECT_EQ(codec("video"), video);
    }
    if (!audio.empty()) {
      EXPECT_EQ(codec("audio"), audio);
    }
  };
}

Promise SmallerThan(double megabytes) {
  return [=](const Made& m) { EXPECT_LT(std::filesystem::file_size(m.outputs.at(0)), megabytes * 1024 * 1024); };
}

// Lossless: every decoded frame equals the input's.
Promise SameFrames() {
  return [](const Made& m) {
    EXPECT_EQ(testing::FrameHashes({"-i", m.outputs.at(0)}), testing::FrameHashes({"-i", m.input}));
  };
}

// The image is `width` wide (and `height` high, give or take a pixel of
// rounding) and shows the input's frame at `at`, as ffmpeg finds it by
// decoding from the start. On the sync fixture, where the frame at each whole
// second is white and all others black, `luma` is 255; -1 for any.
Promise ThumbnailOf(double at, int width, int height, int luma = -1) {
  return [=](const Made& m) {
    std::string image = m.outputs.at(0);
    auto [w, h] = DisplaySize(image);
    EXPECT_EQ(w, width);
    EXPECT_NEAR(h, height, 1);
    EXPECT_EQ(DecodeErrors(image), "");
    // Whole pictures on a 96x54 grid, and their top-left corners alone.
    std::string got = FramePixels(image, 0, "", 96, 54), want = FramePixels(m.input, at, "", 96, 54);
    EXPECT_LT(MeanAbsDiff(got, want), 5) << "not the frame at " << at << " s";
    auto corner = [](const std::string& grid) {
      std::string part;
      for (size_t row = 0; row < 14 && grid.size() == 96 * 54; ++row) part += grid.substr(row * 96, 32);
      return part;
    };
    EXPECT_LT(MeanAbsDiff(corner(got), corner(want)), 8) << "not the frame at " << at << " s (top-left corner)";
    if (luma >= 0) {
      EXPECT_NEAR(MeanLevel(got), luma, 25);
    }
  };
}

// get_file_info reports the file's streams and picture size.
Promise ReportsStreams(const std::string& file) {
  return [file](const Made& m) {
    const CorpusEntry& e = CorpusInfo(file);
    const Json& streams = m.result["streams"];
    ASSERT_TRUE(streams.is_array()) << m.result;
    int video = 0, audio = 0, subtitle = 0;
    for (const Json& s : streams) {
      std::string type = s.value("type", "");
      video += type == "video";
      audio += type == "audio";
      subtitle += type == "subtitle";
      EXPECT_TRUE(s["codec"].is_string()) << s;
      if (type == "video") {
        EXPECT_EQ(s.value("width", 0.0), e.width);
        EXPECT_EQ(s.value("height", 0.0), e.height);
      }
      if (type == "audio") {
        EXPECT_TRUE(s["sample_rate"].is_string()) << s;
        EXPECT_GE(s.value("channels", 0.0), 1);
      }
    }
    EXPECT_EQ(video, e.video ? 1 : 0);
    EXPECT_EQ(audio, e.audio ? e.audio_tracks : 0);
    EXPECT_EQ(subtitle, e.subtitle ? 1 : 0);
    EXPECT_NEAR(std::atof(m.result["format"].value("duration", "0").c_str()), e.seconds, 0.1);
  };
}

// ---------------------------------------------------------------------------
// The table

std::vector<Row> Rows() {
  std::vector<Row> rows;
  // How ffmpeg, or a tool in its own words, says that there is no picture.
  const std::vector<std::string> kNoVideo = {"matches no streams", "does not contain any stream", "video stream"};

  // Stream-copy tools on every file.
  for (const CorpusEntry& e : CorpusEntries()) {
    std::string id = Id(e.name);
    double copy = std::max(e.keyframe_interval, kFrames);
    // A copy stops by decode time, so with B-frames the picture can run a
    // few frames past the sound at the end of a cut.
    constexpr double kCopyTail = 0.3;
    // A lossless part starts on a keyframe: with no keyframe between the
    // start and the middle there is no second part to cut, and the tool says so.
    bool halves = e.keyframe_interval <= e.seconds / 2;
    // A subtitle cue is copied whole, so it may run past the end of a cut.
    double tail = e.subtitle ? kCopyTail + 0.5 : kCopyTail;
    double end = std::max(2.0, e.seconds - 1);
    double half = std::floor(e.seconds / 2);
    rows.push_back({.name = "trim_video__" + id,
                    .tool = &kTrimVideo,
                    .file = e.name,
                    .args = {{"input", "$IN"}, {"start", "1"}, {"end", Whole(end)}},
                    .seconds = end - 1,
                    .slack = copy,
                    .end_gap = tail});
    rows.push_back(
        {.name = "cut_and_keep__" + id,
         .tool = &kCutAndKeep,
         .file = e.name,
         .args = {{"input", "$IN"},
                  {"keep", {{{"start", "0"}, {"end", "1"}}, {{"start", Whole(half)}, {"end", Whole(half + 1)}}}}},
         .seconds = 2,
         .slack = 2 * copy,
         .end_gap = tail});
    if (halves) {
      rows.push_back({.name = "split_video__" + id,
                      .tool = &kSplitVideo,
                      .file = e.name,
                      .args = {{"input", "$IN"}, {"parts", 2}},
                      .seconds = e.seconds / 2,
                      .slack = copy,
                      .end_gap = tail});
    } else {
      rows.push_back({.name = "split_video__" + id + "__no_keyframe_to_split_at",
                      .tool = &kSplitVideo,
                      .file = e.name,
                      .args = {{"input", "$IN"}, {"parts", 2}},
                      .error = "INVALID_TIMESTAMP",
                      .names = {"would give an empty part"}});
    }
    rows.push_back({.name = "get_file_info__" + id,
                    .tool = &kGetFileInfo,
                    .file = e.name,
                    .args = {{"input", "$IN"}},
                    .promise = ReportsStreams(e.name),
                    .out = Out::kNone});
    if (e.video) {
      rows.push_back({.name = "mute_audio__" + id,
                      .tool = &kMuteAudio,
                      .file = e.name,
                      .args = {{"input", "$IN"}},
                      .audio = Want::kNo,
                      .promise = SamePackets("v")});
      rows.push_back({.name = "remove_subtitles__" + id,
                      .tool = &kRemoveSubtitles,
                      .file = e.name,
                      .args = {{"input", "$IN"}},
                      .subtitle = Want::kNo,
                      .promise = SamePackets("va")});
    } else {
      // Expected failure: without a picture, muting leaves nothing to write.
      rows.push_back({.name = "mute_audio__" + id,
                      .tool = &kMuteAudio,
                      .file = e.name,
                      .args = {{"input", "$IN"}},
                      .error = "FFMPEG_ENCODE_ERROR",
                      .names = kNoVideo});
    }
  }

  // Joining clips: alike ones, and ones that differ in size, rate, codec and sound.
  rows.push_back({.name = "merge_clips__alike",
                  .tool = &kMergeClips,
                  .file = "h264_gop2.mp4",
                  .args = {{"inputs", {"$IN", "$IN"}}},
                  .seconds = 12});
  rows.push_back({.name = "merge_clips__differing",
                  .tool = &kMergeClips,
                  .file = "mono44.mp4",
                  .args = {{"inputs", {"$IN", "$C:flash_beep.mp4"}}},
                  .seconds = 7});
  rows.push_back({.name = "merge_clips__hevc_and_vp9",
                  .tool = &kMergeClips,
                  .file = "hevc.mp4",
                  .args = {{"inputs", {"$IN", "$C:vp9.webm"}}},
                  .seconds = 6});
  rows.push_back({.name = "add_intro_outro__alike",
                  .tool = &kAddIntroOutro,
                  .file = "h264_gop2.mp4",
                  .args = {{"input", "$IN"}, {"intro", "$IN"}},
                  .seconds = 12});
  rows.push_back({.name = "add_intro_outro__differing",
                  .tool = &kAddIntroOutro,
                  .file = "mono44.mp4",
                  .args = {{"input", "$IN"}, {"intro", "$C:flash_beep.mp4"}, {"outro", "$C:mpeg4.avi"}},
                  .seconds = 10});

  // Speed.
  rows.push_back({.name = "speed_change__flash_beep_mp4__sync",
                  .tool = &kSpeedChange,
                  .file = "flash_beep.mp4",
                  .args = {{"input", "$IN"}, {"speed", 2}},
                  .seconds = 2,
                  .promise = FlashesAndBeepsTogether(2)});
  rows.push_back({.name = "speed_change__h264_gop2_mp4",
                  .tool = &kSpeedChange,
                  .file = "h264_gop2.mp4",
                  .args = {{"input", "$IN"}, {"speed", 2}},
                  .seconds = 3});
  rows.push_back({.name = "speed_change__mono44_mp4__slower",
                  .tool = &kSpeedChange,
                  .file = "mono44.mp4",
                  .args = {{"input", "$IN"}, {"speed", 0.5}},
                  .seconds = 6});
  rows.push_back({.name = "speed_change__screen_mp4",
                  .tool = &kSpeedChange,
                  .file = "screen.mp4",
                  .args = {{"input", "$IN"}, {"speed", 2}},
                  .seconds = 2});
  // Expected failure: there is no picture to speed up.
  rows.push_back({.name = "speed_change__mono44_mp3__no_picture",
                  .tool = &kSpeedChange,
                  .file = "mono44.mp3",
                  .args = {{"input", "$IN"}, {"speed", 2}},
                  .error = "FFMPEG_ENCODE_ERROR",
                  .names = kNoVideo});

  // Sound.
  for (const char* file : {"mono44.mp3", "stereo48.m4a", "h264_gop2.mp4", "vp9.webm"}) {
    bool video = CorpusInfo(file).video;
    rows.push_back({.name = std::string("normalize_audio__") + Id(file),
                    .tool = &kNormalizeAudio,
                    .file = file,
                    .args = {{"input", "$IN"}},
                    .promise = video ? Both(LouderTowardTarget(), SamePackets("v")) : LouderTowardTarget()});
  }
  rows.push_back({.name = "replace_audio__h264_gop2_mp4__replace",
                  .tool = &kReplaceAudio,
                  .file = "h264_gop2.mp4",
                  .args = {{"video", "$IN"}, {"audio", "$C:mono44.mp3"}},
                  .seconds = 3,
                  .promise = SoundFromFile(1, 44100)});
  rows.push_back({.name = "replace_audio__screen_mp4__replace",
                  .tool = &kReplaceAudio,
                  .file = "screen.mp4",
                  .args = {{"video", "$IN"}, {"audio", "$C:stereo48.m4a"}},
                  .audio = Want::kYes,
                  .seconds = 3,
                  // The picture is copied, so it ends on one of its own frames
                  // after the sound: up to four at 15 fps.
                  .slack = 0.3,
                  .end_gap = 0.3,
                  .promise = SoundFromFile(2, 48000)});
  rows.push_back({.name = "replace_audio__flash_beep_mp4__mix",
                  .tool = &kReplaceAudio,
                  .file = "flash_beep.mp4",
                  .args = {{"video", "$IN"}, {"audio", "$C:mono44.mp3"}, {"mix", true}},
                  .promise = SoundBetweenBeeps()});
  // Expected failure: a video without sound has nothing to mix with.
  rows.push_back({.name = "replace_audio__screen_mp4__mix_without_sound",
                  .tool = &kReplaceAudio,
                  .file = "screen.mp4",
                  .args = {{"video", "$IN"}, {"audio", "$C:stereo48.m4a"}, {"mix", true}},
                  .error = "FFMPEG_ENCODE_ERROR",
                  .names = {"matches no streams", "audio stream"}});

  // Picture effects, on the short clips.
  rows.push_back({.name = "add_fade__mono44_mp4",
                  .tool = &kAddFade,
                  .file = "mono44.mp4",
                  .args = {{"input", "$IN"}, {"fade_in", 1}, {"fade_out", 1}},
                  .promise = FadesInAndOut()});
  rows.push_back({.name = "add_fade__screen_mp4",
                  .tool = &kAddFade,
                  .file = "screen.mp4",
                  .args = {{"input", "$IN"}, {"fade_in", 1}, {"fade_out", 1}},
                  .promise = FadesInAndOut()});
  rows.push_back({.name = "add_fade__vp9_webm",
                  .tool = &kAddFade,
                  .file = "vp9.webm",
                  .args = {{"input", "$IN"}, {"fade_in", 1}, {"fade_out", 1}},
                  .promise = FadesInAndOut()});
  rows.push_back({.name = "add_watermark__screen_mp4__text",
                  .tool = &kAddWatermark,
                  .file = "screen.mp4",
                  .args = {{"input", "$IN"}, {"text", "REELWRIGHT"}, {"position", "top-left"}, {"size", 40}},
                  .promise = PictureChangedIn(1, "crop=200:40:20:20", "crop=200:100:420:280")});
  rows.push_back({.name = "add_watermark__mono44_mp4__image",
                  .tool = &kAddWatermark,
                  .file = "mono44.mp4",
                  .args = {{"input", "$IN"}, {"image", "$LOGO"}, {"position", "center"}, {"opacity", 1.0}},
                  .promise = Both(PictureChangedIn(1, "crop=64:64:128:88", "crop=60:60:0:0"), SamePackets("a"))});
  rows.push_back(
      {.name = "blur_region__mono44_mp4__one_second",
       .tool = &kBlurRegion,
       .file = "mono44.mp4",
       .args = {{"input", "$IN"}, {"x", 100}, {"y", 20}, {"w", 120}, {"h", 120}, {"start", "1"}, {"end", "2"}},
       .promise = Both(Both(BlurredAt(1.5, 100, 20, 120, 120, true), BlurredAt(0.5, 100, 20, 120, 120, false)),
                       Both(PictureUnchangedIn(1.5, "crop=80:60:0:180"), SamePackets("a")))});
  rows.push_back({.name = "blur_region__screen_mp4",
                  .tool = &kBlurRegion,
                  .file = "screen.mp4",
                  .args = {{"input", "$IN"}, {"x", 200}, {"y", 100}, {"w", 200}, {"h", 200}},
                  .promise = Both(BlurredAt(2, 200, 100, 200, 200, true), PictureUnchangedIn(2, "crop=100:100:0:0"))});
  rows.push_back({.name = "zoom_effect__mpeg4_avi",
                  .tool = &kZoomEffect,
                  .file = "mpeg4.avi",
                  .args = {{"input", "$IN"}, {"zoom", 1.5}},
                  .promise = Both(Both(FramingChanges(), Shows(1920, 1080)), SamePackets("a"))});
  // Expected failure: there is no picture to zoom.
  rows.push_back({.name = "zoom_effect__mono44_mp3__no_picture",
                  .tool = &kZoomEffect,
                  .file = "mono44.mp3",
                  .args = {{"input", "$IN"}},
                  .error = "FFMPEG_ENCODE_ERROR",
                  .names = kNoVideo});
  rows.push_back({.name = "color_grade__hevc_mp4__warm",
                  .tool = &kColorGrade,
                  .file = "hevc.mp4",
                  .args = {{"input", "$IN"}, {"preset", "warm"}},
                  .promise = Both(Warmer(), SamePackets("a"))});
  rows.push_back({.name = "color_grade__mono44_mp4__brightness",
                  .tool = &kColorGrade,
                  .file = "mono44.mp4",
                  .args = {{"input", "$IN"}, {"brightness", 0.2}},
                  .promise = Brighter()});
  rows.push_back({.name = "color_grade__mpeg4_avi__vintage",
                  .tool = &kColorGrade,
                  .file = "mpeg4.avi",
                  .args = {{"input", "$IN"}, {"preset", "vintage"}},
                  .promise = Both(Sepia(), SamePackets("a"))});
  rows.push_back({.name = "color_grade__subs_mkv__cool",
                  .tool = &kColorGrade,
                  .file = "subs.mkv",
                  .args = {{"input", "$IN"}, {"preset", "cool"}}});

  // Subtitles.
  rows.push_back({.name = "add_subtitle_file__mono44_mp4__burn_in",
                  .tool = &kAddSubtitleFile,
                  .file = "mono44.mp4",
                  .args = {{"video", "$IN"}, {"srt", "$SRT"}},
                  .promise = Both(Both(PictureChangedIn(1, "crop=iw:ih/4:0:ih*3/4", "crop=iw:ih/3:0:0"),
                                       PictureUnchangedIn(0.2, "crop=iw:ih/4:0:ih*3/4")),
                                  SamePackets("a"))});
  // An attached track is not cut: the file lasts until the later of the
  // picture's end and the last cue (3.5 s), and the picture and sound may end
  // that much sooner.
  for (const char* file : {"flash_beep.mp4", "subs.mkv", "vp9.webm"}) {
    double picture = CorpusInfo(file).seconds, last_cue = 3.5;
    rows.push_back({.name = std::string("add_subtitle_file__") + Id(file) + "__soft",
                    .tool = &kAddSubtitleFile,
                    .file = file,
                    .args = {{"video", "$IN"}, {"srt", "$SRT"}, {"burn_in", false}},
                    .subtitle = Want::kYes,
                    .seconds = std::max(picture, last_cue),
                    .end_gap = std::max(0.0, last_cue - picture) + kGap,
                    .promise = SamePackets("va")});
  }

  // Export presets.
  struct Export {
    const char* preset;
    const char* file;
    int width, height;
    const char* video;
    const char* audio;
  };
  const Export exports[] = {
      {"youtube", "mono44.mp4", 320, 240, "h264", "aac"},
      {"tiktok", "portrait.mp4", 1080, 1920, "h264", "aac"},  // a phone clip, shown upright
      {"twitter", "portrait.mp4", 720, 1280, "h264", "aac"},  // 720 on the short side
      {"web", "vp9.webm", 1280, 720, "h264", "aac"},
      {"discord", "mono44.mp4", 960, 720, "h264", "aac"},
      {"lossless", "screen.mp4", 640, 400, "h264", ""},
  };
  for (const Export& x : exports) {
    Promise promise = Encoded(x.width, x.height, x.video, x.audio);
    if (std::string(x.preset) == "discord") promise = Both(promise, SmallerThan(8));
    if (std::string(x.preset) == "lossless") promise = Both(promise, SameFrames());
    rows.push_back({.name = std::string("export_video__") + Id(x.file) + "__" + x.preset,
                    .tool = &kExportVideo,
                    .file = x.file,
                    .args = {{"input", "$IN"}, {"preset", x.preset}},
                    .promise = promise});
  }
  rows.push_back({.name = "export_video__flash_beep_mp4__gif",
                  .tool = &kExportVideo,
                  .file = "flash_beep.mp4",
                  .args = {{"input", "$IN"}, {"preset", "gif"}, {"format", "gif"}},
                  .audio = Want::kNo,
                  .promise = Encoded(480, 360, "gif", "")});
  rows.push_back({.name = "export_video__h264_gop2_mp4__audio_only_mp3",
                  .tool = &kExportVideo,
                  .file = "h264_gop2.mp4",
                  .args = {{"input", "$IN"}, {"preset", "audio_only"}, {"format", "mp3"}},
                  .video = Want::kNo,
                  .promise = Encoded(0, 0, "none", "mp3")});
  rows.push_back({.name = "export_video__mpeg4_avi__mov",
                  .tool = &kExportVideo,
                  .file = "mpeg4.avi",
                  .args = {{"input", "$IN"}, {"format", "mov"}, {"quality", "medium"}},
                  .promise = Encoded(320, 240, "h264", "aac")});
  rows.push_back({.name = "export_video__stereo48_m4a__sound_only",
                  .tool = &kExportVideo,
                  .file = "stereo48.m4a",
                  .args = {{"input", "$IN"}, {"quality", "small"}},
                  .promise = Encoded(0, 0, "none", "aac")});

  // Thumbnails.
  rows.push_back({.name = "generate_thumbnail__flash_beep_mp4__white_frame",
                  .tool = &kGenerateThumbnail,
                  .file = "flash_beep.mp4",
                  .args = {{"input", "$IN"}, {"timestamp", "0:01"}, {"width", 160}},
                  .promise = ThumbnailOf(1, 160, 120, 255),
                  .out = Out::kImage});
  rows.push_back({.name = "generate_thumbnail__flash_beep_mp4__png",
                  .tool = &kGenerateThumbnail,
                  .file = "flash_beep.mp4",
                  .args = {{"input", "$IN"}, {"timestamp", "3"}, {"output", "shot.png"}},
                  .promise = ThumbnailOf(3, 320, 240, 255),
                  .out = Out::kImage});
  rows.push_back({.name = "generate_thumbnail__h264_gop10_mp4",
                  .tool = &kGenerateThumbnail,
                  .file = "h264_gop10.mp4",
                  .args = {{"input", "$IN"}, {"timestamp", "7"}, {"width", 200}},
                  .promise = ThumbnailOf(7, 200, 113),
                  .out = Out::kImage});
  rows.push_back({.name = "generate_thumbnail__portrait_mp4",
                  .tool = &kGenerateThumbnail,
                  .file = "portrait.mp4",
                  .args = {{"input", "$IN"}, {"timestamp", "1"}, {"width", 270}},
                  .promise = ThumbnailOf(1, 270, 480),
                  .out = Out::kImage});
  rows.push_back({.name = "generate_thumbnail__mpeg4_avi",
                  .tool = &kGenerateThumbnail,
                  .file = "mpeg4.avi",
                  .args = {{"input", "$IN"}, {"timestamp", "2"}, {"width", 160}},
                  .promise = ThumbnailOf(2, 160, 120),
                  .out = Out::kImage});

  // Ranges outside the input: a timestamp error, and no file.
  rows.push_back({.name = "trim_video__h264_gop2_mp4__past_the_end",
                  .tool = &kTrimVideo,
                  .file = "h264_gop2.mp4",
                  .args = {{"input", "$IN"}, {"start", "20"}, {"end", "30"}},
                  .error = "INVALID_TIMESTAMP"});
  rows.push_back(
      {.name = "cut_and_keep__h264_gop2_mp4__past_the_end",
       .tool = &kCutAndKeep,
       .file = "h264_gop2.mp4",
       .args = {{"input", "$IN"}, {"keep", {{{"start", "1"}, {"end", "2"}}, {{"start", "10"}, {"end", "12"}}}}},
       .error = "INVALID_TIMESTAMP"});
  rows.push_back({.name = "split_video__h264_gop2_mp4__past_the_end",
                  .tool = &kSplitVideo,
                  .file = "h264_gop2.mp4",
                  .args = {{"input", "$IN"}, {"at", {"3", "30"}}},
                  .error = "INVALID_TIMESTAMP"});
  rows.push_back({.name = "generate_thumbnail__h264_gop2_mp4__past_the_end",
                  .tool = &kGenerateThumbnail,
                  .file = "h264_gop2.mp4",
                  .args = {{"input", "$IN"}, {"timestamp", "30"}},
                  .error = "FFMPEG_ENCODE_ERROR",
                  .names = {"past the end"}});
  return rows;
}

// ---------------------------------------------------------------------------
// Running a row


std::vector<std::string> Outputs(const Json& result) {
  std::vector<std::string> outputs;
  if (result.contains("output") && result["output"].is_string()) outputs.push_back(result["output"]);
  if (result.contains("outputs") && result["outputs"].is_array())
    for (const Json& out : result["outputs"]) outputs.push_back(out.get<std::string>());
  return outputs;
}

void ExpectStream(const std::set<std::string>& types, const char* type, Want want, bool input_has) {
  if (want == Want::kAny) return;
  bool wanted = want == Want::kYes || (want == Want::kAsInput && input_has);
  EXPECT_EQ(types.count(type) > 0, wanted) << (wanted ? "no " : "an unwanted ") << type << " stream";
}

// What every media output must be: the streams, the duration, a clean
// decode, and picture and sound from its start to its end.
void ExpectMedia(const Row& row, const CorpusEntry& in, const std::string& out) {
  SCOPED_TRACE(out);
  std::error_code ec;
  ASSERT_GT(std::filesystem::file_size(out, ec), 0u) << "no output, or an empty one";
  testing::Decoded decoded = testing::DecodeFrames(out);
  ASSERT_TRUE(decoded.readable) << "ffprobe cannot read it";
  ExpectStream(decoded.types, "video", row.video, in.video);
  ExpectStream(decoded.types, "audio", row.audio, in.audio);
  ExpectStream(decoded.types, "subtitle", row.subtitle, in.subtitle);
  double length = decoded.duration;
  EXPECT_NEAR(length, row.seconds < 0 ? in.seconds : row.seconds, row.slack) << "duration";
  // The first lines are enough to tell; a broken file can print thousands.
  EXPECT_EQ(DecodeErrors(out).substr(0, 400), "");
  for (const char* type : {"video", "audio"}) {
    if (!decoded.types.count(type)) continue;
    testing::Span span = decoded.spans[type];
    EXPECT_GT(span.frames, 0) << "no " << type << " decodes";
    EXPECT_LE(span.first, kGap) << type << " starts late, in a " << length << " s file";
    EXPECT_GE(span.end, length - row.end_gap) << type << " ends early, in a " << length << " s file";
  }
}

class RealMediaTest : public ::testing::TestWithParam<Row> {};

TEST_P(RealMediaTest, Call) {
  const Row& row = GetParam();
  ToolFixture f;
  std::string input = CorpusFile(row.file);
  const CorpusEntry& entry = CorpusInfo(row.file);
  std::map<std::string, std::string> places = {{"$IN", input},
                                               {"$SRT", std::string(REELWRIGHT_FIXTURES) + "/corpus.srt"}};
  if (row.args.dump().find("$LOGO") != std::string::npos) places["$LOGO"] = MakeLogo(f.dir.path());
  Json args = FillPlaceholders(row.args, places);
  SCOPED_TRACE(row.tool->decl.name + " " + args.dump());

  if (!row.error.empty()) {
    Json error = f.CallError(*row.tool, args);
    EXPECT_EQ(error.value("code", ""), row.error) << error;
    std::string message = error.value("message", "");
    EXPECT_TRUE(row.names.empty() ||
                std::any_of(row.names.begin(), row.names.end(),
                            [&](const std::string& name) { return message.find(name) != std::string::npos; }))
        << "the message does not name the problem (" << ::testing::PrintToString(row.names) << "): " << message;
    EXPECT_EQ(ListTree(f.config.OutputDir), std::set<std::string>{}) << "a failed call left files behind";
    return;
  }
  Json result = f.CallOk(*row.tool, args);
  ASSERT_TRUE(result.is_object()) << result;
  // A healthy file is never reported damaged.
  EXPECT_FALSE(result.contains("warning")) << result;
  Made made{input, result, Outputs(result)};
  if (row.out != Out::kNone) {
    ASSERT_FALSE(made.outputs.empty()) << result;
  }
  if (row.out == Out::kMedia)
    for (const std::string& out : made.outputs) ExpectMedia(row, entry, out);
  if (row.promise) row.promise(made);
}

INSTANTIATE_TEST_SUITE_P(RealMedia, RealMediaTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// An output that is the tool's own input

// How the output names the input (a copy of a corpus file in the output
// directory): its absolute path, a bare name that the tool joins to the
// output directory, or a symbolic link to it.
enum class Alias { kAbsolute, kRelative, kSymlink };

struct SameFileRow {
  std::string name;
  const ToolDef* tool;
  std::string file;  // copied into the output directory: "$SELF" in args
  Json args;         // "$SAME": the output that names "$SELF"; "$C:..." as above
  Alias alias = Alias::kAbsolute;
};

void PrintTo(const SameFileRow& row, std::ostream* os) { *os << row.name << " " << row.args.dump(); }

std::vector<SameFileRow> SameFileRows() {
  std::vector<SameFileRow> rows = {
      {"trim_video",
       &kTrimVideo,
       "h264_gop2.mp4",
       {{"input", "$SELF"}, {"start", "1"}, {"end", "3"}, {"output", "$SAME"}}},
      {"cut_and_keep",
       &kCutAndKeep,
       "h264_gop2.mp4",
       {{"input", "$SELF"}, {"keep", {{{"start", "0"}, {"end", "2"}}}}, {"output", "$SAME"}}},
      {"merge_clips", &kMergeClips, "h264_gop2.mp4", {{"inputs", {"$C:h264_gop2.mp4", "$SELF"}}, {"output", "$SAME"}}},
      {"add_intro_outro",
       &kAddIntroOutro,
       "h264_gop2.mp4",
       {{"input", "$SELF"}, {"outro", "$C:h264_gop2.mp4"}, {"output", "$SAME"}}},
      {"speed_change", &kSpeedChange, "mono44.mp4", {{"input", "$SELF"}, {"speed", 2}, {"output", "$SAME"}}},
      {"mute_audio", &kMuteAudio, "h264_gop2.mp4", {{"input", "$SELF"}, {"output", "$SAME"}}},
      {"normalize_audio", &kNormalizeAudio, "mono44.mp3", {{"input", "$SELF"}, {"output", "$SAME"}}},
      {"replace_audio",
       &kReplaceAudio,
       "mono44.mp3",
       {{"video", "$C:mono44.mp4"}, {"audio", "$SELF"}, {"output", "$SAME"}}},
      {"add_fade", &kAddFade, "mono44.mp4", {{"input", "$SELF"}, {"fade_in", 1}, {"output", "$SAME"}}},
      {"add_watermark", &kAddWatermark, "mono44.mp4", {{"input", "$SELF"}, {"text", "x"}, {"output", "$SAME"}}},
      {"blur_region", &kBlurRegion, "mono44.mp4", {{"input", "$SELF"}, {"output", "$SAME"}}},
      {"zoom_effect", &kZoomEffect, "mono44.mp4", {{"input", "$SELF"}, {"output", "$SAME"}}},
      {"color_grade", &kColorGrade, "mono44.mp4", {{"input", "$SELF"}, {"preset", "warm"}, {"output", "$SAME"}}},
      {"remove_subtitles", &kRemoveSubtitles, "subs.mkv", {{"input", "$SELF"}, {"output", "$SAME"}}},
      {"export_video", &kExportVideo, "mono44.mp4", {{"input", "$SELF"}, {"output", "$SAME"}}},
      {"generate_thumbnail", &kGenerateThumbnail, "mono44.mp4", {{"input", "$SELF"}, {"output", "$SAME"}}},
  };
  for (SameFileRow& row : rows) row.name += "__absolute";
  for (Alias alias : {Alias::kRelative, Alias::kSymlink}) {
    const char* how = alias == Alias::kRelative ? "__relative" : "__symlink";
    rows.push_back({std::string("trim_video") + how,
                    &kTrimVideo,
                    "h264_gop2.mp4",
                    {{"input", "$SELF"}, {"start", "1"}, {"end", "3"}, {"output", "$SAME"}},
                    alias});
    rows.push_back({std::string("merge_clips") + how,
                    &kMergeClips,
                    "h264_gop2.mp4",
                    {{"inputs", {"$C:h264_gop2.mp4", "$SELF"}}, {"output", "$SAME"}},
                    alias});
    rows.push_back({std::string("color_grade") + how,
                    &kColorGrade,
                    "mono44.mp4",
                    {{"input", "$SELF"}, {"preset", "warm"}, {"output", "$SAME"}},
                    alias});
    rows.push_back({std::string("replace_audio") + how,
                    &kReplaceAudio,
                    "mono44.mp3",
                    {{"video", "$C:mono44.mp4"}, {"audio", "$SELF"}, {"output", "$SAME"}},
                    alias});
  }
  return rows;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class RealMediaSameFileTest : public ::testing::TestWithParam<SameFileRow> {};

TEST_P(RealMediaSameFileTest, RefusedAndInputKept) {
  const SameFileRow& row = GetParam();
  ToolFixture f;
  std::string ext = std::filesystem::path(row.file).extension().string();
  std::string self = f.config.OutputDir + "/clip" + ext;
  std::filesystem::copy_file(CorpusFile(row.file), self);
  std::string before = ReadAll(self);
  std::set<std::string> files = {"clip" + ext};
  std::string same = self;
  if (row.alias == Alias::kRelative) same = "clip" + ext;
  if (row.alias == Alias::kSymlink) {
    same = f.config.OutputDir + "/link" + ext;
    ASSERT_EQ(::symlink(self.c_str(), same.c_str()), 0);
    files.insert("link" + ext);
  }
  Json args = FillPlaceholders(row.args, {{"$SELF", self}, {"$SAME", same}});
  SCOPED_TRACE(row.tool->decl.name + " " + args.dump());

  Json error = f.CallError(*row.tool, args);
  EXPECT_EQ(error.value("code", ""), "INVALID_INPUT") << error;
  std::string message = error.value("message", "");
  const std::string kRefusal = "output would overwrite the input: ";
  EXPECT_TRUE(message == kRefusal + self || message == kRefusal + same ||
              message == kRefusal + f.config.OutputDir + "/" + same)
      << message;
  EXPECT_TRUE(ReadAll(self) == before) << "the input was changed";
  EXPECT_EQ(ListTree(f.config.OutputDir), files);
}

INSTANTIATE_TEST_SUITE_P(RealMedia, RealMediaSameFileTest, ::testing::ValuesIn(SameFileRows()),
                         [](const ::testing::TestParamInfo<SameFileRow>& info) { return info.param.name; });

}  // namespace
}  // namespace rw
