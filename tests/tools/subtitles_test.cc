// generate_subtitles, add_subtitle_file and remove_subtitles with the real
// ffmpeg (libass with Debian's fonts), the real yt-dlp against a loopback
// HTTP server, and a whisper stand-in.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "media/transcript.h"
#include "media/whisper.h"
#include "support/fake_ytdlp.h"
#include "support/http_server.h"
#include "support/media_checks.h"
#include "support/media_corpus.h"
#include "support/scoped_env.h"
#include "support/test_support.h"
#include "tools/common.h"
#include "tools/tools.h"

namespace rw {
namespace {

using testing::CorpusFile;
using testing::DecodeErrors;
using testing::HttpServer;
using testing::MakeClip;
using testing::Probe;
using testing::RunCommand;
using testing::ScopedEnv;
using testing::StreamTypes;
using testing::TempDir;
using testing::ToolFixture;

// The directory comes from the build as a macro. The paths below are joined from this string, so
// it has to stand before them: objects of one source file are initialised in the order they are
// written.
const std::string kFixtures = REELWRIGHT_FIXTURES;
const std::string kWhisper = kFixtures + "/whisper_standin.sh";
const std::string kWhisperFailing = kFixtures + "/whisper_failing.sh";
const std::string kWhisperNoTranscript = kFixtures + "/whisper_no_transcript.sh";
// Stands in for ffmpeg and leaves records beside the output: the arguments, one to a line, in
// <output>.argv and the log in <output>.log.
const std::string kFfmpegLogged = kFixtures + "/ffmpeg_logged.sh";

// One cue from 0 to 5 seconds. It covers the picture at one second, which GreyFrame looks at.
constexpr char kSrt[] = "1\n00:00:00,000 --> 00:00:05,000\nHello subtitles\n\n";

// The names of an object's fields in sorted order, for checking that a result has exactly the
// expected ones.
std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// One entry per line, used for the recorded argument lists. A file that is not there gives an
// empty list, so a program that was not run shows up as no arguments.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A file that cannot be read gives a text naming its path, so a failed comparison shows which file
// was missing.
std::string Slurp(const std::string& path) {
  auto text = ReadFile(path);
  return text ? *text : "<cannot read " + path + ">";
}

// Names only, sorted, because directory order is not fixed. With the error code passed in, a
// directory that cannot be opened lists as empty instead of throwing.
std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The per-frame checksums (the hash column of -f framemd5) of one kind of
// stream ("v" or "a"): equal lists mean equal decoded pictures or sound.
std::vector<std::string> FrameHashes(const std::string& path, const std::string& kind) {
  std::string out;
  // framemd5 decodes the mapped streams and prints one line per frame, so a change of container or
  // metadata does not matter, while a changed picture does.
  EXPECT_EQ(RunCommand({"ffmpeg", "-v", "error", "-i", path, "-map", "0:" + kind, "-f", "framemd5", "-"}, &out), 0)
      << path;
  std::vector<std::string> hashes;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // Lines starting with '#' are the header of the framemd5 format and hold no frame.
    if (line.empty() || line[0] == '#') continue;
    // The hash is the last column. The other columns hold times and sizes and are dropped, so two
    // files whose timestamps differ can still compare equal.
    hashes.push_back(line.substr(line.rfind(',') + 1));
  }
  return hashes;
}

// The picture at one second as 8-bit grey.
std::string GreyFrame(const std::string& path) {
  // One byte per pixel, row after row without padding: a 160 by 120 clip gives 19200 bytes. Since
  // -ss follows -i, ffmpeg decodes from the start and drops what comes before one second.
  std::string out;
  EXPECT_EQ(RunCommand({"ffmpeg", "-v", "error", "-i", path, "-ss", "1", "-frames:v", "1", "-pix_fmt", "gray", "-f",
                        "rawvideo", "-"},
                       &out),
            0)
      << path;
  return out;
}

// Mean absolute difference of two 160-pixel-wide grey frames over rows [from, to).
double RowsDifference(const std::string& a, const std::string& b, int from, int to) {
  // The clips are 160 pixels wide, so row r starts at byte r * 160. Rows 100 to 120 are bytes
  // 16000 to 19199, 3200 in all.
  const size_t width = 160;
  // Pictures of different size, or too short for the rows asked for, give -1. No real mean is
  // negative, so the checks for "greater than 10" fail on it.
  if (a.size() != b.size() || a.size() < to * width) return -1;
  double sum = 0;
  // The bytes are compared as unsigned: 250 and 5 differ by 245, while as signed chars they would
  // be -6 and 5, only 11 apart.
  for (size_t i = from * width; i < to * width; ++i)
    sum += std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
  return sum / static_cast<double>((to - from) * width);
}

// Subtitles were burned in: the bottom rows (where the text box is) differ
// from the source, the top rows only by re-encoding noise.
void ExpectBurnedIn(const std::string& source, const std::string& burned) {
  std::string before = GreyFrame(source), after = GreyFrame(burned);
  // Fixes the width that RowsDifference assumes, and stops here if either the frame could not be
  // read or the clip has another size.
  ASSERT_EQ(before.size(), 160u * 120u);
  // The two limits work together: a large change below proves that text was drawn, and a small one
  // above proves that the rest of the picture was left alone. A picture changed all over would
  // pass the first check and fail the second.
  EXPECT_GT(RowsDifference(before, after, 100, 120), 10.0) << burned;
  EXPECT_LT(RowsDifference(before, after, 0, 40), 3.0) << burned;
}

// The first stream of `kind` ("v" or "a") was copied unchanged.
void ExpectCopied(const std::string& output, const std::string& source, const std::string& kind) {
  // The checksum is taken over the encoded packets, so even a faultless re-encode gives another
  // value. Equal sums mean that the stream was copied.
  std::string want = testing::PacketMd5(source, kind);
  // Two missing streams would compare as equal, so the source must have one.
  ASSERT_FALSE(want.empty()) << source;
  EXPECT_EQ(testing::PacketMd5(output, kind), want) << output << " stream " << kind;
}

// The codec name of a stream by its index in the file. A failed probe or an index past the last
// stream gives "", so the caller's comparison fails instead of the JSON access throwing.
std::string Codec(const Json& probe, size_t stream) {
  if (!probe.is_object() || !probe.contains("streams") || probe["streams"].size() <= stream) return "";
  return probe["streams"][stream].value("codec_name", "");
}

// ASSERT_TRUE leaves just this function. The test is marked as failed but goes on in the caller.
void Write(const std::string& path, const std::string& text) { ASSERT_TRUE(WriteFile(path, text)) << path; }

// ---------------------------------------------------------------------------
// add_subtitle_file

TEST(AddSubtitleFileTest, RequiredArguments) {
  ToolFixture f;
  // Missing, wrongly typed and empty values are treated alike, and the message names both
  // arguments even when one of them was good.
  const Json cases[] = {
      nullptr,
      {{"video", "/v/a.mp4"}},
      {{"srt", "/v/a.srt"}},
      {{"video", 5}, {"srt", "/v/a.srt"}},
      {{"video", "/v/a.mp4"}, {"srt", 7}},
      {{"video", ""}, {"srt", ""}},
  };
  for (const Json& args : cases)
    EXPECT_EQ(f.Call(kAddSubtitleFile, args).text,
              R"({"error":true,"code":"INVALID_INPUT","message":"video and srt are required","tool":"add_subtitle_file"})")
        << args.dump();
}

// With both files missing the answer names the video. Once that exists the srt is named, though
// the video holds plain text: existence is checked before ffmpeg sees any content.
TEST(AddSubtitleFileTest, MissingFilesAreNamedVideoFirst) {
  ToolFixture f;
  std::string video = f.dir.File("clip.mp4"), srt = f.dir.File("clip.srt");
  Json both = f.CallError(kAddSubtitleFile, {{"video", video}, {"srt", srt}});
  EXPECT_EQ(both["code"], "FILE_NOT_FOUND");
  EXPECT_EQ(both["message"], "File not found: " + video);
  Write(video, "not even a video");
  Json srt_only = f.CallError(kAddSubtitleFile, {{"video", video}, {"srt", srt}});
  EXPECT_EQ(srt_only["code"], "FILE_NOT_FOUND");
  EXPECT_EQ(srt_only["message"], "File not found: " + srt);
}

TEST(AddSubtitleFileTest, BurnsInByDefault) {
  ToolFixture f;
  std::string video = f.dir.File("clip.mp4"), srt = f.dir.File("clip.srt");
  MakeClip(video);
  Write(srt, kSrt);
  // The output takes the video's name with "_subbed" before the extension, in OutputDir.
  std::string output = f.config.OutputDir + "/clip_subbed.mp4";
  ToolResult result = f.Call(kAddSubtitleFile, {{"video", video}, {"srt", srt}});
  ASSERT_FALSE(result.is_error) << result.text;
  // The whole text is pinned, so the field order and the two-space indentation count as well.
  EXPECT_EQ(result.text, "{\n  \"burn_in\": true,\n  \"output\": \"" + output + "\",\n  \"status\": \"ok\"\n}");

  EXPECT_EQ(StreamTypes(output), (std::vector<std::string>{"video", "audio"}));
  ExpectCopied(output, video, "a");  // sound copied
  ExpectBurnedIn(video, output);
}

// Each case gives a style argument and the force_style text that must reach ffmpeg. The checks
// read the recorded arguments, not the picture, so they do not depend on installed fonts.
TEST(AddSubtitleFileTest, BurnInArgumentsAndStyle) {
  struct Case {
    Json style;  // null: no style argument
    std::string style_text;
  };
  // The outline colour and the box are the same in each case: no style argument changes them.
  const std::string tail = ",OutlineColour=&H000000,BorderStyle=3";
  // Sizes lose their fraction (30.9 gives 30). Colours are in the blue-green-red order of the ASS
  // format, so red is &H0000FF and yellow &H00FFFF. Names must match exactly: "Red" and "blue"
  // fall back to white. Values of the wrong type, and a style that is not an object, give the
  // defaults; outline and position leave the text unchanged. The space in a font name is escaped.
  const Case cases[] = {
      {nullptr, "FontName=Arial,FontSize=22,PrimaryColour=&HFFFFFF" + tail},
      {{{"font", "Roboto"}, {"size", 30.9}, {"color", "yellow"}},
       "FontName=Roboto,FontSize=30,PrimaryColour=&H00FFFF" + tail},
      {{{"color", "red"}}, "FontName=Arial,FontSize=22,PrimaryColour=&H0000FF" + tail},
      {{{"color", "white"}}, "FontName=Arial,FontSize=22,PrimaryColour=&HFFFFFF" + tail},
      {{{"color", "Red"}}, "FontName=Arial,FontSize=22,PrimaryColour=&HFFFFFF" + tail},
      {{{"color", "blue"}, {"outline", 2}, {"position", "top"}},
       "FontName=Arial,FontSize=22,PrimaryColour=&HFFFFFF" + tail},
      {{{"color", 3}, {"size", "30"}, {"font", 7}}, "FontName=Arial,FontSize=22,PrimaryColour=&HFFFFFF" + tail},
      {{{"font", "DejaVu Serif"}, {"size", 12}}, "FontName=DejaVu\\ Serif,FontSize=12,PrimaryColour=&HFFFFFF" + tail},
      {"FontName=Evil", "FontName=Arial,FontSize=22,PrimaryColour=&HFFFFFF" + tail},
  };
  ToolFixture f;
  f.ffmpeg = FfmpegRunner(kFfmpegLogged, "ffprobe");
  std::string video = f.dir.File("talk.mkv"), srt = f.dir.File("talk.srt");
  MakeClip(video, {.seconds = 1});
  Write(srt, kSrt);
  std::string output = f.config.OutputDir + "/talk_subbed.mkv";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style.dump());
    Json args = {{"video", video}, {"srt", srt}, {"burn_in", true}};
    // A null style stands for leaving the argument out, which is not the same call as sending
    // null.
    if (!c.style.is_null()) args["style"] = c.style;
    Json result = f.CallOk(kAddSubtitleFile, args);
    EXPECT_EQ(result["output"], output);
    // The cases share one output path, so the record beside it must be that of the latest run
    // alone. The filter also ends in kPlayablePicture, and sound and existing subtitle tracks are
    // mapped with "?", which lets ffmpeg go on without them.
    EXPECT_EQ(ReadLines(output + ".argv"),
              (std::vector<std::string>{"-y", "-i", video, "-vf",
                                        "subtitles='" + srt + "':force_style='" + c.style_text + "'," +
                                            kPlayablePicture,
                                        "-map", "0:v:0", "-map", "0:a?", "-map", "0:s?", "-c:s", "copy", "-c:a",
                                        "copy", output}));
  }
}

