#pragma once
// Every tool of the server: its declaration and handler, one family per file.
#include "tools/tool_env.h"

namespace rw {

// online.cc
extern const ToolDef kGetVideoInfo;
extern const ToolDef kDownloadVideo;
// output_path.cc
extern const ToolDef kSetOutputPath;
// cutting.cc
extern const ToolDef kTrimVideo;
extern const ToolDef kCutAndKeep;
extern const ToolDef kMergeClips;
extern const ToolDef kSplitVideo;
extern const ToolDef kSpeedChange;
extern const ToolDef kAddIntroOutro;
// audio.cc
extern const ToolDef kMuteAudio;
extern const ToolDef kReplaceAudio;
extern const ToolDef kNormalizeAudio;
// subtitles.cc
extern const ToolDef kGenerateSubtitles;
extern const ToolDef kAddSubtitleFile;
extern const ToolDef kRemoveSubtitles;
// subtitle_download.cc
extern const ToolDef kDownloadSubtitles;
extern const ToolDef kListSubtitles;
// effects.cc
extern const ToolDef kAddFade;
extern const ToolDef kAddWatermark;
extern const ToolDef kBlurRegion;
// grading.cc
extern const ToolDef kZoomEffect;
extern const ToolDef kColorGrade;
// export.cc
extern const ToolDef kExportVideo;
extern const ToolDef kGenerateThumbnail;
// file_info.cc
extern const ToolDef kGetFileInfo;
// convert.cc
extern const ToolDef kExtractAudio;
extern const ToolDef kConvertVideo;
// looking.cc
extern const ToolDef kPreviewVideo;
extern const ToolDef kDetectScenes;
// jobs.cc
extern const ToolDef kListJobs;
extern const ToolDef kGetJobStatus;
extern const ToolDef kCancelJob;
// listening.cc
extern const ToolDef kDetectSilence;
extern const ToolDef kRemoveSilence;
// read_subtitles.cc
extern const ToolDef kReadSubtitles;
// framing.cc
extern const ToolDef kCropVideo;
extern const ToolDef kResizeVideo;
extern const ToolDef kRotateVideo;
// blending.cc
extern const ToolDef kCrossfadeClips;
extern const ToolDef kOverlayVideo;
// project_files.cc
extern const ToolDef kExportTimeline;

}  // namespace rw
