/*
 * Declares the tool constants without defining them; each definition sits in the .cc named above
 * its group and joins a ToolDecl to a handler. A handler can stay in an unnamed namespace, as
 * TimelineView does, since callers reach it through the constant's `fn`. The `extern` here is what
 * gives the constants external linkage: a namespace-scope const is otherwise private to its file,
 * so a defining .cc has to see this declaration first or users elsewhere fail to link. A
 * definition that omits `scheduling`, as kTimelineView does, gets kQueued. Initialization order
 * between files is not fixed, so static initializers elsewhere should not read these.
 */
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
extern const ToolDef kSplitVideo;
// joining.cc
extern const ToolDef kMergeClips;
extern const ToolDef kAddIntroOutro;
// audio.cc
extern const ToolDef kMuteAudio;
extern const ToolDef kReplaceAudio;
extern const ToolDef kNormalizeAudio;
// subtitles.cc
extern const ToolDef kGenerateSubtitles;
extern const ToolDef kAddSubtitleFile;
extern const ToolDef kRemoveSubtitles;
// captions.cc
extern const ToolDef kBurnCaptions;
// subtitle_download.cc
extern const ToolDef kDownloadSubtitles;
extern const ToolDef kListSubtitles;
// effects.cc
extern const ToolDef kAddFade;
extern const ToolDef kAddWatermark;
extern const ToolDef kBlurRegion;
extern const ToolDef kSpeedChange;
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
// timeline.cc
extern const ToolDef kTimelineView;
// jobs.cc
extern const ToolDef kListJobs;
extern const ToolDef kGetJobStatus;
extern const ToolDef kCancelJob;
// listening.cc
extern const ToolDef kDetectSilence;
extern const ToolDef kRemoveSilence;
// cut_by_transcript.cc
extern const ToolDef kCutByTranscript;
// read_subtitles.cc
extern const ToolDef kReadSubtitles;
// transcribe.cc
extern const ToolDef kTranscribe;
// framing.cc
extern const ToolDef kCropVideo;
extern const ToolDef kResizeVideo;
extern const ToolDef kRotateVideo;
// blending.cc
extern const ToolDef kCrossfadeClips;
extern const ToolDef kOverlayVideo;
// project_files.cc
extern const ToolDef kExportTimeline;
extern const ToolDef kRenderEdit;

}  // namespace rw