// With burn_in false the text becomes a track of its own and nothing is re-encoded. Picture and
// sound must come out packet for packet as they went in.
TEST(AddSubtitleFileTest, SoftAttachAddsMovTextAndCopiesPictureAndSound) {
  ToolFixture f;
  std::string video = f.dir.File("clip.mp4"), srt = f.dir.File("clip.srt");
  MakeClip(video);
  Write(srt, kSrt);
  std::string output = f.config.OutputDir + "/clip_subbed.mp4";
  Json result = f.CallOk(kAddSubtitleFile, {{"video", video}, {"srt", srt}, {"burn_in", false}});
  // Comparing the whole object also rules out extra fields.
  EXPECT_EQ(result, (Json{{"burn_in", false}, {"output", output}, {"status", "ok"}}));

  Json probe = Probe(output);
  EXPECT_EQ(StreamTypes(output), (std::vector<std::string>{"video", "audio", "subtitle"}));
  // Index 2, after video and audio. MP4 cannot hold SRT text as it is, so the track is converted
  // to mov_text.
  EXPECT_EQ(Codec(probe, 2), "mov_text");
  ExpectCopied(output, video, "v");
  ExpectCopied(output, video, "a");
}

TEST(AddSubtitleFileTest, SoftAttachToVideoWithoutSound) {
  ToolFixture f;
  f.ffmpeg = FfmpegRunner(kFfmpegLogged, "ffprobe");
  std::string video = f.dir.File("silent.mp4"), srt = f.dir.File("silent.srt");
  // The "?" in "0:a?" is what lets this clip through. "0:v" and "1:s" have none, so a missing
  // picture or an srt without subtitles still makes ffmpeg fail.
  MakeClip(video, {.audio = false});
  Write(srt, kSrt);
  std::string output = f.config.OutputDir + "/silent_subbed.mp4";
  f.CallOk(kAddSubtitleFile, {{"video", video}, {"srt", srt}, {"burn_in", false}});
  // "-c:s copy" applies to all subtitle tracks and the later "-c:s:0 mov_text" overrides it for
  // the added one. That is output subtitle 0 here, because the video brings none of its own.
  EXPECT_EQ(ReadLines(output + ".argv"),
            (std::vector<std::string>{"-y", "-i", video, "-i", srt, "-map", "0:v", "-map", "0:a?", "-map", "0:s?",
                                      "-map", "1:s", "-c:v", "copy", "-c:a", "copy", "-c:s", "copy", "-c:s:0",
                                      "mov_text", output}));
  EXPECT_EQ(StreamTypes(output), (std::vector<std::string>{"video", "subtitle"}));
}

