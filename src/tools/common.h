#pragma once
// The conventions every tool follows: argument readers, result builders, the
// common input check and the auto-named output rule.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "config/config.h"
#include "json/json.h"
#include "media/ffmpeg.h"
#include "mcp/tool.h"
#include "tools/tool_env.h"

namespace rw {

// Readers never fail and never convert text: a wrong JSON type reads as the
// empty string or the default.
std::string GetStringArg(const Json& args, const char* key);
double GetFloatArg(const Json& args, const char* key, double default_val);
// A JSON number truncated toward zero (2.9 -> 2, -2.9 -> -2).
int64_t GetIntArg(const Json& args, const char* key, int64_t default_val);
bool GetBoolArg(const Json& args, const char* key, bool default_val);
// The raw member, or nullptr when absent.
const Json* GetArg(const Json& args, const char* key);

// {"error":true,"code":...,"message":...,"tool":...} as compact JSON, isError set.
ToolResult ErrorResult(std::string_view code, std::string_view message, std::string_view tool);
// `data` as two-space indented JSON with keys sorted at every level. Fails
// ("failed to marshal result: ...") when it holds a number that is not finite.
HandlerResult SuccessResult(const Json& data);
// Like SuccessResult, but members keep the order they were built in (records
// with fixed fields).
HandlerResult SuccessResultInOrder(const Json& data);
ToolResult TextResult(std::string text);

// "FILE_NOT_FOUND" / "File not found: <path>" when nothing exists at `path`;
// then CheckRegularFile.
std::optional<ToolResult> CheckInputExists(const std::string& path, std::string_view tool);
// "INVALID_INPUT" / "<path> is not a regular file" for a directory, a FIFO,
// a socket or a device: a program opening a FIFO would wait for a writer
// for ever, and a directory or a device is no media file. A link to a
// regular file passes, and so does a path that cannot be looked at (the
// program then says why).
std::optional<ToolResult> CheckRegularFile(const std::string& path, std::string_view tool);

// "INVALID_INPUT" / "<place> must not contain a NUL byte" for the first
// string, at any depth inside a declared parameter ("keep[1].start",
// "style.font"), that holds one: no path, URL or filter value can carry it
// to a program, and cutting it short would name another file.
std::optional<ToolResult> CheckNoNulBytes(const ToolDecl& decl, const Json& args);

// "INVALID_INPUT" for a path the system would not write as a file, where
// `what` names the path ("output path", "path"): on Windows
// "<what> names a device: <path>" (nul.mp4, C:\out\COM1.mkv, \\.\pipe\x;
// see NamesDevice) and "<what> is not valid UTF-8 text: <path>" for a name
// that cannot be handed to the system. In the POSIX style every name is a
// file's name and passes.
std::optional<ToolResult> CheckOutputName(const std::string& path, std::string_view tool,
                                          std::string_view what = "output path",
                                          PathStyle style = kNativePathStyle);

// "INVALID_INPUT" / "output would overwrite the input: <output>" when
// `output` is the same file as one of `inputs` (a link to it included).
// CheckOutputName's refusals of `output` come first.
std::optional<ToolResult> CheckOutputNotInput(const std::string& output, const std::vector<std::string>& inputs,
                                              std::string_view tool);

// "FFMPEG_ENCODE_ERROR" / "<input> has no video stream ..." when ffprobe reads
// `input` and finds no picture (a cover is none), for tools whose video filter ffmpeg would
// otherwise skip silently (copying the sound and answering success). An
// input ffprobe cannot read passes: ffmpeg then reports it.
std::optional<ToolResult> CheckHasVideo(const ToolCall& call, ToolEnv& env, const std::string& input,
                                        std::string_view tool);
// The same, from ffprobe's JSON of `input` when the tool has read it already.
std::optional<ToolResult> CheckHasVideo(const Json& probe, const std::string& input, std::string_view tool);

// Tells the call's progress meter (when it has one) how many seconds of
// media its program runs process in all, where that differs from the
// duration of the first run's input (a cut, a speed change, several runs).
void ExpectSeconds(const ToolCall& call, double seconds);

// A time as warnings write it: M:SS with tenths where there are any (0:12,
// 0:04.7, 1:02:03.5).
std::string WarningClock(double seconds);
// What a result says, as its "warning", of a run in which ffmpeg reported
// damage in the input; nothing when it reported none.
std::optional<std::string> DamageWarning(const FfmpegRun& run);
// The same, and also for a run that yielded much less than it should have:
// the input read from `from` seconds, the output to hold `want` seconds of
// it (to the input's end when nothing), and to be shorter by no more than
// `slack`. Only for tools whose output keeps the input's length: one that
// drops a stream may rightly end sooner.
std::optional<std::string> ShortOrDamagedWarning(const FfmpegRun& run, double from,
                                                 std::optional<double> want = std::nullopt, double slack = 1.0);
// `result` with a "warning" member when there is one.
Json WithWarning(Json result, const std::optional<std::string>& warning);

// The output for a tool with an optional `output` argument: an absolute
// `output` as it stands, a relative one joined to config.OutputDir, and
// without one OutputDir joined with the input's name, `suffix` and the
// input's extension (clip.final.mp4 -> clip.final_trimmed.mp4).
// In the Windows style an `output` rooted on the current drive (\x.mp4)
// lands at the root of OutputDir's drive and one relative to another drive
// (E:x.mp4) stays so (see JoinPath).
std::string ResolveOutput(const Config& config, const Json& args, const std::string& input,
                          std::string_view suffix, PathStyle style = kNativePathStyle);
// The automatic name alone: OutputDir / (name without extension + suffix + extension).
std::string AutoOutputName(const Config& config, const std::string& input, std::string_view suffix,
                           PathStyle style = kNativePathStyle);
// `output` as given (absolute) or joined to OutputDir (relative).
std::string OutputPath(const Config& config, const std::string& output, PathStyle style = kNativePathStyle);

// The end of the filter chain of every picture a tool encodes, so that any
// phone or browser plays the result. An odd width or height loses its last
// column or row (H.264 and the other 4:2:0 codecs need even sizes), and the
// picture leaves as 8-bit 4:2:0 whatever the source's depth; no tone mapping.
inline constexpr char kPlayablePicture[] = "crop=trunc(iw/2)*2:trunc(ih/2)*2:0:0,format=yuv420p";

// The maps and codecs that keep input 0's subtitle tracks where `output`'s
// container carries them, by the rule of CarriageOfSubtitles (tools/tracks.h)
// for a run that encodes: as they are ("-map 0:s? -c:s copy"), or into
// Matroska with MP4 text tracks as SubRip. Probes the input only for that
// conversion.
std::vector<std::string> KeepSubtitleArgs(const ToolCall& call, ToolEnv& env, const std::string& input,
                                          const std::string& output);

// The maps of a tool that re-encodes input 0's first picture: `picture`
// ("0:v:0", or the label of its filter graph's output, "[vout]"), then every
// sound track in order ("-map 0:a?"; "-c:a" is the tool's) and the subtitle
// tracks KeepSubtitleArgs keeps. An output that holds a picture alone (an
// image, a GIF, raw frames) gets the picture alone.
std::vector<std::string> PictureMapArgs(const ToolCall& call, ToolEnv& env, std::string_view picture,
                                        const std::string& input, const std::string& output);

// Output codecs of a re-encoded join or jump cut, chosen by the output's
// container: H.264 + AAC for MP4, MOV, M4V, Matroska and anything not named
// below; VP9 + Opus for WebM (Opus runs at 48 kHz only); MPEG-4 Part 2 + MP3
// for AVI. Outputs without a picture: MP3, WAV (16-bit PCM), FLAC, Ogg/Opus
// by their names, AAC otherwise.
struct Encoders {
  std::vector<std::string> video, audio, container;
  int sample_rate = 0;  // forced by the audio codec (0: keep the main clip's)
};

Encoders EncodersFor(const std::string& output);

// A whole number from a probe's object member, given as a number or as text
// ("90"); 0 when it is missing or unreadable.
int IntField(const Json& object, const char* key);
// A channel layout as aformat reads it: ffprobe's name, or one made from
// the channel count.
std::string ChannelLayout(const std::string& layout, int channels);
// True for a probed stream that is a cover picture (disposition
// attached_pic): the still image a song or a podcast carries. A cover is
// never the picture a tool cuts, encodes or measures.
bool IsCover(const Json& stream);
// True when a probed video stream is shown turned by a quarter (90 or 270
// degrees, from its rotate tag or its display matrix).
bool QuarterTurned(const Json& stream);

}  // namespace rw
