// mute_audio, normalize_audio, replace_audio: one ffmpeg run each, the video
// stream copied.
#include "base/paths.h"
#include "base/strings.h"
#include "tools/common.h"
#include "tools/tools.h"
#include "tools/tracks.h"

namespace rw {

namespace {

// True when `output` is a sound file (by its extension) of another kind than
// `input`: it cannot hold the input's pictures, a cover image included.
bool SoundFileFromOtherKind(const std::string& input, const std::string& output) {
  std::string ext = AsciiLower(Extension(output));
  if (ext == AsciiLower(Extension(input))) return false;
  for (const char* sound : {".mp3", ".m4a", ".aac", ".wav", ".flac", ".ogg", ".opus", ".wma"})
    if (ext == sound) return true;
  return false;
}

HandlerResult MuteAudio(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", "mute_audio");
  if (auto missing = CheckInputExists(input, "mute_audio")) return *missing;
  std::string output = ResolveOutput(env.config, call.args, input, "_muted");
  if (auto clash = CheckOutputNotInput(output, {input}, "mute_audio")) return *clash;
  // A song's cover is no video to keep (ffmpeg would keep it alone).
  if (SongFile(input)) {
    if (auto silent = CheckHasVideo(call, env, input, "mute_audio")) return *silent;
  }

  auto run = env.ffmpeg.RunOverwrite(call.ctx, {"-i", input, "-an", "-c:v", "copy", output});
  if (!run) return ErrorResult("FFMPEG_ENCODE_ERROR", run.error(), "mute_audio");
  return SuccessResult(WithWarning({{"status", "ok"}, {"output", output}}, DamageWarning(*run)));
}

HandlerResult NormalizeAudio(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", "normalize_audio");
  if (auto missing = CheckInputExists(input, "normalize_audio")) return *missing;
  std::string output = ResolveOutput(env.config, call.args, input, "_normalized");
  if (auto clash = CheckOutputNotInput(output, {input}, "normalize_audio")) return *clash;

  // Every sound track, each through the filter, in order, beside the copied
  // pictures and the subtitle tracks the output's container carries. Sound
  // written from a video into a sound file (.m4a from .mp4) goes alone; a
  // song's cover goes along where the other sound file holds one.
  std::vector<std::string> args = {"-i", input};
  if (SoundFileFromOtherKind(input, output)) {
    args.insert(args.end(), {"-map", "0:a?"});
    if (SongFile(input) && CarriesCover(output)) args.insert(args.end(), {"-map", "0:v?", "-map", "-0:V?"});
  } else {
    args.insert(args.end(), {"-map", "0:v?", "-map", "0:a?"});
    for (std::string& arg : KeepSubtitleArgs(call, env, input, output)) args.push_back(std::move(arg));
  }
  // One pass: the targets only, no measured values.
  args.insert(args.end(), {"-af", "loudnorm=I=-16:LRA=11:TP=-1.5", "-c:v", "copy", output});
  auto run = env.ffmpeg.RunOverwrite(call.ctx, std::move(args));
  if (!run) return ErrorResult("FFMPEG_ENCODE_ERROR", run.error(), "normalize_audio");
  return SuccessResult(WithWarning({{"status", "ok"},
                        {"output", output},
                        {"message", "Audio normalized to EBU R128 (I=-16 LUFS, LRA=11, TP=-1.5 dBTP)"}}, DamageWarning(*run)));
}

HandlerResult ReplaceAudio(const ToolCall& call, ToolEnv& env) {
  std::string video = GetStringArg(call.args, "video");
  std::string audio = GetStringArg(call.args, "audio");
  bool mix = GetBoolArg(call.args, "mix", false);
  if (video.empty() || audio.empty())
    return ErrorResult("INVALID_INPUT", "video and audio are required", "replace_audio");
  if (auto missing = CheckInputExists(video, "replace_audio")) return *missing;
  if (auto missing = CheckInputExists(audio, "replace_audio")) return *missing;
  std::string output = ResolveOutput(env.config, call.args, video, "_newaudio");
  if (auto clash = CheckOutputNotInput(output, {video, audio}, "replace_audio")) return *clash;

  // The video's pictures, a cover aside: "-shortest" would take the cover's
  // one picture for the end of the video and cut the new sound there.
  std::vector<std::string> args;
  if (mix) {
    // The mix lasts as long as the video's own sound; the copied video runs to its end.
    args = {"-i", video, "-i", audio, "-filter_complex", "[0:a][1:a]amix=inputs=2:duration=first[a]",
            "-map", "0:V", "-map", "[a]", "-c:v", "copy", output};
  } else {
    args = {"-i", video, "-i", audio, "-map", "0:V", "-map", "1:a", "-c:v", "copy", "-shortest", output};
  }
  auto run = env.ffmpeg.RunOverwrite(call.ctx, std::move(args));
  if (!run) return ErrorResult("FFMPEG_ENCODE_ERROR", run.error(), "replace_audio");
  return SuccessResult(WithWarning({{"status", "ok"}, {"output", output}, {"mode", mix ? "mixed" : "replaced"}}, DamageWarning(*run)));
}

}  // namespace

const ToolDef kMuteAudio = {{"mute_audio",
                             "Remove or mute the audio track from a video.",
                             {{"input", ParamKind::kString, "Path to input video file", true},
                              {"output", ParamKind::kString, "Output filename (optional)", false}}},
                            MuteAudio};

const ToolDef kNormalizeAudio = {{"normalize_audio",
                                  "Normalize audio volume to EBU R128 broadcast standard.",
                                  {{"input", ParamKind::kString, "Path to input video/audio file", true},
                                   {"output", ParamKind::kString, "Output filename (optional)", false}}},
                                 NormalizeAudio};

const ToolDef kReplaceAudio = {
    {"replace_audio",
     "Replace the audio track in a video with another audio file. Optionally mix/overlay instead of replace.",
     {{"video", ParamKind::kString, "Path to input video file", true},
      {"audio", ParamKind::kString, "Path to audio file to use", true},
      {"mix", ParamKind::kBoolean, "true = overlay on original audio, false = replace (default: false)", false},
      {"output", ParamKind::kString, "Output filename (optional)", false}}},
    ReplaceAudio};

}  // namespace rw