// Each container gets the text subtitle codec it carries. subs.mkv already
// holds a subtitle track: it stays, copied, and the added one follows it.
TEST(AddSubtitleFileTest, SoftAttachToMatroskaAndWebm) {
  struct Case {
    std::string name, output, codec;
    size_t kept;  // the video's own subtitle tracks
  };
  // `kept` shifts the place of the added track. subs.mkv has one track already, so the new one is
  // stream 3; in vp9.webm it is stream 2.
  const Case cases[] = {{"subs.mkv", "subs_subbed.mkv", "subrip", 1}, {"vp9.webm", "vp9_subbed.webm", "webvtt", 0}};
  for (const auto& [name, output_name, codec, kept] : cases) {
    SCOPED_TRACE(name);
    ToolFixture f;
    std::string video = CorpusFile(name), srt = f.dir.File("clip.srt");
    Write(srt, kSrt);
    Json result = f.CallOk(kAddSubtitleFile, {{"video", video}, {"srt", srt}, {"burn_in", false}});
    std::string output = result["output"];
    EXPECT_EQ(output, f.config.OutputDir + "/" + output_name);
    std::vector<std::string> types = {"video", "audio"};
    // Grows the list to the expected length with "subtitle": four entries for subs.mkv, three for
    // vp9.webm.
    types.resize(2 + kept + 1, "subtitle");
    EXPECT_EQ(StreamTypes(output), types);
    EXPECT_EQ(Codec(Probe(output), 2 + kept), codec);
    EXPECT_EQ(DecodeErrors(output), "");
    ExpectCopied(output, video, "v");
    ExpectCopied(output, video, "a");
    // The video's own track comes first among the subtitles, so the first stream of kind "s" is
    // the one that must be unchanged.
    if (kept) ExpectCopied(output, video, "s");
    // The cues arrive: the first one's text can be read back.
    std::string text;
    // Reads back the added track: "0:s:1" for subs.mkv and "0:s:0" for vp9.webm. The codec name
    // alone would not show that the cues came through.
    ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-i", output, "-map", "0:s:" + std::to_string(kept), "-f", "srt",
                          "-"},
                         &text),
              0);
    EXPECT_NE(text.find("Hello subtitles"), std::string::npos) << text;
  }
}

// AVI has no place for the track, so ffmpeg refuses. The call reports this as an encoding error
// with ffmpeg's own text rather than dropping the subtitles.
TEST(AddSubtitleFileTest, ContainerWithoutSubtitleTracks) {
  ToolFixture f;
  std::string video = CorpusFile("mpeg4.avi"), srt = f.dir.File("talk.srt");
  Write(srt, kSrt);
  Json error = f.CallError(kAddSubtitleFile, {{"video", video}, {"srt", srt}, {"burn_in", false}});
  EXPECT_EQ(error["code"], "FFMPEG_ENCODE_ERROR");
  std::string message = error["message"];
  EXPECT_TRUE(message.starts_with("ffmpeg error: exit status 1\nstderr: ")) << message;
  EXPECT_EQ(error["tool"], "add_subtitle_file");
}

TEST(AddSubtitleFileTest, FileThatIsNotSubtitles) {
  ToolFixture f;
  std::string video = f.dir.File("clip.mp4"), srt = f.dir.File("notes.srt");
  MakeClip(video, {.seconds = 1});
  Write(srt, "shopping list: eggs, milk\n");
  // The two modes open the file by different routes, the subtitles filter and a second input, and
  // both must end in the same error with ffmpeg's reason in it.
  for (bool burn_in : {true, false}) {
    SCOPED_TRACE(burn_in);
    Json error = f.CallError(kAddSubtitleFile, {{"video", video}, {"srt", srt}, {"burn_in", burn_in}});
    EXPECT_EQ(error["code"], "FFMPEG_ENCODE_ERROR");
    std::string message = error["message"];
    EXPECT_TRUE(message.starts_with("ffmpeg error: exit status 1\nstderr: ")) << message;
    EXPECT_NE(message.find("Invalid data found when processing input"), std::string::npos) << message;
  }
}

// Paths and font names reach the subtitles filter intact, whatever they hold:
// the same SRT burned from a plain path and from a path full of the filter
// graph's special characters gives the same frames.
TEST(AddSubtitleFileTest, SpecialCharactersInPathsAndFontNames) {
  ToolFixture f;
  std::string video = f.dir.File("clip.mp4");
  MakeClip(video);
  std::string plain_srt = f.dir.File("plain.srt");
  Write(plain_srt, kSrt);
  Json plain = f.CallOk(kAddSubtitleFile, {{"video", video}, {"srt", plain_srt}});
  std::string plain_out = f.config.OutputDir + "/plain.mp4";
  // The calls below write to the same clip_subbed.mp4, so the reference is moved out of their way
  // first.
  std::filesystem::rename(plain["output"].get<std::string>(), plain_out);
  ExpectBurnedIn(video, plain_out);
  std::vector<std::string> plain_frames = FrameHashes(plain_out, "v");
  // Makes sure the reference is a full set of frames. Without this, two failed decodes would
  // compare as equal empty lists.
  ASSERT_EQ(plain_frames.size(), 50u);

  // Directory and file names both carry special characters, because the path passes through two
  // levels of quoting: that of the filter's options and that of the filter graph.
  const std::string weird_dir = f.dir.File("it's a [dir]; x=1, y:2 \\ z");
  ASSERT_TRUE(MkdirAll(weird_dir));
  const std::string names[] = {
      "it's.srt",          "a:b.srt", "a=b.srt", "a,b.srt", "[x].srt", "back\\slash.srt",
      "semi;colon.srt",    "'q' : = , [ ] \\ ; end.srt",
      " lead and trail .srt",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string srt = weird_dir + "/" + name;
    Write(srt, kSrt);
    Json result = f.CallOk(kAddSubtitleFile, {{"video", video}, {"srt", srt}});
    // Equal frames prove that the right file was opened and its text drawn. A wrongly escaped path
    // would make ffmpeg fail, or draw something else.
    EXPECT_EQ(FrameHashes(result["output"].get<std::string>(), "v"), plain_frames);
  }

  // A font name with quotes and colons arrives whole at libass, which then
  // falls back to its default font, as for any unknown name. (libass itself
  // splits its style overrides at "," and at the last "=", so those two
  // cannot stand in a font name whatever the escaping.)
  f.ffmpeg = FfmpegRunner(kFfmpegLogged, "ffprobe");
  // This file was written in the loop above under the same name, so the call depends on the loop
  // having run.
  std::string srt = weird_dir + "/'q' : = , [ ] \\ ; end.srt";
  Json result = f.CallOk(kAddSubtitleFile,
                         {{"video", video}, {"srt", srt}, {"style", {{"font", "No'Such: Font"}}}});
  std::string log = Slurp(result["output"].get<std::string>() + ".log");
  // ffmpeg's log shows the value after its own unescaping, so finding the path exactly as given
  // means that the escaping was undone completely.
  EXPECT_NE(log.find("Setting 'filename' to value '" + srt + "'"), std::string::npos) << log;
  EXPECT_NE(log.find("fontselect: (No'Such: Font, "), std::string::npos) << log;
  // The fallback for an unknown name is the system's own choice (not always
  // the font of the default style): the same as for another unknown name.
  std::vector<std::string> quoted_frames = FrameHashes(result["output"].get<std::string>(), "v");
  // The next call writes over the same output, so the frames of the quoted font had to be read
  // before it. The log is not needed any more and the ordinary ffmpeg is put back.
  f.ffmpeg = FfmpegRunner("ffmpeg", "ffprobe");
  Json unknown =
      f.CallOk(kAddSubtitleFile, {{"video", video}, {"srt", plain_srt}, {"style", {{"font", "Nosuchfont"}}}});
  EXPECT_EQ(FrameHashes(unknown["output"].get<std::string>(), "v"), quoted_frames);
}

