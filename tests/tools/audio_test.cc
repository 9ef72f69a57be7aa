/*
 * Exercises the mute, normalize and replace audio tools through a ToolFixture, from declaration to
 * finished file. Some tests capture the ffmpeg command line with an FfmpegRecorder and pin it
 * argument by argument together with the reply; others let ffmpeg run and measure the output's
 * streams, length and packet hashes. Refused calls are covered on both sides: bad arguments, where
 * no command line may appear, and ffmpeg failures, whose diagnostics must reach the caller. Each
 * test builds its own fixture, makes its clips first and only then attaches a recorder if it uses
 * one.
 */
#include <gtest/gtest.h>

#include "support/ffmpeg_recorder.h"
#include "support/media_checks.h"
#include "support/test_support.h"
#include "tools/common.h"
#include "tools/tools.h"

namespace rw {
namespace {

using testing::ClipSpec;
using testing::FfmpegRecorder;
using testing::MakeClip;
using testing::ProbeDuration;
using testing::StreamTypes;
using testing::ToolFixture;
using Strings = std::vector<std::string>;

// Builds the expected text with ErrorResult, so a comparison pins the code, message and tool name
// together, while a change to the layout ErrorResult produces moves the expected side too.
std::string Err(const char* code, const std::string& message, const char* tool) {
  return ErrorResult(code, message, tool).text;
}

TEST(AudioToolsTest, Declarations) {
  // The whole rendered object is compared as one string, so any change to a description, a
  // parameter type, the required list or the key order must be repeated here. The js delimiter is
  // needed because the text itself contains a closing parenthesis followed by a quote, as in
  // "(optional)", which would end a plain raw string.
  EXPECT_EQ(RenderToolObject(kMuteAudio.decl),
            R"js({"annotations":{"destructiveHint":true,"openWorldHint":true},)js"
            R"js("description":"Remove or mute the audio track from a video.","inputSchema":{"properties":{)js"
            R"js("input":{"description":"Path to input video file","type":"string"},)js"
            R"js("output":{"description":"Output filename (optional)","type":"string"}},)js"
            R"js("required":["input"],"type":"object"},"name":"mute_audio"})js");
  EXPECT_EQ(kNormalizeAudio.decl.description, "Normalize audio volume to EBU R128 broadcast standard.");
  EXPECT_EQ(kNormalizeAudio.decl.params.at(0).description, "Path to input video/audio file");
  EXPECT_EQ(RenderToolObject(kReplaceAudio.decl),
            R"js({"annotations":{"destructiveHint":true,"openWorldHint":true},)js"
            R"js("description":"Replace the audio track in a video with another audio file. )js"
            R"js(Optionally mix/overlay instead of replace.","inputSchema":{"properties":{)js"
            R"js("audio":{"description":"Path to audio file to use","type":"string"},)js"
            R"js("mix":{"description":"true = overlay on original audio, false = replace (default: false)",)js"
            R"js("type":"boolean"},"output":{"description":"Output filename (optional)","type":"string"},)js"
            R"js("video":{"description":"Path to input video file","type":"string"}},)js"
            R"js("required":["video","audio"],"type":"object"},"name":"replace_audio"})js");
}

TEST(AudioToolsTest, ArgumentListsAndResults) {
  ToolFixture f;
  // The extra dot checks that only the last extension is split off when an output is named:
  // talk.final.mp4 becomes talk.final_muted.mp4, not talk_muted.mp4.
  std::string in = f.dir.File("talk.final.mp4");
  std::string song = f.dir.File("song.mp3");
  MakeClip(in, {.seconds = 0.5});
  MakeClip(song, {.seconds = 0.5, .video = false});
  FfmpegRecorder rec(f);
  std::string out_dir = f.config.OutputDir;

  EXPECT_EQ(f.Call(kMuteAudio, {{"input", in}}).text,
            "{\n  \"output\": \"" + out_dir + "/talk.final_muted.mp4\",\n  \"status\": \"ok\"\n}");
  // With -an the sound is dropped, and -c:v copy passes the picture through without encoding it
  // again.
  EXPECT_EQ(rec.TakeArgs(), (Strings{"-y", "-i", in, "-an", "-c:v", "copy", out_dir + "/talk.final_muted.mp4"}));

  // A relative output, even one with a subdirectory, is placed under OutputDir.
  EXPECT_EQ(f.Call(kNormalizeAudio, {{"input", in}, {"output", "sub/loud.mp4"}}).text,
            "{\n  \"message\": \"Audio normalized to EBU R128 (I=-16 LUFS, LRA=11, TP=-1.5 dBTP)\",\n"
            "  \"output\": \"" + out_dir + "/sub/loud.mp4\",\n  \"status\": \"ok\"\n}");
  // Every sound track through the filter, beside the pictures and subtitles.
  EXPECT_EQ(rec.TakeArgs(), (Strings{"-y", "-i", in, "-map", "0:v?", "-map", "0:a?", "-map", "0:s?", "-c:s", "copy",
                                     "-af", "loudnorm=I=-16:LRA=11:TP=-1.5", "-c:v", "copy",
                                     out_dir + "/sub/loud.mp4"}));
  // A sound file from a video holds the sound alone.
  f.CallOk(kNormalizeAudio, {{"input", in}, {"output", "loud.M4A"}});
  // The upper-case extension must be recognised as a sound format too: only 0:a? is mapped, so the
  // picture and subtitle maps of the previous call are gone. The -c:v copy that remains has no
  // video stream to act on.
  EXPECT_EQ(rec.TakeArgs(), (Strings{"-y", "-i", in, "-map", "0:a?", "-af", "loudnorm=I=-16:LRA=11:TP=-1.5", "-c:v",
                                     "copy", out_dir + "/loud.M4A"}));

  std::string abs_out = f.dir.File("elsewhere.mkv");
  // An absolute output is used as given and is not moved under OutputDir.
  EXPECT_EQ(f.Call(kReplaceAudio, {{"video", in}, {"audio", song}, {"mix", true}, {"output", abs_out}}).text,
            "{\n  \"mode\": \"mixed\",\n  \"output\": \"" + abs_out + "\",\n  \"status\": \"ok\"\n}");
  // In the mix, duration=first ties the length to the video's own sound, so no -shortest is
  // passed. The capital V in 0:V selects video streams but leaves out attached pictures such as
  // cover art.
  EXPECT_EQ(rec.TakeArgs(), (Strings{"-y", "-i", in, "-i", song, "-filter_complex",
                                     "[0:a][1:a]amix=inputs=2:duration=first[a]", "-map", "0:V", "-map", "[a]",
                                     "-c:v", "copy", abs_out}));

  // The auto-named output takes the video's extension; a "mix" that is not a
  // boolean reads as false.
  for (const Json& mix : {Json(nullptr), Json(false), Json("true"), Json(1)}) {
    Json args = {{"video", in}, {"audio", song}};
    // The null entry stands for a call without the key, so that the default is tested beside the
    // explicit values.
    if (!mix.is_null()) args["mix"] = mix;
    Json result = f.CallOk(kReplaceAudio, args);
    EXPECT_EQ(result["mode"], "replaced") << mix.dump();
    EXPECT_EQ(result["output"], out_dir + "/talk.final_newaudio.mp4");
    // Here the sound comes straight from the second file, and -shortest ends the output with
    // whichever of picture and song finishes first.
    EXPECT_EQ(rec.TakeArgs(), (Strings{"-y", "-i", in, "-i", song, "-map", "0:V", "-map", "1:a", "-c:v", "copy",
                                       "-shortest", out_dir + "/talk.final_newaudio.mp4"}));
  }
}

TEST(AudioToolsTest, BadInputNeverStartsFfmpeg) {
  ToolFixture f;
  std::string in = f.dir.File("clip.mp4");
  MakeClip(in, {.seconds = 0.5});
  std::string missing = f.dir.File("no/such.mp4");
  FfmpegRecorder rec(f);

  struct Case {
    const ToolDef* tool;
    Json args;
    std::string error;
  };
  // An absent key, a value of the wrong type and an empty string must all give the same "required"
  // answer. The paths missing and missing + "x" differ so that the message shows which one was
  // reported.
  const Case cases[] = {
      {&kMuteAudio, nullptr, Err("INVALID_INPUT", "input is required", "mute_audio")},
      {&kMuteAudio, {{"input", 5}}, Err("INVALID_INPUT", "input is required", "mute_audio")},
      {&kMuteAudio, {{"input", true}}, Err("INVALID_INPUT", "input is required", "mute_audio")},
      {&kMuteAudio, {{"input", missing}}, Err("FILE_NOT_FOUND", "File not found: " + missing, "mute_audio")},
      {&kNormalizeAudio, {{"input", ""}}, Err("INVALID_INPUT", "input is required", "normalize_audio")},
      {&kNormalizeAudio, {{"input", missing}},
       Err("FILE_NOT_FOUND", "File not found: " + missing, "normalize_audio")},
      {&kReplaceAudio, {{"video", in}}, Err("INVALID_INPUT", "video and audio are required", "replace_audio")},
      {&kReplaceAudio, {{"video", in}, {"audio", Json::array()}},
       Err("INVALID_INPUT", "video and audio are required", "replace_audio")},
      {&kReplaceAudio, {{"audio", in}}, Err("INVALID_INPUT", "video and audio are required", "replace_audio")},
      // Both missing: the video is named.
      {&kReplaceAudio, {{"video", missing}, {"audio", missing + "x"}},
       Err("FILE_NOT_FOUND", "File not found: " + missing, "replace_audio")},
      {&kReplaceAudio, {{"video", in}, {"audio", missing}},
       Err("FILE_NOT_FOUND", "File not found: " + missing, "replace_audio")},
  };
  for (const Case& c : cases) {
    ToolResult r = f.Call(*c.tool, c.args);
    EXPECT_TRUE(r.is_error);
    EXPECT_EQ(r.text, c.error) << c.args.dump();
    // Checked after each case, so a command that did start is reported against the arguments that
    // caused it.
    EXPECT_TRUE(rec.TakeArgs().empty()) << c.args.dump();
  }
}

TEST(AudioToolsTest, MuteDropsSoundAndCopiesVideo) {
  ToolFixture f;
  std::string in = f.dir.File("talk.mp4");
  // The default ClipSpec gives 2 seconds of picture and sound, which the duration check below
  // relies on.
  MakeClip(in);
  Json result = f.CallOk(kMuteAudio, {{"input", in}});
  std::string out = f.config.OutputDir + "/talk_muted.mp4";
  EXPECT_EQ(result["output"], out);
  EXPECT_EQ(StreamTypes(out), Strings{"video"});
  // Equal hashes of the video packets show that the picture was copied; encoding it again would
  // change them.
  EXPECT_EQ(testing::PacketMd5(out, "v"), testing::PacketMd5(in, "v"));
  EXPECT_NEAR(ProbeDuration(out), 2.0, 0.1);
  // Nothing but the output was written.
  EXPECT_EQ(testing::ListTree(f.dir.path()), (std::set<std::string>{"out", "out/talk_muted.mp4", "talk.mp4", "tmp"}));

  // A video without sound gives a plain copy.
  std::string silent = f.dir.File("silent.mp4");
  MakeClip(silent, {.audio = false});
  f.CallOk(kMuteAudio, {{"input", silent}, {"output", "copy.mp4"}});
  EXPECT_EQ(StreamTypes(f.config.OutputDir + "/copy.mp4"), Strings{"video"});
}

TEST(AudioToolsTest, FfmpegRefusalsCarryItsDiagnostics) {
  ToolFixture f;
  std::string sound = f.dir.File("sound.wav");
  MakeClip(sound, {.video = false});
  std::string clip = f.dir.File("clip");  // no extension: no container can be chosen
  // MakeClip picks the format by extension, so the clip is made as .mp4 and then renamed. The
  // content stays readable as input, and only the name derived for the output lacks an extension.
  MakeClip(f.dir.File("clip.mp4"), {.seconds = 0.5});
  std::rename(f.dir.File("clip.mp4").c_str(), clip.c_str());

  struct Case {
    const ToolDef* tool;
    Json args;
    std::string diagnostic;
  };
  const Case cases[] = {
      // An audio-only file muted holds no stream at all.
      {&kMuteAudio, {{"input", sound}}, "does not contain any stream"},
      {&kMuteAudio, {{"input", clip}}, "Unable to find a suitable output format"},
      {&kNormalizeAudio, {{"input", sound}, {"output", "no/such/dir/x.wav"}}, "No such file or directory"},
  };
  for (const Case& c : cases) {
    Json error = f.CallError(*c.tool, c.args);
    EXPECT_EQ(error["code"], "FFMPEG_ENCODE_ERROR");
    std::string message = error["message"];
    // Finding the text at position 0 makes this a prefix test; the exit status number after it is
    // left open.
    EXPECT_EQ(message.rfind("ffmpeg error: exit status ", 0), 0u) << message;
    EXPECT_NE(message.find("\nstderr: "), std::string::npos) << message;
    EXPECT_NE(message.find(c.diagnostic), std::string::npos) << message;
  }
}

TEST(AudioToolsTest, NormalizeVideoAndAudioOnly) {
  ToolFixture f;
  std::string video = f.dir.File("talk.mp4");
  MakeClip(video);
  Json result = f.CallOk(kNormalizeAudio, {{"input", video}});
  std::string out = f.config.OutputDir + "/talk_normalized.mp4";
  EXPECT_EQ(result["output"], out);
  EXPECT_EQ(StreamTypes(out), (Strings{"video", "audio"}));
  EXPECT_EQ(testing::PacketMd5(out, "v"), testing::PacketMd5(video, "v"));
  // The sound has to differ, since filtered audio cannot be stream-copied, whereas the video
  // packets above must be identical.
  EXPECT_NE(testing::PacketMd5(out, "a"), testing::PacketMd5(video, "a"));
  EXPECT_NEAR(ProbeDuration(out), 2.0, 0.15);

  std::string sound = f.dir.File("voice.wav");
  MakeClip(sound, {.video = false});
  result = f.CallOk(kNormalizeAudio, {{"input", sound}});
  // An input with sound alone keeps its own extension in the automatic name.
  out = f.config.OutputDir + "/voice_normalized.wav";
  EXPECT_EQ(result["output"], out);
  EXPECT_EQ(StreamTypes(out), Strings{"audio"});
  EXPECT_NEAR(ProbeDuration(out), 2.0, 0.15);
}

TEST(AudioToolsTest, ReplaceEndsWithShorterMixKeepsVideoLength) {
  ToolFixture f;
  std::string video = f.dir.File("film.mov");
  std::string song = f.dir.File("song.m4a");
  MakeClip(video, {.seconds = 2.0});
  MakeClip(song, {.seconds = 1.0, .video = false});

  Json replaced = f.CallOk(kReplaceAudio, {{"video", video}, {"audio", song}});
  std::string out = f.config.OutputDir + "/film_newaudio.mov";
  EXPECT_EQ(replaced["output"], out);
  EXPECT_EQ(replaced["mode"], "replaced");
  EXPECT_EQ(StreamTypes(out), (Strings{"video", "audio"}));
  // The 1-second song cuts the 2-second picture short. The bounds of 0.8 and 1.5 leave room for
  // where the streams can end, yet still rule out the full 2 seconds.
  EXPECT_LT(ProbeDuration(out), 1.5);
  EXPECT_GT(ProbeDuration(out), 0.8);

  Json mixed = f.CallOk(kReplaceAudio, {{"video", video}, {"audio", song}, {"mix", true}, {"output", "mixed.mov"}});
  EXPECT_EQ(mixed["mode"], "mixed");
  out = f.config.OutputDir + "/mixed.mov";
  EXPECT_EQ(StreamTypes(out), (Strings{"video", "audio"}));
  // The same 1-second song does not shorten the mix, because the video's own 2-second track sets
  // the length.
  EXPECT_NEAR(ProbeDuration(out), 2.0, 0.15);
  EXPECT_EQ(testing::PacketMd5(out, "v"), testing::PacketMd5(video, "v"));

  // A video without sound: replacing works, mixing has no first input.
  std::string silent = f.dir.File("silent.mp4");
  MakeClip(silent, {.seconds = 1.0, .audio = false});
  f.CallOk(kReplaceAudio, {{"video", silent}, {"audio", song}});
  EXPECT_EQ(StreamTypes(f.config.OutputDir + "/silent_newaudio.mp4"), (Strings{"video", "audio"}));
  Json error = f.CallError(kReplaceAudio, {{"video", silent}, {"audio", song}, {"mix", true}});
  EXPECT_EQ(error["code"], "FFMPEG_ENCODE_ERROR");
  // The filter graph asks for [0:a], which the silent clip lacks, while replacing reads sound only
  // from the second file. The call is expected to fail with ffmpeg's message, not to fall back to
  // replacing.
  EXPECT_NE(error["message"].get<std::string>().find("matches no streams"), std::string::npos) << error.dump();
}

}  // namespace
}  // namespace rw
