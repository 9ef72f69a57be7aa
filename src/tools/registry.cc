#include "tools/registry.h"

#include "tools/common.h"
#include "tools/shapes.h"
#include "tools/tools.h"

namespace rw {

struct Runners {
  Runners(Config& config, Queue& queue)
      : ffmpeg(config.FfmpegPath, config.FfprobePath),
        ytdlp(config.YtdlpPath, config.CookieBrowser, config.CookieFile),
        whisper(config.WhisperPath, config.WhisperModel, config.WhisperEngine, config.FfmpegPath),
        env{config, ffmpeg, ytdlp, whisper, queue} {}
  FfmpegRunner ffmpeg;
  YtdlpRunner ytdlp;
  WhisperRunner whisper;
  ToolEnv env;
};

void RunnersDeleter::operator()(Runners* r) const { delete r; }

namespace {

// Registration order; a later entry with the same name would replace an earlier one.
const ToolDef* const kTools[] = {
    &kGetVideoInfo,   &kDownloadVideo,    &kSetOutputPath,    &kTrimVideo,       &kCutAndKeep,
    &kMergeClips,     &kSplitVideo,       &kMuteAudio,        &kReplaceAudio,    &kNormalizeAudio,
    &kGenerateSubtitles, &kDownloadSubtitles, &kListSubtitles, &kAddSubtitleFile, &kRemoveSubtitles,
    &kAddFade,        &kAddWatermark,     &kBlurRegion,       &kZoomEffect,      &kColorGrade,
    &kSpeedChange,    &kAddIntroOutro,    &kExportVideo,      &kGenerateThumbnail, &kGetFileInfo,
    &kListJobs,       &kGetJobStatus,     &kCancelJob,
    &kDetectSilence,  &kRemoveSilence,    &kReadSubtitles,
    &kExtractAudio,   &kConvertVideo,
    &kPreviewVideo,   &kDetectScenes,
    &kCropVideo,      &kResizeVideo,      &kRotateVideo,
    &kCrossfadeClips, &kOverlayVideo,
    &kTranscribe,     &kCutByTranscript,  &kBurnCaptions,
    &kTimelineView,   &kExportTimeline,   &kRenderEdit,
};

void AddTool(ToolTable& table, const ToolDef& def, ToolEnv& env) {
  table.Add(
      def.decl,
      [&def, &env](const ToolCall& call) {
        if (!call.settings) return CallTool(def, call, env);
        // The call works with the settings it was read under.
        ToolEnv own{*call.settings, env.ffmpeg, env.ytdlp, env.whisper, env.queue};
        return CallTool(def, call, own);
      },
      def.scheduling, ExtrasOf(def.decl.name, def.scheduling == Scheduling::kQueued));
}

}  // namespace

HandlerResult CallTool(const ToolDef& def, const ToolCall& call, ToolEnv& env) {
  if (auto refused = CheckNoNulBytes(def.decl, call.args)) return *refused;
  HandlerResult result = def.fn(call, env);
  if (result && !result->is_error && result->files.empty()) result->files = WrittenFiles(result->text, def.decl.name);
  return result;
}

RunnersPtr Register(ToolTable& table, Config& config, Queue& queue) {
  RunnersPtr runners(new Runners(config, queue));
  for (const ToolDef* def : kTools) AddTool(table, *def, runners->env);
  return runners;
}

}  // namespace rw