// An .ass file (burn_captions writes them) is drawn with its own styles, here
// its text at the top, and is carried as it is into Matroska.
TEST(AddSubtitleFileTest, AssFileKeepsItsOwnStyles) {
  ToolFixture f;
  std::string video = f.dir.File("clip.mp4"), ass = f.dir.File("clip.ass");
  MakeClip(video);
  // The script's resolution equals the clip's, so its sizes are in pixels of the picture.
  // Alignment 8 puts the text at the top centre, where the default style of .srt files would not
  // put it.
  Write(ass,
        "[Script Info]\nScriptType: v4.00+\nPlayResX: 160\nPlayResY: 120\n\n[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
        "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
        "MarginR, MarginV, Encoding\n"
        "Style: Top,DejaVu Sans,24,&H00FFFFFF,&H00000000,&H00000000,&H00000000,-1,0,0,0,100,100,0,0,3,2,0,8,4,4,4,1\n\n"
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
        "Dialogue: 0,0:00:00.00,0:00:02.00,Top,,0,0,0,,HELLO\n");
  Json burned = f.CallOk(kAddSubtitleFile, {{"video", video}, {"srt", ass}});
  std::string before = GreyFrame(video), after = GreyFrame(burned["output"].get<std::string>());
  ASSERT_EQ(before.size(), 160u * 120u);
  // The reverse of ExpectBurnedIn: here the top rows must change and the bottom rows must not. The
  // default style forced onto the file would swap the two.
  EXPECT_GT(RowsDifference(before, after, 0, 30), 10.0) << "drawn at the top, as its style says";
  EXPECT_LT(RowsDifference(before, after, 80, 120), 3.0) << "nothing at the bottom";

  Json soft = f.CallOk(kAddSubtitleFile,
                       {{"video", CorpusFile("subs.mkv")}, {"srt", ass}, {"burn_in", false}});
  // Index 3, because subs.mkv already has video, sound and one subtitle track. Matroska carries
  // ASS as it is.
  EXPECT_EQ(Codec(Probe(soft["output"].get<std::string>()), 3), "ass");
  Json mp4 = f.CallOk(kAddSubtitleFile, {{"video", video}, {"srt", ass}, {"burn_in", false}});
  // MP4 cannot carry ASS, so the same file becomes mov_text there and its styles are not kept as
  // ASS.
  EXPECT_EQ(Codec(Probe(mp4["output"].get<std::string>()), 2), "mov_text");
}

// ---------------------------------------------------------------------------
// remove_subtitles

TEST(RemoveSubtitlesTest, RequiredInputAndMissingFile) {
  ToolFixture f;
  // An output name without an input is refused just like no arguments at all.
  for (const Json& args : {Json(nullptr), Json{{"input", ""}}, Json{{"input", 3}}, Json{{"output", "a.mp4"}}})
    EXPECT_EQ(f.Call(kRemoveSubtitles, args).text,
              R"({"error":true,"code":"INVALID_INPUT","message":"input is required","tool":"remove_subtitles"})");
  std::string missing = f.dir.File("movie.mp4");
  EXPECT_EQ(f.Call(kRemoveSubtitles, {{"input", missing}}).text,
            R"({"error":true,"code":"FILE_NOT_FOUND","message":"File not found: )" + missing +
                R"(","tool":"remove_subtitles"})");
}

// Builds a movie with two subtitle tracks, so that a tool which removed just the first one would
// be caught.
TEST(RemoveSubtitlesTest, EverySubtitleTrackGoesPictureAndSoundAreCopied) {
  ToolFixture f;
  f.ffmpeg = FfmpegRunner(kFfmpegLogged, "ffprobe");
  std::string clip = f.dir.File("clip.mp4"), srt = f.dir.File("clip.srt"), movie = f.dir.File("movie.mp4");
  MakeClip(clip);
  Write(srt, kSrt);
  // The same srt is given twice as inputs 1 and 2 and becomes two tracks. Picture and sound are
  // copied, so the packets of clip.mp4 can serve as the reference at the end.
  ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-y", "-i", clip, "-i", srt, "-i", srt, "-map", "0", "-map", "1",
                        "-map", "2", "-c:v", "copy", "-c:a", "copy", "-c:s", "mov_text", movie}),
            0);
  // Confirms the starting point: without both tracks in the movie, the check of the output would
  // prove nothing.
  ASSERT_EQ(StreamTypes(movie), (std::vector<std::string>{"video", "audio", "subtitle", "subtitle"}));

  std::string output = f.config.OutputDir + "/movie_nosub.mp4";
  ToolResult result = f.Call(kRemoveSubtitles, {{"input", movie}});
  EXPECT_EQ(result.text, "{\n  \"output\": \"" + output + "\",\n  \"status\": \"ok\"\n}");
  // Only picture and sound are mapped, and "-c copy" keeps them unchanged. The picture is
  // required, while "0:a?" allows a video without sound.
  EXPECT_EQ(ReadLines(output + ".argv"), (std::vector<std::string>{"-y", "-i", movie, "-map", "0:v", "-map", "0:a?",
                                                                   "-c", "copy", "-sn", output}));
  EXPECT_EQ(StreamTypes(output), (std::vector<std::string>{"video", "audio"}));
  ExpectCopied(output, clip, "v");
  ExpectCopied(output, clip, "a");
}

TEST(RemoveSubtitlesTest, OutputNamesAndFilesWithoutSubtitles) {
  ToolFixture f;
  std::string mkv = f.dir.File("show.mkv"), srt = f.dir.File("show.srt"), plain = f.dir.File("plain.mp4");
  MakeClip(plain, {.seconds = 1});
  Write(srt, kSrt);
  // "-c copy" covers all streams and the later "-c:s srt" overrides it for the subtitles.
  ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-y", "-i", plain, "-i", srt, "-map", "0", "-map", "1", "-c", "copy",
                        "-c:s", "srt", mkv}),
            0);
  ASSERT_EQ(StreamTypes(mkv), (std::vector<std::string>{"video", "audio", "subtitle"}));

  std::string absolute = f.dir.File("elsewhere/clean.mkv");
  // The directory is made beforehand, since the case below has ffmpeg write straight into it.
  ASSERT_TRUE(MkdirAll(f.dir.File("elsewhere")));
  struct Case {
    Json args;
    std::string output;
  };
  // A relative output name is placed under OutputDir with its ".." resolved: "sub/../nested.mkv"
  // gives nested.mkv, although no directory "sub" exists. An absolute path is used as it stands,
  // and no name gives the "_nosub" form of the input's.
  const Case cases[] = {
      {{{"input", mkv}, {"output", "clean.mkv"}}, f.config.OutputDir + "/clean.mkv"},
      {{{"input", mkv}, {"output", "sub/../nested.mkv"}}, f.config.OutputDir + "/nested.mkv"},
      {{{"input", mkv}, {"output", absolute}}, absolute},
      {{{"input", plain}}, f.config.OutputDir + "/plain_nosub.mp4"},  // no subtitles: still a copy
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    Json result = f.CallOk(kRemoveSubtitles, c.args);
    EXPECT_EQ(result, (Json{{"output", c.output}, {"status", "ok"}}));
    EXPECT_EQ(StreamTypes(c.output), (std::vector<std::string>{"video", "audio"}));
  }
}

// "0:v" is mapped without "?", so a file with sound alone makes ffmpeg fail. Its message names the
// stream it could not find, and that text must reach the caller.
TEST(RemoveSubtitlesTest, InputWithoutPicture) {
  ToolFixture f;
  std::string sound = f.dir.File("voice.m4a");
  MakeClip(sound, {.video = false});
  Json error = f.CallError(kRemoveSubtitles, {{"input", sound}});
  EXPECT_EQ(error["code"], "FFMPEG_ENCODE_ERROR");
  std::string message = error["message"];
  EXPECT_TRUE(message.starts_with("ffmpeg error: exit status 1\nstderr: ")) << message;
  EXPECT_NE(message.find("0:v"), std::string::npos) << message;
}

