#pragma once
// Shared test helpers: temporary directories, tiny media fixtures made with
// ffmpeg's lavfi sources, probing outputs, and calling tools in-process.
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "config/config.h"
#include "jobs/queue.h"
#include "json/json.h"
#include "mcp/tool.h"
#include "media/ffmpeg.h"
#include "media/whisper.h"
#include "media/ytdlp.h"
#include "tools/tool_env.h"

namespace rw::testing {

// The number of tools the server registers.
inline constexpr size_t kToolCount = 46;

// A fresh directory under the system temp directory, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs a program directly (no shell) and returns its exit status (-1 when it
// could not start); stdout and stderr are collected into *out / *err when given.
int RunCommand(const std::vector<std::string>& argv, std::string* out = nullptr, std::string* err = nullptr);

struct ClipSpec {
  double seconds = 2.0;
  bool audio = true;
  bool video = true;
  int width = 160;
  int height = 120;
  int fps = 25;
};
// Makes a small clip at `path` (format by extension) with a test picture and
// a sine tone. Fails the current test when ffmpeg fails.
void MakeClip(const std::string& path, const ClipSpec& spec = {});

// The shared catalogue of good tool calls (tests/fixtures/tool_calls.json:
// tool, arguments and the expected answer), with the placeholders in its
// strings ("$CLIP", "$URL", ...) replaced by their values in `places`.
Json ToolCallCatalogue(const std::map<std::string, std::string>& places);

// ffprobe's JSON (-show_format -show_streams) of `path`; null when it fails.
Json Probe(const std::string& path);
double ProbeDuration(const std::string& path);
// codec_type of every stream, in order ("video", "audio", "subtitle").
std::vector<std::string> StreamTypes(const std::string& path);

// A tool environment on a fresh temp directory: OutputDir = <dir>/out,
// TempDir = <dir>/tmp, real ffmpeg/ffprobe/yt-dlp on PATH, whisper "whisper".
// The output that a temporary file made for one run stands for
// ("/out/.clip.Ab12Cd34.mp4" -> "/out/clip.mp4"); any other path as it is.
// Tests that pin an argument list compare the output this way.
std::string FinalName(const std::string& path);

class ToolFixture {
 public:
  ToolFixture();
  Config config;
  Queue queue;
  FfmpegRunner ffmpeg{"ffmpeg", "ffprobe"};
  YtdlpRunner ytdlp{"yt-dlp", "", ""};
  WhisperRunner whisper{"whisper", "medium"};
  Context ctx;
  TempDir dir;
  ToolEnv env{config, ffmpeg, ytdlp, whisper, queue};

  // Calls the tool with `args` (a JSON object, or null for no arguments).
  ToolResult Call(const ToolDef& tool, const Json& args);
  // The parsed text of a success result (fails the test on an error result).
  Json CallOk(const ToolDef& tool, const Json& args);
  // The parsed ToolError of a failure result (fails the test on success).
  Json CallError(const ToolDef& tool, const Json& args);
};

}  // namespace rw::testing
