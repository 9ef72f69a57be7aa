#pragma once
// Every setting of the server. Built once at start-up by Load() from the
// built-in defaults, then the environment, then the configuration file (the
// file wins); shared by reference with every tool handler.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/paths.h"

namespace rw {

// Longer waits than this (three years) count as this long.
inline constexpr int64_t kMaxBackgroundAfter = 100'000'000;

struct Config {
  std::string OutputDir;
  std::string TempDir;
  std::string YtdlpPath = "yt-dlp";
  std::string FfmpegPath = "ffmpeg";
  std::string FfprobePath = "ffprobe";
  std::string WhisperPath = "whisper";
  std::string WhisperModel = "medium";
  // Which kind of speech program WhisperPath is: auto, openai, faster, cpp
  // or ffmpeg (the configured ffmpeg's own whisper filter).
  std::string WhisperEngine = "auto";
  int64_t MaxConcurrent = 2;     // media calls running at once
  int64_t BackgroundAfter = 40;  // seconds before a call goes on as a job; 0: never
  std::string DefaultQuality = "best";
  std::string CookieBrowser;
  std::string CookieFile;
};

// Where Load looks: the environment, the home directory and the system temp
// directory, and the path syntax the default paths are joined in. Tests
// supply their own.
struct ConfigSources {
  std::function<std::string(const char*)> getenv;
  std::string home;
  std::string system_temp;
  PathStyle path_style = kNativePathStyle;
};

ConfigSources SystemConfigSources();

std::string ConfigFilePath(const ConfigSources& sources);
std::string DefaultOutputDir(const ConfigSources& sources);
std::string DefaultTempDir(const ConfigSources& sources);

// Builds the configuration and creates OutputDir and TempDir (0755, parents
// included; failures ignored). Never fails. FfmpegPath and FfprobePath may
// name the folder holding the program (then ffmpeg[.exe] / ffprobe[.exe]
// inside it); an empty one is the default.
Config Load(const ConfigSources& sources);
Config Load();

// Applies the members of a configuration file's text to `config`: keys match
// fields ignoring ASCII case, unknown keys and nulls are skipped, a member of
// the wrong type is skipped while the others apply, and text that is not
// well-formed JSON (or not an object) changes nothing.
void ApplyConfigFile(Config& config, std::string_view text);

// A whole base-10 integer (optional sign, digits) greater than zero.
bool ParsePositiveInt(std::string_view text, int64_t* value);
// The same, zero allowed.
bool ParseNonNegativeInt(std::string_view text, int64_t* value);

}  // namespace rw