// ---------------------------------------------------------------------------
// generate_subtitles

// A web page whose video offers uploaded subtitles in English and German.
class PlatformPage {
 public:
  // Starts the server on the empty directory and then fills it; the page is complete when the
  // constructor returns. The track addresses are relative, so yt-dlp fetches them from this server
  // too.
  PlatformPage() : server_(dir_.path()) {
    Write(dir_.File("talk.html"),
          "<!DOCTYPE html>\n<html><head><title>Team Talk</title></head><body>\n"
          "<video controls src=\"clip.mp4\">\n"
          "<track kind=\"subtitles\" src=\"talk.en.vtt\" srclang=\"en\" label=\"English\">\n"
          "<track kind=\"subtitles\" src=\"talk.de.vtt\" srclang=\"de\" label=\"Deutsch\">\n"
          "</video></body></html>\n");
    // Each track has a single cue with a text of its own, so the text of a result shows which
    // language was fetched.
    Write(dir_.File("talk.en.vtt"), "WEBVTT\n\n00:00:00.000 --> 00:00:01.800\nHello from the platform\n");
    Write(dir_.File("talk.de.vtt"), "WEBVTT\n\n00:00:00.000 --> 00:00:01.800\nHallo von der Plattform\n");
  }
  std::string url() const { return server_.Url("talk.html"); }

 private:
  // Must stay before server_: members are built in this order, so the directory exists when its
  // path is handed over, and the server is gone before the directory is.
  TempDir dir_;
  HttpServer server_;
};

class GenerateSubtitlesTest : public ::testing::Test {
 protected:
  GenerateSubtitlesTest() : record_("RW_WHISPER_ARGV", f_.dir.File("whisper.argv")) {
    // Differs on purpose from the "medium" that UseWhisper gives the runner, so the recorded
    // arguments show which of the two was used.
    f_.config.WhisperModel = "small";
    input_ = f_.dir.File("talk.mp4");
  }
  // Replaces the runner, so a test may switch from no whisper to a working or a failing one
  // between two calls. "openai" is the engine name that later appears in the transcript.
  void UseWhisper(const std::string& program) { f_.whisper = WhisperRunner(program, "medium", "openai"); }
  // The whisper stand-in's argv lists, one per run.
  std::vector<std::vector<std::string>> WhisperRuns() {
    // Each run ends with a line "--". The list starts with one empty run, each "--" opens another,
    // and the last, still open one is dropped at the end: the lines a, b, -- give one run of two
    // arguments, and a missing file gives no runs.
    std::vector<std::vector<std::string>> runs(1);
    for (const std::string& line : ReadLines(f_.dir.File("whisper.argv"))) {
      if (line == "--")
        runs.emplace_back();
      else
        runs.back().push_back(line);
    }
    runs.pop_back();
    return runs;
  }
  // The path a result of this name has in the output directory.
  std::string Out(const std::string& name) const { return f_.config.OutputDir + "/" + name; }

  // Declared before record_, whose initialiser takes a path from it.
  ToolFixture f_;
  ScopedEnv record_;
  std::string input_;
};

TEST_F(GenerateSubtitlesTest, RequiredInputComesFirst) {
  for (const Json& args : {Json(nullptr), Json{{"input", ""}}, Json{{"input", 1}}, Json{{"url", "http://x"}}})
    EXPECT_EQ(f_.Call(kGenerateSubtitles, args).text,
              R"({"error":true,"code":"INVALID_INPUT","message":"input is required","tool":"generate_subtitles"})");
  // A missing input is reported before any source is considered.
  Json error = f_.CallError(kGenerateSubtitles, {{"input", input_}, {"url", "http://127.0.0.1:9/x"}});
  // The url leads nowhere, yet the answer is about the file: nothing has been fetched at this
  // point.
  EXPECT_EQ(error["code"], "FILE_NOT_FOUND");
  EXPECT_EQ(error["message"], "File not found: " + input_);
}

TEST_F(GenerateSubtitlesTest, NoSourceAvailable) {
  MakeClip(input_, {.seconds = 1});
  // The test needs a fixture without whisper. If one were found, the call would transcribe instead
  // of failing.
  ASSERT_FALSE(f_.whisper.IsAvailable());
  // With neither a url nor whisper, the message names both ways out. It is an input error, because
  // no source was tried.
  EXPECT_EQ(f_.Call(kGenerateSubtitles, {{"input", input_}}).text,
            R"({"error":true,"code":"INVALID_INPUT","message":"No subtitle source available. Provide the original )"
            R"(video URL so yt-dlp can download existing subtitles, or install Whisper for local transcription",)"
            R"("tool":"generate_subtitles"})");
  EXPECT_EQ(ListDir(f_.config.TempDir), std::vector<std::string>{});
  EXPECT_EQ(ListDir(f_.config.OutputDir), std::vector<std::string>{});
}

// Whatever goes wrong with the platform, the caller gets one and the same message, and neither
// directory keeps a file.
TEST_F(GenerateSubtitlesTest, PlatformFailuresAreNeverReportedAsSuch) {
  MakeClip(input_, {.seconds = 1});
  PlatformPage page;
  struct Case {
    std::string ytdlp, url, language, message_language;
  };
  // The last column is the language the message must name. An empty language is left out of the
  // call, so the default "vi" appears.
  const Case cases[] = {
      {"yt-dlp", page.url(), "", "vi"},                    // the page has no vi subtitles
      {"yt-dlp", page.url(), "fr", "fr"},                  // nor fr
      {"yt-dlp", "http://127.0.0.1:9/gone.html", "en", "en"},  // nothing listens there
      {f_.dir.File("no-yt-dlp"), page.url(), "en", "en"},  // yt-dlp cannot start
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ytdlp + " " + c.url + " " + c.language);
    // The last case asks for English, which the page does have, so its failure has to come from
    // this path.
    f_.config.YtdlpPath = c.ytdlp;
    Json args = {{"input", input_}, {"url", c.url}};
    if (!c.language.empty()) args["language"] = c.language;
    EXPECT_EQ(f_.Call(kGenerateSubtitles, args).text,
              R"({"error":true,"code":"DOWNLOAD_FAILED","message":"No subtitles found for language ')" +
                  c.message_language +
                  R"(' on this platform, and Whisper is not installed for local transcription",)"
                  R"("tool":"generate_subtitles"})");
    EXPECT_EQ(ListDir(f_.config.TempDir), std::vector<std::string>{});
    EXPECT_EQ(ListDir(f_.config.OutputDir), std::vector<std::string>{});
  }
}

TEST_F(GenerateSubtitlesTest, PlatformSubtitlesComeFirst) {
  MakeClip(input_, {.seconds = 1});
  // The text of the result and the empty list of runs show that whisper stayed idle.
  UseWhisper(kWhisper);  // installed, but not needed
  PlatformPage page;
  ToolResult result = f_.Call(kGenerateSubtitles, {{"input", input_}, {"url", page.url()}, {"language", "de"}});
  // The subtitle file carries the language in its name and the words file does not, so a second
  // language for the same input writes its words to the same talk.words.json.
  std::string srt = Out("talk.de.srt"), words = Out("talk.words.json");
  EXPECT_EQ(result.text, "{\n  \"language\": \"de\",\n  \"message\": \"Subtitles saved: " + srt +
                             "\",\n  \"output\": \"" + srt + "\",\n  \"status\": \"ok\",\n  \"transcript\": \"" +
                             words + "\"\n}");
  // The page serves WebVTT. The saved file is SRT, with numbered cues and a comma before the
  // milliseconds.
  EXPECT_EQ(Slurp(srt), "1\n00:00:00,000 --> 00:00:01,800\nHallo von der Plattform\n\n");
  // The converted captions keep no word times: the words are spread over their cue.
  auto transcript = ParseTranscript(Slurp(words), words);
  ASSERT_TRUE(transcript) << transcript.error();
  // Has to be an assertion, since the lines below read the fourth word by its index.
  ASSERT_EQ(CountWords(*transcript), 4u);
  EXPECT_EQ(AllWords(*transcript)[3]->text, "Plattform");
  EXPECT_TRUE(AllWords(*transcript)[3]->estimated);
  // The last of the spread words ends where the cue ends, at 1.8 seconds.
  EXPECT_NEAR(AllWords(*transcript)[3]->end, 1.8, 0.001);
  EXPECT_TRUE(WhisperRuns().empty());
  EXPECT_EQ(ListDir(f_.config.TempDir), std::vector<std::string>{});
  EXPECT_EQ(ListDir(f_.config.OutputDir), (std::vector<std::string>{"talk.de.srt", "talk.words.json"}));
}

