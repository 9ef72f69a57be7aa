// burn_captions: a transcript's words drawn onto the picture a few at a
// time, the word being spoken highlighted, by way of an .ass script written
// beside the output and drawn by libass in the one encode.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include "tools/captions.h"

#include "base/fs.h"
#include "base/paths.h"
#include "base/strings.h"
#include "media/caption_script.h"
#include "media/filter_escape.h"
#include "media/output_name.h"
#include "media/subtitle_cues.h"
#include "media/transcript.h"
#include "tools/common.h"
#include "tools/tools.h"

namespace rw {

namespace {

// Serves both as the name the tool is registered under and as the tool field of each error made
// here, so the two can't drift apart.
constexpr char kBurn[] = "burn_captions";

// A transcript of kMaxTranscriptWords words is well under this.
constexpr uintmax_t kMaxTranscriptBytes = 64u << 20;

ToolResult Invalid(const std::string& message) { return ErrorResult("INVALID_INPUT", message, kBurn); }

// The caption lines of `path`: a .srt or .vtt file gives its cues as lines
// without word times, anything else is read as a .words.json transcript.
tl::expected<std::vector<CaptionLine>, ToolResult> ReadLines(const std::string& path, int words_per_line) {
  // A failed size lookup is not an error here: ec only skips the early check, and ReadFile then
  // gives the reason the file can't be read.
  std::error_code ec;
  uintmax_t bytes = std::filesystem::file_size(FsPath(path), ec);
  // Checked before reading, so that a video passed as the transcript by mistake is refused without
  // being loaded into memory.
  if (!ec && bytes > kMaxTranscriptBytes)
    return tl::unexpected(Invalid(path + " is larger than 64 MiB: too big for a transcript"));
  auto text = ReadFile(path);
  if (!text) return tl::unexpected(Invalid("cannot read " + path + ": " + text.error()));
  // The limit is tested again on what was really read, since the size lookup may have failed or
  // the file may have grown since.
  if (text->size() > kMaxTranscriptBytes)
    return tl::unexpected(Invalid(path + " is larger than 64 MiB: too big for a transcript"));
  std::string ext = AsciiLower(Extension(path));
  std::vector<CaptionLine> lines;
  if (ext == ".srt" || ext == ".vtt") {
    SubtitleCues cues = ParseSubtitleCues(*text);
    // Without this refusal, a file that merely has the right extension would come out as "holds no
    // words", which hides the real cause.
    if (!cues.timed)
      return tl::unexpected(Invalid(
          path + " is not a subtitle file: it holds no cue timings (00:00:01,000 --> 00:00:02,500)"));
    lines = LinesFromCues(cues);
  } else {
    auto transcript = ParseTranscript(*text, path);
    if (!transcript) return tl::unexpected(Invalid(transcript.error()));
    // words_per_line matters only on this path; cues keep the line breaks of their own file.
    lines = LinesFromTranscript(*transcript, words_per_line);
  }
  // Callers rely on a returned list having at least one line: BurnCaptions calls front() on it
  // without a check.
  if (lines.empty()) return tl::unexpected(Invalid(path + " holds no words to caption"));
  return lines;
}

// The picture's size as it is shown: a quarter-turned phone clip is drawn
// on after ffmpeg has turned it.
tl::expected<std::pair<int, int>, ToolResult> ShownSize(const ToolCall& call, ToolEnv& env,
                                                        const std::string& input) {
  // Probes the file and takes the first video stream as the picture. The size it returns is what
  // the script is laid out for, so it has to match the frame that the subtitles filter draws on.
  auto probe = env.ffmpeg.ProbeJSON(call.ctx, input);
  if (!probe) return tl::unexpected(ErrorResult("FFMPEG_ENCODE_ERROR", probe.error(), kBurn));
  if (const Json* streams = GetArg(*probe, "streams"); streams && streams->is_array())
    for (const Json& stream : *streams) {
      if (GetStringArg(stream, "codec_type") != "video") continue;
      int width = IntField(stream, "width"), height = IntField(stream, "height");
      // A first video stream without a usable size ends the search rather than moving on to the
      // next, because only the first one is mapped into the output. It ends in the same error as a
      // file with no video.
      if (width <= 0 || height <= 0) break;
      // A clip stored as 1920x1080 with a rotation of 90 is returned as 1080x1920, so its captions
      // are laid out for a vertical picture.
      if (QuarterTurned(stream)) std::swap(width, height);
      return std::make_pair(width, height);
    }
  return tl::unexpected(ErrorResult(
      "FFMPEG_ENCODE_ERROR", input + " has no video stream: there is no picture to caption", kBurn));
}

// `output` with its extension replaced by ".ass".
std::string ScriptBeside(const std::string& output) {
  // For example, "/out/clip_captioned.mp4" gives "/out/clip_captioned.ass".
  return WithoutExtension(output) + ".ass";
}

// Runs in order of cost: arguments and paths are checked first, then the transcript is read, the
// video probed, the script written and the encode run. Nothing is written to disk until every
// check before it has passed. The script stays beside the output even if the encode fails.
HandlerResult BurnCaptions(const ToolCall& call, ToolEnv& env) {
  std::string input = GetStringArg(call.args, "input");
  if (input.empty()) return Invalid("input is required");
  if (auto missing = CheckInputExists(input, kBurn)) return *missing;

  auto choice = ReadCaptionChoice(call.args, kBurn);
  if (!choice) return choice.error();
  const CaptionOptions& options = choice->options;

  std::string transcript = GetStringArg(call.args, "transcript");
  if (transcript.empty()) {
    // The default path gets its own missing-file message, because the user never named that file
    // and needs to be told how to get one.
    transcript = DefaultTranscriptPath(env.config.OutputDir, input);
    if (PathMissing(transcript))
      return ErrorResult("FILE_NOT_FOUND",
                         "No transcript of " + input + " at " + transcript +
                             ": run transcribe on it first, or give transcript (a .words.json, .srt or .vtt file)",
                         kBurn);
  }
  // Covers a transcript the user named, and for the default path still refuses something that
  // exists but is not a regular file, such as a directory.
  if (auto missing = CheckInputExists(transcript, kBurn)) return *missing;
  std::string output = ResolveOutput(env.config, call.args, input, "_captioned");
  std::string script_path = ScriptBeside(output);
  if (auto clash = CheckOutputNotInput(output, {input, transcript}, kBurn)) return *clash;
  // Two files are written, so both are compared with both inputs. With a transcript "talk.ass" and
  // an output "talk.mp4", the output alone would pass while the script replaced the transcript.
  if (auto clash = CheckOutputNotInput(script_path, {input, transcript}, kBurn)) return *clash;
  // With an output of "clip.ass" the script path would be the same file, and ffmpeg would be
  // writing over the script it is reading.
  if (AsciiLower(Extension(output)) == ".ass") return Invalid("output must be a video, not an .ass file: " + output);

  auto lines = ReadLines(transcript, choice->words_per_line);
  if (!lines) return lines.error();
  auto size = ShownSize(call, env, input);
  if (!size) return size.error();
  CaptionScript script = RenderCaptionScript(*lines, options, size->first, size->second);
  // The script has to be complete on disk before ffmpeg starts, as the subtitles filter opens it
  // by path.
  if (auto written = WriteFinished(script_path, script.text); !written)
    return ErrorResult("FFMPEG_ENCODE_ERROR", "Failed to write the captions: " + written.error(), kBurn);

  // The path sits inside a quoted filter argument, where characters such as a colon or a quote
  // have meaning to ffmpeg's parser, hence the escaping. Captions come first in the chain, and
  // kPlayablePicture then works on the captioned picture.
  std::vector<std::string> args = {"-i", input, "-vf",
                                   "subtitles='" + EscapeSubtitlesPath(script_path) + "'," + kPlayablePicture};
  // "0:v:0" is the first video stream, the same one ShownSize measured.
  for (std::string& arg : PictureMapArgs(call, env, "0:v:0", input, output)) args.push_back(std::move(arg));
  // Only the picture changes, so audio is copied without loss. The output goes last because ffmpeg
  // applies options to the output file that follows them.
  args.insert(args.end(), {"-c:a", "copy", output});
  auto run = env.ffmpeg.RunOverwrite(call.ctx, std::move(args));
  if (!run) return ErrorResult("FFMPEG_ENCODE_ERROR", "Failed to burn captions: " + run.error(), kBurn);

  // Lines without word times can't highlight or pop a word, so the result reports "plain" whatever
  // style was asked for.
  bool from_cues = !lines->front().word_times;
  return SuccessResult(WithWarning({{"status", "ok"},
                                    {"output", output},
                                    {"ass", script_path},
                                    {"transcript", transcript},
                                    {"style", from_cues ? "plain" : CaptionLookName(options.look)},
                                    {"lines", lines->size()},
                                    {"size", script.size},
                                    {"smallest_size", script.smallest},
                                    {"wrapped", script.wrapped},
                                    {"shrunk", script.shrunk},
                                    {"width", size->first},
                                    {"height", size->second}},
                                   DamageWarning(*run)));
}

}  // namespace

// Any look other than pop and plain is named "highlight", so a look added to the enum needs its
// own case here.
const char* CaptionLookName(CaptionLook look) {
  switch (look) {
    case CaptionLook::kPop:
      return "pop";
    case CaptionLook::kPlain:
      return "plain";
    default:
      return "highlight";
  }
}

// Starts from the defaults of CaptionChoice, overwrites what `object` gives, and stops at the
// first value it refuses. The getters treat a member of the wrong type as absent, so a style of 5
// or a words of "4" leaves the default in force rather than causing an error.
tl::expected<CaptionChoice, ToolResult> ReadCaptionChoice(const Json& object, const char* tool,
                                                          const std::string& place) {
  // With a place of "captions." a bad style reads "captions.style must be highlight, pop or
  // plain", which points to the nested member.
  auto invalid = [&](const std::string& message) {
    return tl::unexpected(ErrorResult("INVALID_INPUT", place + message, tool));
  };
  CaptionChoice choice;
  CaptionOptions& options = choice.options;
  std::string look = GetStringArg(object, "style");
  if (look == "pop") {
    options.look = CaptionLook::kPop;
  } else if (look == "plain") {
    options.look = CaptionLook::kPlain;
  } else if (!look.empty() && look != "highlight") {
    return invalid("style must be highlight, pop or plain");
  }
  // Fractions are cut toward zero, so 2.9 counts as 2 and 0.5 becomes 0 and is refused. The range
  // is tested on the 64-bit value, before the cast to int could change a huge number.
  int64_t words = GetIntArg(object, "words", 3);
  if (words < 1 || words > 8) return invalid("words must be between 1 and 8");
  choice.words_per_line = static_cast<int>(words);
  // 0 stands for "no size given". The range test therefore looks at whether a number was really
  // passed: an explicit 0 is refused, while a missing size keeps the 0.
  options.size = GetFloatArg(object, "size", 0);
  const Json* size_given = GetArg(object, "size");
  if (size_given && size_given->is_number() && (options.size < 4 || options.size > 2000))
    return invalid("size must be between 4 and 2000 pixels");
  if (std::string font = GetStringArg(object, "font"); !font.empty()) options.font = font;
  // Both colours go through one loop, and `key` doubles as the name in the error message. An empty
  // string leaves the default colour.
  for (auto [key, target] : {std::pair{"color", &options.color}, std::pair{"highlight_color", &options.highlight}}) {
    std::string given = GetStringArg(object, key);
    if (given.empty()) continue;
    auto rgb = ParseCaptionColor(given);
    if (!rgb) return invalid(std::string(key) + " must be a colour name (white, yellow, red, ...) or #RRGGBB");
    *target = *rgb;
  }
  std::string position = GetStringArg(object, "position");
  if (position == "center") {
    options.place = CaptionPlace::kCenter;
  } else if (position == "top") {
    options.place = CaptionPlace::kTop;
  } else if (!position.empty() && position != "bottom") {
    return invalid("position must be bottom, center or top");
  }
  options.uppercase = GetBoolArg(object, "uppercase", false);
  return choice;
}

// The limits and defaults quoted in these texts are written out by hand; when ReadCaptionChoice
// changes, for instance its 1 to 8 words, they have to be changed with it.
const ToolDef kBurnCaptions = {
    {kBurn,
     "Burn captions onto a video from its transcript, a few words at a time with the word being spoken "
     "highlighted, sized and placed for the frame (vertical videos too). Writes the captions as an .ass file "
     "beside the output (add_subtitle_file takes it too).",
     {{"input", ParamKind::kString, "Path to input video file", true},
      {"transcript", ParamKind::kString,
       "The words and their times: a .words.json (default: the one transcribe wrote for the input in the output "
       "folder), or a .srt/.vtt file (its lines, without highlighting)"},
      {"style", ParamKind::kString,
       "highlight (default: up to `words` words a line, the spoken one in highlight_color), pop (each word "
       "appears as it is said) or plain (lines as subtitles)"},
      {"words", ParamKind::kNumber, "Words a line at most, 1 to 8 (default: 3)"},
      {"font", ParamKind::kString, "Font name (default: Arial, bold)"},
      {"size", ParamKind::kNumber,
       "Text height in pixels of the picture (default: 7% of the height of a vertical video, 5% otherwise); "
       "lines too wide are wrapped, then drawn smaller"},
      {"color", ParamKind::kString, "Text colour: a name (white, yellow, red, ...) or #RRGGBB (default: white, "
                                    "with a black outline)"},
      {"highlight_color", ParamKind::kString, "Colour of the word being spoken (default: yellow)"},
      {"position", ParamKind::kString,
       "bottom (default; clear of the bottom fifth of a vertical video, where apps draw their buttons), center "
       "or top"},
      {"uppercase", ParamKind::kBoolean, "Captions in capitals (default: false)"},
      {"output", ParamKind::kString, "Output filename (optional)"}}},
    BurnCaptions};

}  // namespace rw
