// Changing containers: extract_audio saves one sound track as a sound
// file, convert_video moves every stream into another container. Both copy
// what the new container can hold as it is and re-encode only the rest.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "base/numbers.h"
#include "base/paths.h"
#include "base/strings.h"
#include "base/timestamps.h"
#include "json/writer.h"
#include "tools/common.h"
#include "tools/tools.h"
#include "tools/tracks.h"

namespace rw {

namespace {

// Both handlers follow one path: they check the arguments, have ProbeStreams list the input's
// streams, compare each codec with a table of what the target format holds, build one ffmpeg
// argument list and run it. The tables (SoundFormats, Containers) are built once and only read
// afterwards. StreamInfo links the steps: its index becomes the stream number in "-map", its codec
// decides between copying and encoding. Checks that need no probe come first, so a bad argument is
// refused before ffprobe starts. Any failure returns at once as an error result, and nothing is
// written before the final RunOverwrite.
constexpr const char* kEncodeError = "FFMPEG_ENCODE_ERROR";

// An exact, case-sensitive match. An empty set matches nothing, which is how a table row says that
// it copies no codec of a kind.
bool In(const std::string& value, const std::vector<std::string>& set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// One stream of the input as ffprobe lists it.
struct StreamInfo {
  std::string kind;  // "video", "audio", "subtitle"
  // Empty when ffprobe names no codec; such a stream then matches only a container that lists "*".
  std::string codec;
  int index = 0;  // among the streams of its kind, cover art included
  bool cover = false;  // a cover picture: goes along, as it is, where the container carries one
  bool bitmap = false;  // a picture-based subtitle track (DVD, Blu-ray, DVB)
};

// Keeps the input's order, which ConvertVideo relies on for the order of its output. A probe
// without a "streams" array gives an empty list, not an error; the callers then report that there
// is nothing to use.
std::vector<StreamInfo> ListStreams(const Json& probe) {
  std::vector<StreamInfo> streams;
  // One counter for each kind, in the order video, audio, subtitle, because ffmpeg numbers "0:a:1"
  // within the kind and not across the file.
  int counts[3] = {0, 0, 0};
  const Json* list = GetArg(probe, "streams");
  if (!list || !list->is_array()) return streams;
  for (const Json& stream : *list) {
    StreamInfo info;
    info.kind = GetStringArg(stream, "codec_type");
    int slot = info.kind == "video" ? 0 : info.kind == "audio" ? 1 : info.kind == "subtitle" ? 2 : -1;
    if (slot < 0) continue;  // data and attachments stay behind
    info.codec = GetStringArg(stream, "codec_name");
    // Covers are counted too, since ffmpeg counts them among the video streams. With a cover
    // listed first and the film second, the film has index 1 and is mapped as "0:v:1"; skipping
    // the cover here would map the wrong picture.
    info.index = counts[slot]++;
    info.cover = IsCover(stream);
    info.bitmap = In(info.codec, {"dvd_subtitle", "hdmv_pgs_subtitle", "dvb_subtitle", "xsub"});
    streams.push_back(std::move(info));
  }
  return streams;
}

// The "-map" of a cover picture of `streams` and its codec, "-c:v:<n>
// copy" (`n`: its place among the output's pictures), or nothing where
// `output` holds no cover or there is none.
std::vector<std::string> CoverArgs(const std::vector<StreamInfo>& streams, const std::string& output, int n) {
  // The first cover in JPEG or PNG wins and any further one is left out. A cover in another codec
  // is passed over, because this function only ever copies.
  if (!CarriesCover(output)) return {};
  for (const StreamInfo& s : streams)
    if (s.cover && In(s.codec, {"mjpeg", "png"}))
      return {"-map", Format("0:v:%d", s.index), Format("-c:v:%d", n), "copy"};
  return {};
}

// Covers do not count, so an input whose only picture is a cover has no video by this measure.
int CountKind(const std::vector<StreamInfo>& streams, const std::string& kind) {
  return static_cast<int>(std::count_if(streams.begin(), streams.end(),
                                        [&](const StreamInfo& s) { return s.kind == kind && !s.cover; }));
}

// The streams of `input` read with ffprobe; the error result when it
// cannot read them.
tl::expected<std::vector<StreamInfo>, ToolResult> ProbeStreams(const ToolCall& call, ToolEnv& env,
                                                                const std::string& input, const char* tool) {
  // A failed probe carries the same error code as a failed run, with ffprobe's own message as the
  // text.
  auto probe = env.ffmpeg.ProbeJSON(call.ctx, input);
  if (!probe) return tl::unexpected(ErrorResult(kEncodeError, probe.error(), tool));
  return ListStreams(*probe);
}

// ---------------------------------------------------------------------------

constexpr const char* kExtractTool = "extract_audio";

// A sound format: its extension, the codecs it holds as they are, and the
// encoder for anything else.
struct SoundFormat {
  // Compared with the lower-cased argument, and also the extension of an automatic output name.
  const char* name;
  std::vector<std::string> fits;
  std::vector<std::string> encoder;
  // Decides whether a bitrate is range-checked and passed as "-b:a". It describes the encoder, not
  // the source: lossless ALAC is still copied into m4a although that row is marked lossy.
  bool lossy;
  // Read only for lossy formats, hence the 0 in the others.
  int max_kbps;
};

// The table is static and never changes, so ExtractAudio may keep a pointer to one of its rows.
const std::vector<SoundFormat>& SoundFormats() {
  static const std::vector<SoundFormat> formats = {
      {"mp3", {"mp3"}, {"-c:a", "libmp3lame"}, true, 320},
      {"m4a", {"aac", "alac"}, {"-c:a", "aac"}, true, 512},
      {"wav", {"pcm_s16le", "pcm_s24le", "pcm_f32le"}, {"-c:a", "pcm_s16le"}, false, 0},
      {"flac", {"flac"}, {"-c:a", "flac"}, false, 0},
      {"opus", {"opus"}, {"-c:a", "libopus"}, true, 512},
  };
  return formats;
}

// "192k" -> 192; nothing for any other form.
std::optional<int> ReadKbps(const std::string& text) {
  // The size limit allows one to three digits before the "k", so the sum below cannot overflow:
  // "999k" is the largest value and "1000k" is refused.
  if (text.size() < 2 || text.size() > 4 || (text.back() != 'k' && text.back() != 'K')) return std::nullopt;
  int kbps = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    kbps = kbps * 10 + (text[i] - '0');
  }
  // The range is left to the caller, as it depends on the format: "0k" reads as 0 here and is
  // refused later for a lossy format.
  return kbps;
}

HandlerResult ExtractAudio(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", kExtractTool);
  if (auto missing = CheckInputExists(input, kExtractTool)) return *missing;

  std::string format_name = AsciiLower(GetStringArg(call.args, "format"));
  if (format_name.empty()) format_name = "mp3";
  const SoundFormat* format = nullptr;
  for (const SoundFormat& f : SoundFormats())
    if (format_name == f.name) format = &f;
  // The names in this message are written out by hand, so a row added to SoundFormats must be
  // added here as well.
  if (!format)
    return ErrorResult("INVALID_INPUT", "format must be one of mp3, m4a, wav, flac, opus (got \"" + format_name + "\")",
                       kExtractTool);

  std::string bitrate = GetStringArg(call.args, "bitrate");
  int kbps = 192;
  // The form is checked for every format, the range only for lossy ones: "9k" passes for wav,
  // where the number is never used, and fails for mp3, where the limits are 32 to 320.
  if (!bitrate.empty()) {
    auto read = ReadKbps(bitrate);
    if (!read) return ErrorResult("INVALID_INPUT", "bitrate must be kilobits per second such as \"192k\"", kExtractTool);
    kbps = *read;
  }
  if (format->lossy && (kbps < 32 || kbps > format->max_kbps))
    return ErrorResult("INVALID_INPUT", Format("bitrate must lie between 32k and %dk for %s", format->max_kbps, format->name),
                       kExtractTool);

  // The fraction is cut off, so 1.9 means track 1. A track given as text reads as the default, 0.
  int64_t track = GetIntArg(call.args, "track", 0);
  if (track < 0) return ErrorResult("INVALID_INPUT", "track must be 0 or more", kExtractTool);

  // The range: both ends optional, checked like a cut's.
  std::string start = GetStringArg(call.args, "start"), end = GetStringArg(call.args, "end");
  // Kept optional because "not given" differs from 0: a start of "0" is still a range, which
  // forces a re-encode and leaves the cover out.
  std::optional<double> from, to;
  if (!start.empty()) {
    auto normalised = ParseTimestamp(start);
    if (!normalised) return ErrorResult("INVALID_TIMESTAMP", "start: " + normalised.error(), kExtractTool);
    from = TimestampToSeconds(*normalised).value_or(0);
  }
  if (!end.empty()) {
    auto normalised = ParseTimestamp(end);
    if (!normalised) return ErrorResult("INVALID_TIMESTAMP", "end: " + normalised.error(), kExtractTool);
    to = TimestampToSeconds(*normalised).value_or(0);
  }
  // Without a start the end is compared with 0, so an end of "0" is refused. This also guarantees
  // that the "-t" computed below is greater than zero.
  if (to && *to <= from.value_or(0))
    return ErrorResult("INVALID_TIMESTAMP",
                       "end " + FormatTimestamp(*to) + " is not after start " + FormatTimestamp(from.value_or(0)),
                       kExtractTool);

  std::string output = GetStringArg(call.args, "output");
  // With an empty suffix the automatic name still ends in the input's extension, so the block
  // below swaps it: talk.final.mp4 becomes talk.final.mp3. An output that the caller names is not
  // changed that way.
  output = output.empty() ? AutoOutputName(env.config, input, "", kNativePathStyle)
                          : OutputPath(env.config, output);
  if (GetStringArg(call.args, "output").empty()) {
    std::string ext = Extension(output);
    output = output.substr(0, output.size() - ext.size()) + "." + format->name;
  }
  // Must follow the final naming. Saving song.mp3 as mp3 can produce the input's own path, and the
  // run overwrites its output.
  if (auto clash = CheckOutputNotInput(output, {input}, kExtractTool)) return *clash;

  auto streams = ProbeStreams(call, env, input, kExtractTool);
  if (!streams) return streams.error();
  int tracks = CountKind(*streams, "audio");
  if (tracks == 0) return ErrorResult("INVALID_INPUT", input + " has no audio stream", kExtractTool);
  // Tracks count from 0, so the highest valid number is one below the count: with two tracks,
  // track 2 is refused and the message says "(0 to 1)".
  if (track >= tracks)
    return ErrorResult("INVALID_INPUT",
                       Format("track %lld does not exist: %s has %d audio track%s (0 to %d)", static_cast<long long>(track),
                              input.c_str(), tracks, tracks == 1 ? "" : "s", tracks - 1),
                       kExtractTool);
  std::string codec;
  for (const StreamInfo& s : *streams)
    if (s.kind == "audio" && s.index == track) codec = s.codec;
  // The duration is a help, not a requirement: when it cannot be read or is 0, the check against
  // the start is skipped and ffmpeg runs anyway.
  auto duration = env.ffmpeg.GetDuration(call.ctx, input);
  if (duration && *duration > 0 && from && *from >= *duration)
    return ErrorResult("INVALID_TIMESTAMP",
                       "start " + FormatTimestamp(*from) + " is past the end of the input (" +
                           FormatTimestamp(*duration) + ")",
                       kExtractTool);

  // A copy keeps every sample as it was; a range can only be copied to
  // the packets around it, so a range is always re-encoded, to the sample.
  bool copied = !from && !to && In(codec, format->fits);
  std::vector<std::string> args;
  // Both options stand before "-i" and so limit what is read from the input. "-t" is a length, not
  // an end point: start 10 and end 25 give "-ss 10.000000 -t 15.000000".
  if (from) args.insert(args.end(), {"-ss", Format("%.6f", *from)});
  if (to) args.insert(args.end(), {"-t", Format("%.6f", *to - from.value_or(0))});
  args.insert(args.end(), {"-i", input, "-map", Format("0:a:%lld", static_cast<long long>(track))});
  // Read from a seeked input, a cover would keep the time before the seek
  // point, and the muxer would move the sound later by as much.
  std::vector<std::string> cover = from ? std::vector<std::string>{} : CoverArgs(*streams, output, 0);
  // "-vn" would also drop a mapped cover, so it is given only when there is none.
  if (cover.empty()) args.push_back("-vn");
  args.insert(args.end(), cover.begin(), cover.end());
  args.insert(args.end(), {"-sn", "-dn"});
  if (copied) {
    args.insert(args.end(), {"-c:a", "copy"});
  } else {
    args.insert(args.end(), format->encoder.begin(), format->encoder.end());
    if (format->lossy) args.insert(args.end(), {"-b:a", Format("%dk", kbps)});
  }
  if (std::string(format->name) == "m4a") args.insert(args.end(), {"-movflags", "+faststart"});
  args.push_back(output);
  // The end is capped at the input's duration: for 60 seconds of input, start 10 and end 90, the
  // meter expects 60 - 10 = 50 seconds. With an unknown duration nothing is announced.
  if (duration && *duration > 0) ExpectSeconds(call, std::min(to.value_or(*duration), *duration) - from.value_or(0));
  auto run = env.ffmpeg.RunOverwrite(call.ctx, std::move(args));
  if (!run) return ErrorResult(kEncodeError, run.error(), kExtractTool);
  return SuccessResult(
      WithWarning({{"status", "ok"}, {"output", output}, {"copied", copied}, {"format", format->name}},
                  DamageWarning(*run)));
}

// ---------------------------------------------------------------------------

constexpr const char* kConvertTool = "convert_video";

// What a container holds as it is, by kind; its encoders for the rest
// (empty: that kind is left out).
struct Container {
  const char* ext;
  // Codecs that may be copied. A "*" stands for any codec, and an empty list means that nothing of
  // this kind is copied.
  std::vector<std::string> video, audio, subtitle;
  std::vector<std::string> video_encoder, audio_encoder, subtitle_encoder;
  // Options for the whole file, added once after the options of the single streams.
  std::vector<std::string> options;
};

// In these patterns "%d" stands for the stream's place among the output's streams of its kind.
// ForStream fills it in, so that one stream can be encoded while its neighbour is copied.
const std::vector<std::string> kH264 = {"-c:v:%d", "libx264", "-preset", "veryfast", "-crf", "18"};
const std::vector<std::string> kAac = {"-c:a:%d", "aac", "-b:a:%d", "192k"};

// The rows copy kH264 and kAac on the first call, so that call must come after this file's globals
// are initialised.
const std::vector<Container>& Containers() {
  static const std::vector<std::string> kMp4Video = {"h264", "hevc", "mpeg4", "av1", "vp9"};
  static const std::vector<std::string> kMp4Audio = {"aac", "mp3", "alac", "ac3", "eac3", "opus"};
  // For libvpx-vp9 a bitrate of 0 together with "-crf" selects constant quality; without the 0,
  // the bitrate would act as a limit.
  static const std::vector<std::string> kVp9 = {"-c:v:%d", "libvpx-vp9", "-crf", "32", "-b:v:%d", "0",
                                                "-deadline", "good", "-cpu-used", "4", "-row-mt", "1"};
  static const std::vector<std::string> kOpus = {"-c:a:%d", "libopus", "-b:a:%d", "128k"};
  static const std::vector<std::string> kMovText = {"-c:s:%d", "mov_text"};
  static const std::vector<Container> containers = {
      {"mp4", kMp4Video, kMp4Audio, {"mov_text"}, kH264, kAac, kMovText, {"-movflags", "+faststart"}},
      {"m4v", kMp4Video, kMp4Audio, {"mov_text"}, kH264, kAac, kMovText, {"-movflags", "+faststart"}},
      {"mov", {"h264", "hevc", "mpeg4", "prores", "mjpeg"}, {"aac", "mp3", "alac", "ac3", "pcm_s16le", "pcm_s24le"},
       {"mov_text"}, kH264, kAac, kMovText, {"-movflags", "+faststart"}},
      // Matroska holds nearly everything; an MP4 text track becomes SubRip.
      {"mkv", {"*"}, {"*"}, {"subrip", "ass", "ssa", "webvtt", "dvd_subtitle", "hdmv_pgs_subtitle", "dvb_subtitle"},
       kH264, kAac, {"-c:s:%d", "srt"}, {}},
      {"webm", {"vp8", "vp9", "av1"}, {"opus", "vorbis"}, {"webvtt"}, kVp9, kOpus, {"-c:s:%d", "webvtt"}, {}},
      {"avi", {"mpeg4", "h264", "mjpeg", "msmpeg4v3"}, {"mp3", "ac3", "pcm_s16le"}, {},
       {"-c:v:%d", "mpeg4", "-q:v:%d", "3"}, {"-c:a:%d", "libmp3lame", "-q:a:%d", "2"}, {}, {}},
      {"m4a", {}, {"aac", "alac"}, {}, {}, kAac, {}, {"-movflags", "+faststart"}},
      {"mp3", {}, {"mp3"}, {}, {}, {"-c:a:%d", "libmp3lame", "-b:a:%d", "192k"}, {}, {}},
      {"wav", {}, {"pcm_s16le", "pcm_s24le", "pcm_f32le"}, {}, {}, {"-c:a:%d", "pcm_s16le"}, {}, {}},
      {"flac", {}, {"flac"}, {}, {}, {"-c:a:%d", "flac"}, {}, {}},
      {"opus", {}, {"opus"}, {}, {}, kOpus, {}, {}},
  };
  return containers;
}

// Sound containers hold one track.
bool OneSoundTrack(const Container& c) { return In(std::string(c.ext), {"mp3", "wav", "flac", "opus"}); }

// `pattern` with each "%d" replaced by `index`.
std::vector<std::string> ForStream(const std::vector<std::string>& pattern, int index) {
  // With index 1, "-c:v:%d" becomes "-c:v:1"; entries without "%d", such as "libx264", pass
  // unchanged.
  std::vector<std::string> out;
  for (const std::string& p : pattern) out.push_back(ReplaceAll(p, "%d", std::to_string(index)));
  return out;
}

bool Holds(const std::vector<std::string>& codecs, const std::string& codec) {
  return In(std::string("*"), codecs) || In(codec, codecs);
}

// Built from the table, so the error message follows any row added there.
std::string ContainerNames() {
  std::string names;
  for (const Container& c : Containers()) names += (names.empty() ? "" : ", ") + std::string(c.ext);
  return names;
}

HandlerResult ConvertVideo(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return ErrorResult("INVALID_INPUT", "input is required", kConvertTool);
  if (auto missing = CheckInputExists(input, kConvertTool)) return *missing;
  std::string ext = AsciiLower(GetStringArg(call.args, "format"));
  // One leading dot is accepted, so ".MKV" and "mkv" mean the same.
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  if (ext.empty()) ext = "mp4";
  const Container* container = nullptr;
  for (const Container& c : Containers())
    if (ext == c.ext) container = &c;
  if (!container)
    return ErrorResult("INVALID_INPUT", "format must be one of " + ContainerNames() + " (got \"" + ext + "\")",
                       kConvertTool);
  std::string mode = AsciiLower(GetStringArg(call.args, "mode"));
  if (mode.empty()) mode = "copy";
  if (mode != "copy" && mode != "compatible")
    return ErrorResult("INVALID_INPUT", "mode must be \"copy\" or \"compatible\" (got \"" + mode + "\")", kConvertTool);
  bool compatible = mode == "compatible";
  // Runs after the default is filled in, so an omitted format passes as mp4. Even m4v is refused,
  // although its row has the same codecs and encoders.
  if (compatible && ext != "mp4")
    return ErrorResult("INVALID_INPUT", "mode \"compatible\" writes MP4: leave format out or set it to mp4", kConvertTool);

  std::string output = GetStringArg(call.args, "output");
  if (output.empty()) {
    output = AutoOutputName(env.config, input, "");
    output = WithoutExtension(output) + "." + ext;
  } else {
    output = OutputPath(env.config, output);
  }
  if (auto clash = CheckOutputNotInput(output, {input}, kConvertTool)) return *clash;

  auto streams = ProbeStreams(call, env, input, kConvertTool);
  if (!streams) return streams.error();

  // Each stream that goes along, in the input's order: copied where the
  // container holds its codec (always re-encoded in compatible mode, the
  // subtitles aside), otherwise encoded.
  std::vector<std::string> args = {"-i", input};
  // Codec options are collected apart from the "-map" options and joined after the loop.
  std::vector<std::string> codecs;
  Json copied = Json::array(), encoded = Json::array();
  // The next free place in the output for each kind. It differs from StreamInfo::index as soon as
  // a stream is left out.
  int out_index[3] = {0, 0, 0};
  bool sound_taken = false;
  for (const StreamInfo& s : *streams) {
    // Covers are handled after the loop, where they are copied and never encoded.
    if (s.cover) continue;
    const std::vector<std::string>* holds = nullptr;
    const std::vector<std::string>* encoder = nullptr;
    int slot = 0;
    char spec = 'v';
    if (s.kind == "video") {
      holds = &container->video, encoder = &container->video_encoder, slot = 0, spec = 'v';
      if (compatible && out_index[0] > 0) continue;  // one picture plays everywhere
    } else if (s.kind == "audio") {
      holds = &container->audio, encoder = &container->audio_encoder, slot = 1, spec = 'a';
      // For a container with one sound track the first track wins. Every row of Containers has a
      // sound encoder, so a track that gets past this line is sure to be mapped.
      if (OneSoundTrack(*container) && sound_taken) continue;
      sound_taken = true;
    } else {
      // Text tracks can change codec: SubRip becomes mov_text in MP4. A Blu-ray track is copied
      // into Matroska but dropped for MP4.
      holds = &container->subtitle, encoder = &container->subtitle_encoder, slot = 2, spec = 's';
      // A picture-based track cannot become text: it goes along only where it fits as it is.
      if (s.bitmap && !Holds(*holds, s.codec)) continue;
    }
    // Compatible mode encodes even H.264 and AAC again, because the codec name alone does not tell
    // the bit depth, the profile or the number of channels.
    bool copy = Holds(*holds, s.codec) && !(compatible && s.kind != "subtitle");
    // An AVI row has neither codecs nor an encoder for subtitles, so they are left out here
    // without an error, as is video for the sound-only containers.
    if (!copy && encoder->empty()) continue;  // the container takes nothing of this kind
    // Counted only once the stream is sure to go along, so the places have no gaps. If the first
    // of two subtitle tracks is dropped, the second gives "-map 0:s:1" with "-c:s:0".
    int n = out_index[slot]++;
    args.insert(args.end(), {"-map", Format("0:%c:%d", spec, s.index)});
    if (copy) {
      codecs.insert(codecs.end(), {Format("-c:%c:%d", spec, n), "copy"});
      // Apple's players look for HEVC under this tag in MP4 and MOV.
      if (s.codec == "hevc" && In(std::string(container->ext), {"mp4", "m4v", "mov"}))
        codecs.insert(codecs.end(), {Format("-tag:v:%d", n), "hvc1"});
      copied.push_back(s.kind);
    } else {
      for (std::string& arg : ForStream(*encoder, n)) codecs.push_back(std::move(arg));
      // Only on encoded pictures, as ffmpeg cannot filter a stream that it copies.
      if (s.kind == "video") codecs.insert(codecs.end(), {Format("-filter:v:%d", n), kPlayablePicture});
      if (s.kind == "audio" && compatible) codecs.insert(codecs.end(), {Format("-ac:a:%d", n), "2"});
      encoded.push_back(s.kind);
    }
  }
  // Covers appear in neither list, so an input with nothing but a cover ends here too.
  if (copied.empty() && encoded.empty())
    return ErrorResult("INVALID_INPUT", input + " has no stream that a ." + ext + " file can hold", kConvertTool);
  // The cover goes last, after every stream mapped above.
  for (std::string& arg : CoverArgs(*streams, output, out_index[0])) codecs.push_back(std::move(arg));
  // Compatible mode is limited to mp4 above, whose video encoder is libx264, so the H.264 profile
  // name fits.
  if (compatible) codecs.insert(codecs.end(), {"-profile:v", "high", "-pix_fmt", "yuv420p"});
  args.insert(args.end(), codecs.begin(), codecs.end());
  args.insert(args.end(), container->options.begin(), container->options.end());
  // The output comes last because ffmpeg applies options to the file named after them.
  args.push_back(output);

  auto run = env.ffmpeg.RunOverwrite(call.ctx, std::move(args));
  if (!run) return ErrorResult(kEncodeError, run.error(), kConvertTool);
  return SuccessResult(WithWarning({{"status", "ok"},
                                    {"output", output},
                                    {"format", ext},
                                    {"mode", mode},
                                    {"copied", std::move(copied)},
                                    {"encoded", std::move(encoded)}},
                                   ShortOrDamagedWarning(*run, 0)));
}

}  // namespace

// The handler has no linkage outside this file, so this definition is the way to reach it. The
// defaults named in these texts (mp3, 192k, track 0) are set in ExtractAudio and must be changed
// in both places.
const ToolDef kExtractAudio = {
    {kExtractTool,
     "Save the sound of a local video or audio file as MP3, M4A, WAV, FLAC or Opus.",
     {{"input", ParamKind::kString, "Path to the input video or audio file", true},
      {"format", ParamKind::kString, "Sound format: mp3 (default), m4a, wav, flac or opus", false},
      {"bitrate", ParamKind::kString, "Bitrate of the lossy formats (mp3, m4a, opus), e.g. '192k' (default)", false},
      {"start", ParamKind::kString, "Start of the part to save (optional, e.g. '1:30' or '00:01:30.250')", false},
      {"end", ParamKind::kString, "End of the part to save (optional)", false},
      {"track", ParamKind::kNumber, "Which sound track, counted from 0 (default 0)", false},
      {"output", ParamKind::kString, "Output filename (optional: the input's name with the format's extension)",
       false}}},
    ExtractAudio};

// The format list here is fixed text, unlike the one in the error message, so a new row in
// Containers needs an entry here too.
const ToolDef kConvertVideo = {
    {kConvertTool,
     "Change a file's container, or make it play everywhere.",
     {{"input", ParamKind::kString, "Path to the input file", true},
      {"format", ParamKind::kString,
       "Output extension: mp4 (default), mkv, mov, m4v, webm, avi, m4a, mp3, wav, flac or opus", false},
      {"mode", ParamKind::kString,
       "copy (default): streams the container can carry are copied, only the others re-encoded; compatible: "
       "H.264 8-bit 4:2:0 + AAC stereo in MP4 with the index at the front, which every phone, browser and "
       "editor plays",
       false},
      {"output", ParamKind::kString, "Output filename (optional: the input's name with the new extension)", false}}},
    ConvertVideo};

}  // namespace rw
