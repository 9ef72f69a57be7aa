#include "config/config.h"

#include <cstdlib>
#include <limits>

#include "base/fs.h"
#include "base/paths.h"
#include "base/strings.h"
#include "base/system.h"
#include "json/json.h"

namespace rw {

namespace {

struct TextField {
  const char* key;
  const char* env;
  std::string Config::*field;
};

constexpr TextField kTextFields[] = {
    {"output_dir", "KINOROLL_OUTPUT_DIR", &Config::OutputDir},
    {"temp_dir", "KINOROLL_TEMP_DIR", &Config::TempDir},
    {"ytdlp_path", "KINOROLL_YTDLP_PATH", &Config::YtdlpPath},
    {"ffmpeg_path", "KINOROLL_FFMPEG_PATH", &Config::FfmpegPath},
    {"ffprobe_path", "KINOROLL_FFPROBE_PATH", &Config::FfprobePath},
    {"whisper_path", "KINOROLL_WHISPER_PATH", &Config::WhisperPath},
    {"whisper_model", "KINOROLL_WHISPER_MODEL", &Config::WhisperModel},
    {"whisper_engine", "KINOROLL_WHISPER_ENGINE", &Config::WhisperEngine},
    {"default_quality", "KINOROLL_QUALITY", &Config::DefaultQuality},
    {"cookie_browser", "KINOROLL_COOKIE_BROWSER", &Config::CookieBrowser},
    {"cookie_file", "KINOROLL_COOKIE_FILE", &Config::CookieFile},
};
constexpr const char* kMaxConcurrentKey = "max_concurrent";
constexpr const char* kMaxConcurrentEnv = "KINOROLL_MAX_CONCURRENT";
constexpr const char* kBackgroundAfterKey = "background_after";
constexpr const char* kBackgroundAfterEnv = "KINOROLL_BACKGROUND_AFTER";

// A whole base-10 integer (optional sign, digits) of at least `min`.
bool ParseWholeInt(std::string_view text, int64_t min, int64_t* value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    int d = c - '0';
    if (v > (std::numeric_limits<int64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  if (negative) v = -v;
  if (v < min) return false;
  *value = v;
  return true;
}

// An integral JSON number that fits int64_t.
bool JsonInt(const Json& value, int64_t* out) {
  if (!value.is_number_integer()) return false;
  if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
    return false;
  *out = value.get<int64_t>();
  return true;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && AsciiLower(a) == AsciiLower(b);
}

// ffmpeg and ffprobe come as one folder of programs, so their settings may
// name that folder: the program of that name inside it is used. A bare name
// is always a program to look for on PATH, and an empty setting means the
// default, so a blank field of an installer's form changes nothing.
void ProgramSetting(std::string& setting, const char* program, PathStyle style) {
  if (setting.empty()) {
    setting = program;
    return;
  }
  bool path_like = setting.find_first_of(style == PathStyle::kWindows ? "\\/:" : "/") != std::string::npos;
  if (!path_like || !IsDirectory(setting)) return;
  setting = JoinPath(setting, std::string(program) + (style == PathStyle::kWindows ? ".exe" : ""), style);
}

}  // namespace

ConfigSources SystemConfigSources() {
  return ConfigSources{[](const char* name) { return GetEnv(name); }, HomeDir(), SystemTempDir()};
}

std::string ConfigFilePath(const ConfigSources& s) {
  PathStyle style = s.path_style;
  return JoinPath(JoinPath(JoinPath(s.home, ".config", style), "kinoroll", style), "config.json", style);
}

std::string DefaultOutputDir(const ConfigSources& s) {
  return JoinPath(JoinPath(s.home, "Downloads", s.path_style), "kinoroll-output", s.path_style);
}

std::string DefaultTempDir(const ConfigSources& s) { return JoinPath(s.system_temp, "kinoroll", s.path_style); }

bool ParsePositiveInt(std::string_view text, int64_t* value) { return ParseWholeInt(text, 1, value); }

bool ParseNonNegativeInt(std::string_view text, int64_t* value) { return ParseWholeInt(text, 0, value); }

void ApplyConfigFile(Config& config, std::string_view text) {
  Json doc = Json::parse(SanitizeUtf8(text), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const std::string& key = it.key();
    const Json& value = it.value();
    if (value.is_null()) continue;
    if (EqualFoldAscii(key, kMaxConcurrentKey)) {
      if (int64_t n; JsonInt(value, &n)) config.MaxConcurrent = n;
      continue;
    }
    if (EqualFoldAscii(key, kBackgroundAfterKey)) {
      if (int64_t n; JsonInt(value, &n) && n >= 0) config.BackgroundAfter = n;
      continue;
    }
    for (const TextField& f : kTextFields) {
      if (!EqualFoldAscii(key, f.key)) continue;
      if (value.is_string()) config.*f.field = value.get<std::string>();
      break;
    }
  }
}

Config Load(const ConfigSources& sources) {
  Config config;
  config.OutputDir = DefaultOutputDir(sources);
  config.TempDir = DefaultTempDir(sources);

  for (const TextField& f : kTextFields) {
    std::string v = sources.getenv(f.env);
    if (!v.empty()) config.*f.field = v;
  }
  if (int64_t n; ParsePositiveInt(sources.getenv(kMaxConcurrentEnv), &n)) config.MaxConcurrent = n;
  if (int64_t n; ParseNonNegativeInt(sources.getenv(kBackgroundAfterEnv), &n)) config.BackgroundAfter = n;

  if (auto text = ReadFile(ConfigFilePath(sources))) ApplyConfigFile(config, *text);
  ProgramSetting(config.FfmpegPath, "ffmpeg", sources.path_style);
  ProgramSetting(config.FfprobePath, "ffprobe", sources.path_style);

  (void)MkdirAll(config.OutputDir, 0755);
  (void)MkdirAll(config.TempDir, 0755);
  return config;
}

Config Load() { return Load(SystemConfigSources()); }

}  // namespace rw