TEST_F(GenerateSubtitlesTest, AutoLanguageAsksThePlatformForEnglish) {
  MakeClip(input_, {.seconds = 1});
  PlatformPage page;
  Json result = f_.CallOk(kGenerateSubtitles, {{"input", input_}, {"url", page.url()}, {"language", "auto"}});
  // "auto" stays in the result and in the file name; that English was fetched shows only in the
  // text.
  EXPECT_EQ(result["language"], "auto");
  EXPECT_EQ(result["output"], Out("talk.auto.srt"));
  EXPECT_NE(Slurp(Out("talk.auto.srt")).find("Hello from the platform"), std::string::npos);
}

// Checks the whole route without a platform: the audio goes to a scratch directory, whisper is run
// on it, and subtitles and words are saved. The cases vary language and model, and the recorded
// arguments show what each turned into.
TEST_F(GenerateSubtitlesTest, LocalTranscriptionWhenThereIsNoUrl) {
  MakeClip(input_, {.seconds = 1});
  UseWhisper(kWhisper);
  struct Case {
    Json extra;
    std::string file, model;
    std::vector<std::string> language_args;
    std::string cue;
  };
  // With no arguments, language "vi" and the configured model apply, and an empty model means the
  // configured one as well. "auto" passes no --language at all. The prompt is given for "auto" and
  // "en" but not for "vi".
  const Case cases[] = {
      {Json::object(), "talk.vi.srt", "small", {"--language", "vi"}, "Transcribed by small in vi"},
      {{{"language", "auto"}, {"model", "tiny"}},
       "talk.auto.srt",
       "tiny",
       {"--initial_prompt", kFillerPrompt},
       "Transcribed by tiny in auto"},
      {{{"language", "en"}, {"model", ""}},
       "talk.en.srt",
       "small",
       {"--language", "en", "--initial_prompt", kFillerPrompt},
       "Transcribed by small in en"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra.dump());
    // Removes the record of the previous case, which would otherwise still be in the file and make
    // the count of runs wrong.
    std::filesystem::remove(f_.dir.File("whisper.argv"));
    Json args = {{"input", input_}};
    // Adds the case's own arguments to the input; the first case has none and tests the defaults.
    for (const auto& [key, value] : c.extra.items()) args[key] = value;
    Json result = f_.CallOk(kGenerateSubtitles, args);
    EXPECT_EQ(result["output"], Out(c.file));
    EXPECT_EQ(result["message"], "Subtitles saved: " + Out(c.file));
    EXPECT_NE(Slurp(Out(c.file)).find(c.cue), std::string::npos);
    // The words beside the subtitles, where the cutting tools look for them.
    EXPECT_EQ(result["transcript"], Out("talk.words.json"));
    auto words = ParseTranscript(Slurp(Out("talk.words.json")), "talk.words.json");
    ASSERT_TRUE(words) << words.error();
    EXPECT_EQ(words->engine, "openai");
    // The cue has five words, such as "Transcribed by small in vi".
    EXPECT_EQ(CountWords(*words), 5u);

    auto runs = WhisperRuns();
    ASSERT_EQ(runs.size(), 1u);
    const std::vector<std::string>& argv = runs[0];
    // Eight fixed arguments and the audio path make nine at the least. This guards the index 5
    // below, where the value of --output_dir stands.
    ASSERT_GE(argv.size(), 9u);
    // The audio and transcript lie in the call's own scratch directory.
    std::string scratch = argv[5];
    EXPECT_TRUE(scratch.starts_with(f_.config.TempDir + "/")) << scratch;
    // The directory is taken from the record because its name differs from call to call; the rest
    // of the list is fixed. The language arguments follow the fixed ones and the audio file comes
    // last.
    std::vector<std::string> want = {"--model",    c.model, "--output_format",   "json", "--output_dir",
                                     scratch,      "--word_timestamps", "True"};
    want.insert(want.end(), c.language_args.begin(), c.language_args.end());
    want.push_back(scratch + "/whisper_audio.wav");
    EXPECT_EQ(argv, want);
    // Audio, transcript and directory are gone once the call has ended.
    EXPECT_EQ(ListDir(f_.config.TempDir), std::vector<std::string>{});
  }
}

// The page has English and German only, so the platform attempt brings nothing and the call goes
// on to whisper. The failed attempt must leave no trace in the result or in TempDir.
TEST_F(GenerateSubtitlesTest, TranscriptionAfterPlatformWithoutTheLanguage) {
  MakeClip(input_, {.seconds = 1});
  UseWhisper(kWhisper);
  PlatformPage page;
  Json result = f_.CallOk(kGenerateSubtitles, {{"input", input_}, {"url", page.url()}, {"language", "vi"}});
  EXPECT_EQ(result["output"], Out("talk.vi.srt"));
  EXPECT_NE(Slurp(Out("talk.vi.srt")).find("Transcribed by small in vi"), std::string::npos);
  EXPECT_EQ(WhisperRuns().size(), 1u);
  EXPECT_EQ(ListDir(f_.config.TempDir), std::vector<std::string>{});
}

TEST_F(GenerateSubtitlesTest, FailingWhisper) {
  MakeClip(input_, {.seconds = 1});
  UseWhisper(kWhisperFailing);
  // The \n in these raw strings are the two characters of a JSON escape, as they stand in the
  // result's text. What whisper printed reaches the caller in full.
  EXPECT_EQ(f_.Call(kGenerateSubtitles, {{"input", input_}}).text,
            R"({"error":true,"code":"FFMPEG_ENCODE_ERROR","message":"Whisper transcription failed: whisper error: )"
            R"(exit status 1\nstderr: Traceback (most recent call last):\nRuntimeError: model 'medium' could not )"
            R"(be loaded\n","tool":"generate_subtitles"})");
  EXPECT_EQ(ListDir(f_.config.TempDir), std::vector<std::string>{});
  EXPECT_EQ(ListDir(f_.config.OutputDir), std::vector<std::string>{});
}

// The run ends without an error but its output file is missing. The message has to say so and
// still bring what whisper printed, since that may be the one clue.
TEST_F(GenerateSubtitlesTest, WhisperThatLeavesNoTranscript) {
  MakeClip(input_, {.seconds = 1});
  UseWhisper(kWhisperNoTranscript);
  Json error = f_.CallError(kGenerateSubtitles, {{"input", input_}});
  EXPECT_EQ(error["code"], "FFMPEG_ENCODE_ERROR");
  std::string message = error["message"];
  // Checked from both ends, because the name of the scratch directory between them changes with
  // each call.
  EXPECT_TRUE(message.starts_with("Whisper transcription failed: whisper error: " + kWhisperNoTranscript +
                                  " wrote no transcript (open " + f_.config.TempDir + "/"))
      << message;
  EXPECT_TRUE(message.ends_with("/whisper_audio.json: no such file or directory)\nstderr: Detecting language using "
                                "up to the first 30 seconds.\n"))
      << message;
  EXPECT_EQ(ListDir(f_.config.TempDir), std::vector<std::string>{});
  EXPECT_EQ(ListDir(f_.config.OutputDir), std::vector<std::string>{});
}

// When the subtitles cannot be written to their final path, the call fails
// with the cause instead of pretending the source had nothing.
TEST_F(GenerateSubtitlesTest, SubtitleFileThatCannotBeWritten) {
  MakeClip(input_, {.seconds = 1});
  PlatformPage page;
  ASSERT_TRUE(MkdirAll(Out("talk.de.srt")));  // a directory stands in the way
  Json platform = f_.CallError(kGenerateSubtitles, {{"input", input_}, {"url", page.url()}, {"language", "de"}});
  // The code tells the two sources apart: DOWNLOAD_FAILED for subtitles from the platform and
  // FFMPEG_ENCODE_ERROR for those made locally, while the wording is the same.
  EXPECT_EQ(platform["code"], "DOWNLOAD_FAILED");
  EXPECT_EQ(platform["message"], "Failed to save subtitles: open " + Out("talk.de.srt") + ": is a directory");

  // Whisper is set up only now, so it could play no part in the platform call above.
  UseWhisper(kWhisper);
  ASSERT_TRUE(MkdirAll(Out("talk.vi.srt")));
  Json local = f_.CallError(kGenerateSubtitles, {{"input", input_}});
  EXPECT_EQ(local["code"], "FFMPEG_ENCODE_ERROR");
  EXPECT_EQ(local["message"], "Failed to save subtitles: open " + Out("talk.vi.srt") + ": is a directory");
  EXPECT_EQ(ListDir(f_.config.TempDir), std::vector<std::string>{});
}

TEST_F(GenerateSubtitlesTest, TempDirectoryThatCannotHoldScratchFiles) {
  MakeClip(input_, {.seconds = 1});
  // TempDir names an ordinary file, so no directory can be made inside it. This fails even for a
  // root user, whom missing permissions would not stop.
  f_.config.TempDir = f_.dir.File("not-a-dir");
  Write(f_.config.TempDir, "a file\n");
  PlatformPage page;
  // Without scratch space the platform attempt cannot run; that is not reported as such.
  Json platform = f_.CallError(kGenerateSubtitles, {{"input", input_}, {"url", page.url()}, {"language", "en"}});
  EXPECT_EQ(platform["code"], "DOWNLOAD_FAILED");
  UseWhisper(kWhisper);
  Json local = f_.CallError(kGenerateSubtitles, {{"input", input_}});
  EXPECT_EQ(local["code"], "FFMPEG_ENCODE_ERROR");
  std::string message = local["message"];
  // The message ends with the system's reason, which is left open here.
  EXPECT_TRUE(message.starts_with("Failed to extract audio: cannot create scratch directory in '" +
                                  f_.config.TempDir + "': "))
      << message;
  // The audio is extracted before whisper is started, so a failure there must leave no recorded
  // run.
  EXPECT_TRUE(WhisperRuns().empty());
}

TEST_F(GenerateSubtitlesTest, AudioThatCannotBeExtracted) {
  UseWhisper(kWhisper);
  std::string silent = f_.dir.File("silent.mp4"), notes = f_.dir.File("notes.mp4");
  MakeClip(silent, {.seconds = 1, .audio = false});
  Write(notes, "not a video\n");
  // One input is a proper video without a sound stream, the other no media at all. Both fail in
  // the extraction step, with ffmpeg's text attached.
  for (const std::string& input : {silent, notes}) {
    SCOPED_TRACE(input);
    Json error = f_.CallError(kGenerateSubtitles, {{"input", input}});
    EXPECT_EQ(error["code"], "FFMPEG_ENCODE_ERROR");
    std::string message = error["message"];
    EXPECT_TRUE(message.starts_with("Failed to extract audio: ffmpeg error: exit status 1\nstderr: ")) << message;
    // Some text must follow the prefix. What it says depends on ffmpeg and is not pinned.
    EXPECT_GT(message.size(), std::string("Failed to extract audio: ffmpeg error: exit status 1\nstderr: ").size());
  }
  EXPECT_TRUE(WhisperRuns().empty());
  EXPECT_EQ(ListDir(f_.config.TempDir), std::vector<std::string>{});
}

TEST_F(GenerateSubtitlesTest, BurnIn) {
  MakeClip(input_);
  UseWhisper(kWhisper);
  f_.ffmpeg = FfmpegRunner(kFfmpegLogged, "ffprobe");
  // When the text is burned in, "output" names the video and the subtitle file moves to
  // "srt_file".
  Json result = f_.CallOk(kGenerateSubtitles, {{"input", input_}, {"burn_in", true}});
  std::string video = Out("talk_subbed.mp4"), srt = Out("talk.vi.srt");
  // The whole object is compared: the message is about the video here, not about the saved
  // subtitles, and the transcript is still listed.
  EXPECT_EQ(result, (Json{{"burn_in", true},
                          {"language", "vi"},
                          {"message", "Subtitles burned into video: " + video},
                          {"output", video},
                          {"srt_file", srt},
                          {"status", "ok"},
                          {"transcript", Out("talk.words.json")}}));
  // The font size is 20 here, while add_subtitle_file starts from 22. The rest of the style and
  // the stream mapping are the same.
  EXPECT_EQ(ReadLines(video + ".argv"),
            (std::vector<std::string>{"-y", "-i", input_, "-vf",
                                      "subtitles='" + srt +
                                          "':force_style='FontName=Arial,FontSize=20,PrimaryColour=&HFFFFFF,"
                                          "OutlineColour=&H000000,BorderStyle=3'," +
                                          kPlayablePicture,
                                      "-map", "0:v:0", "-map", "0:a?", "-map", "0:s?", "-c:s", "copy", "-c:a", "copy",
                                      video}));
  EXPECT_EQ(StreamTypes(video), (std::vector<std::string>{"video", "audio"}));
  ExpectCopied(video, input_, "a");
  ExpectBurnedIn(input_, video);
}

// The process's umask for one scope, put back at its end. The tests of this
// program run one at a time, each in a process of its own.
class ScopedUmask {
 public:
  // umask() sets the new mask and returns the old one, which is kept for the destructor.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  // A copy would put the mask back a second time, at the wrong moment.
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

mode_t PermissionsOf(const std::string& path) {
  struct stat st {};
  // The permission bits without the file type. A file that is not there gives 01000, which equals
  // none of the expected modes, so it cannot pass for a match.
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000;
}

// Runs each tool that writes subtitles under three masks. Text files start from 0644 and the video
// from 0666: mask 022 gives 0644 for both, 077 gives 0600 for both, and only mask 0 tells them
// apart.
TEST_F(GenerateSubtitlesTest, SubtitleFilesAre0644LessTheUmaskAndMediaAsFfmpegMakesThem) {
  MakeClip(input_, {.seconds = 1});
  PlatformPage page;
  testing::FakeYtdlp fake;
  fake.AddOutputFile("Clip.vi.srt", "1\n00:00:00,000 --> 00:00:01,000\nXin chao\n");
  // A second fixture with its own directories, so the scripted yt-dlp does not take the place of
  // the one that reads the served page.
  ToolFixture download;
  download.config.YtdlpPath = fake.path();
  download.ytdlp = YtdlpRunner(fake.path(), "", "");
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    // Set anew for each round and put back at the end of it, also when an assertion leaves the
    // test early.
    ScopedUmask scoped(mask);
    f_.whisper = WhisperRunner(f_.dir.File("no-whisper"), "medium");
    Json platform = f_.CallOk(kGenerateSubtitles, {{"input", input_}, {"url", page.url()}, {"language", "de"}});
    // The names repeat from round to round, so a file written over in place would keep its earlier
    // mode. After mask 022 has given 0644, mask 077 still demands 0600.
    EXPECT_EQ(PermissionsOf(platform["output"]), 0644 & ~mask);

    UseWhisper(kWhisper);
    Json local = f_.CallOk(kGenerateSubtitles, {{"input", input_}, {"language", "en"}, {"burn_in", true}});
    EXPECT_EQ(PermissionsOf(local["srt_file"]), 0644 & ~mask);
    // Under mask 0 the video gets 0666, and the next round expects 0644 at the same path, so the
    // old file's mode must not carry over.
    EXPECT_EQ(PermissionsOf(local["output"]), 0666 & ~mask);  // the video, as ffmpeg creates files
    EXPECT_EQ(PermissionsOf(local["transcript"]), 0644 & ~mask);
    Json words = f_.CallOk(kTranscribe, {{"input", input_}, {"language", "en"}});
    // transcribe writes three files in one call, and each follows the same rule.
    for (const char* key : {"output", "srt", "vtt"}) EXPECT_EQ(PermissionsOf(words[key]), 0644 & ~mask) << key;

    Json downloaded = download.CallOk(kDownloadSubtitles, {{"url", "u"}});
    EXPECT_EQ(PermissionsOf(downloaded["output"]), 0644 & ~mask);
  }
}

// The stem holds a quote and the special characters of the filter graph. It goes on into the
// subtitle file's name, and that path then has to pass through the subtitles filter.
TEST_F(GenerateSubtitlesTest, BurnInFromAPathWithAQuote) {
  std::string input = f_.dir.File("it's [1], a=b; c:d.mp4");
  MakeClip(input);
  UseWhisper(kWhisper);
  Json result = f_.CallOk(kGenerateSubtitles, {{"input", input}, {"burn_in", true}});
  // The input's own name is kept as it is, quote and colon included.
  EXPECT_EQ(result["srt_file"], Out("it's [1], a=b; c:d.vi.srt"));
  EXPECT_EQ(result["output"], Out("it's [1], a=b; c:d_subbed.mp4"));
  ExpectBurnedIn(input, result["output"].get<std::string>());
}

TEST_F(GenerateSubtitlesTest, BurnInSentAsTextIsNotABoolean) {
  MakeClip(input_, {.seconds = 1});
  UseWhisper(kWhisper);
  Json result = f_.CallOk(kGenerateSubtitles, {{"input", input_}, {"burn_in", "true"}});
  // The text "true" is treated as if the argument were missing: there is no "burn_in" or
  // "srt_file" in the result, and no video is written.
  EXPECT_EQ(Keys(result), (std::vector<std::string>{"language", "message", "output", "status", "transcript"}));
  EXPECT_EQ(ListDir(f_.config.OutputDir), (std::vector<std::string>{"talk.vi.srt", "talk.words.json"}));
}

TEST_F(GenerateSubtitlesTest, FailedBurnInKeepsTheSubtitleFile) {
  std::string input = f_.dir.File("talk");  // no extension: ffmpeg cannot choose a container
  // The clip is made with an extension and renamed afterwards, since ffmpeg chooses its container
  // by the name when writing the fixture as well.
  MakeClip(f_.dir.File("talk.mp4"), {.seconds = 1});
  std::filesystem::rename(f_.dir.File("talk.mp4"), input);
  UseWhisper(kWhisper);
  Json error = f_.CallError(kGenerateSubtitles, {{"input", input}, {"burn_in", true}});
  EXPECT_EQ(error["code"], "FFMPEG_ENCODE_ERROR");
  std::string message = error["message"];
  EXPECT_TRUE(message.starts_with("Failed to burn subtitles: ffmpeg error: exit status 1\nstderr: ")) << message;
  EXPECT_NE(message.find("Unable to find a suitable output format"), std::string::npos) << message;
  // The transcription was finished and saved before burning started, so its result stays for the
  // caller even though the call as a whole is an error.
  EXPECT_NE(Slurp(Out("talk.vi.srt")).find("Transcribed by small in vi"), std::string::npos);
  EXPECT_EQ(ListDir(f_.config.TempDir), std::vector<std::string>{});
}

// The language becomes part of a file name. Slashes in it turn into "_" while dots stay, so
// "talk." with "../../escape" and ".srt" gives talk..._.._escape.srt, a plain name inside
// OutputDir.
TEST_F(GenerateSubtitlesTest, LanguageCannotLeaveTheOutputDirectory) {
  MakeClip(input_, {.seconds = 1});
  UseWhisper(kWhisper);
  Json result = f_.CallOk(kGenerateSubtitles, {{"input", input_}, {"language", "../../escape"}});
  // Just the file name is changed; the result repeats the language as it was given.
  EXPECT_EQ(result["language"], "../../escape");
  EXPECT_EQ(result["output"], Out("talk..._.._escape.srt"));
  EXPECT_EQ(ListDir(f_.config.OutputDir), (std::vector<std::string>{"talk..._.._escape.srt", "talk.words.json"}));
  EXPECT_FALSE(std::filesystem::exists(f_.dir.File("escape.srt")));
}

// Pins what clients read about these tools, so any change of wording, parameters or required
// fields shows up here.
TEST(SubtitleToolsTest, Declarations) {
  // The raw strings use the delimiter js because the text itself contains a bracket followed by a
  // quote, as in "(default: true)", which would end an undelimited raw string.
  EXPECT_EQ(RenderToolObject(kAddSubtitleFile.decl),
            R"js({"annotations":{"destructiveHint":true,"openWorldHint":true},"description":"Add an existing .srt )js"
            R"js(or .ass subtitle file to a video. Can burn in (hardcode) or soft-attach.","inputSchema":{"properties":{)js"
            R"js("burn_in":{"description":"true = hardcode into video, false = soft-attach as subtitle track )js"
            R"js((default: true)","type":"boolean"},"srt":{"description":"Path to .srt or .ass subtitle file (an )js"
            R"js(.ass keeps its own styles unless style is given)","type":"string"},)js"
            R"js("style":{"description":"Subtitle style options: font, size, color, outline, position","properties":{},)js"
            R"js("type":"object"},"video":{"description":"Path to input video file","type":"string"}},)js"
            R"js("required":["video","srt"],"type":"object"},"name":"add_subtitle_file"})js");
  EXPECT_EQ(RenderToolObject(kRemoveSubtitles.decl),
            R"js({"annotations":{"destructiveHint":true,"openWorldHint":true},"description":"Remove all subtitle )js"
            R"js(tracks from a video file.","inputSchema":{"properties":{"input":{"description":"Path to input video )js"
            R"js(file","type":"string"},"output":{"description":"Output filename (optional)","type":"string"}},)js"
            R"js("required":["input"],"type":"object"},"name":"remove_subtitles"})js");
  // This declaration is parsed and checked by parts instead of as one text.
  Json generate = Json::parse(RenderToolObject(kGenerateSubtitles.decl));
  EXPECT_EQ(generate["description"],
            "Auto-generate subtitles for a video. First tries downloading existing subtitles from the source URL "
            "(YouTube, TikTok, etc.) via yt-dlp \u2014 no extra software needed. Falls back to local Whisper if "
            "installed. Supports Vietnamese, English, and 50+ languages.");
  EXPECT_EQ(generate["inputSchema"]["required"], Json::array({"input"}));
  std::vector<std::string> params;
  // The order is read from the declaration itself, because the rendered properties are sorted by
  // name and no longer show it.
  for (const Param& p : kGenerateSubtitles.decl.params) params.push_back(p.name);
  EXPECT_EQ(params, (std::vector<std::string>{"input", "url", "language", "model", "burn_in"}));
  EXPECT_EQ(generate["inputSchema"]["properties"]["burn_in"]["type"], "boolean");
}

}  // namespace
}  // namespace rw
