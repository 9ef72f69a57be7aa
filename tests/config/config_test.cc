#include "config/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/fs.h"
#include "support/test_support.h"

namespace rw {
namespace {

using testing::TempDir;

struct FakeSources {
  TempDir dir;
  std::map<std::string, std::string> env;

  ConfigSources Get() {
    return ConfigSources{[this](const char* name) {
                           auto it = env.find(name);
                           return it == env.end() ? std::string() : it->second;
                         },
                         dir.File("home"), dir.File("tmp")};
  }
  void WriteConfigFile(const std::string& text) {
    std::filesystem::create_directories(dir.File("home/.config/kinoroll"));
    ASSERT_TRUE(WriteFile(dir.File("home/.config/kinoroll/config.json"), text).has_value());
  }
};

TEST(ConfigTest, DefaultsCreateBothDirectories) {
  FakeSources s;
  Config c = Load(s.Get());
  EXPECT_EQ(c.OutputDir, s.dir.File("home/Downloads/kinoroll-output"));
  EXPECT_EQ(c.TempDir, s.dir.File("tmp/kinoroll"));
  EXPECT_EQ(c.YtdlpPath, "yt-dlp");
  EXPECT_EQ(c.FfmpegPath, "ffmpeg");
  EXPECT_EQ(c.FfprobePath, "ffprobe");
  EXPECT_EQ(c.WhisperPath, "whisper");
  EXPECT_EQ(c.WhisperModel, "medium");
  EXPECT_EQ(c.WhisperEngine, "auto");
  EXPECT_EQ(c.MaxConcurrent, 2);
  EXPECT_EQ(c.DefaultQuality, "best");
  EXPECT_EQ(c.CookieBrowser, "");
  EXPECT_EQ(c.CookieFile, "");
  EXPECT_TRUE(IsDirectory(c.OutputDir));
  EXPECT_TRUE(IsDirectory(c.TempDir));
}

TEST(ConfigTest, EnvironmentThenFile) {
  FakeSources s;
  s.env = {{"KINOROLL_OUTPUT_DIR", s.dir.File("env-out")}, {"KINOROLL_FFMPEG_PATH", "/opt/ff"},
           {"KINOROLL_QUALITY", "720p"},                    {"KINOROLL_COOKIE_FILE", "/c.txt"},
           {"KINOROLL_WHISPER_MODEL", ""},                  {"KINOROLL_WHISPER_ENGINE", "faster"}};
  s.WriteConfigFile(R"({"output_dir": ")" + s.dir.File("file-out") +
                    R"(", "unknown": 1, "ffprobe_path": null, "Whisper_Engine": "cpp"})");
  Config c = Load(s.Get());
  EXPECT_EQ(c.OutputDir, s.dir.File("file-out"));
  EXPECT_EQ(c.FfmpegPath, "/opt/ff");
  EXPECT_EQ(c.FfprobePath, "ffprobe");
  EXPECT_EQ(c.DefaultQuality, "720p");
  EXPECT_EQ(c.CookieFile, "/c.txt");
  EXPECT_EQ(c.WhisperModel, "medium");
  EXPECT_EQ(c.WhisperEngine, "cpp");
  EXPECT_TRUE(IsDirectory(s.dir.File("file-out")));
}

TEST(ConfigTest, MaxConcurrentFromEnvironment) {
  const std::pair<const char*, int64_t> cases[] = {
      {"8", 8}, {"+8", 8}, {"0", 2}, {"-3", 2}, {"abc", 2}, {" 8", 2}, {"8 ", 2}, {"8.0", 2},
      {"99999999999999999999", 2}, {"", 2},
  };
  for (auto [value, want] : cases) {
    FakeSources s;
    s.env = {{"KINOROLL_MAX_CONCURRENT", value}};
    EXPECT_EQ(Load(s.Get()).MaxConcurrent, want) << "'" << value << "'";
  }
}

TEST(ConfigTest, BackgroundAfterFromEnvironmentAndFile) {
  EXPECT_EQ(Config().BackgroundAfter, 40);
  const std::pair<const char*, int64_t> env_cases[] = {
      {"2", 2}, {"0", 0}, {"+7", 7}, {"-1", 40}, {"2.5", 40}, {" 2", 40}, {"2s", 40}, {"", 40},
      {"99999999999999999999", 40},
  };
  for (auto [value, want] : env_cases) {
    FakeSources s;
    s.env = {{"KINOROLL_BACKGROUND_AFTER", value}};
    EXPECT_EQ(Load(s.Get()).BackgroundAfter, want) << "'" << value << "'";
  }
  const std::pair<const char*, int64_t> file_cases[] = {
      {R"({"background_after": 5})", 5},     {R"({"Background_After": 0})", 0},
      {R"({"background_after": -5})", 40},   {R"({"background_after": 5.5})", 40},
      {R"({"background_after": "5"})", 40},  {R"({"background_after": 99999999999999999999})", 40},
  };
  for (auto [text, want] : file_cases) {
    Config config;
    ApplyConfigFile(config, text);
    EXPECT_EQ(config.BackgroundAfter, want) << text;
  }
  // The file wins over the environment.
  FakeSources s;
  s.env = {{"KINOROLL_BACKGROUND_AFTER", "3"}};
  s.WriteConfigFile(R"({"background_after": 9})");
  EXPECT_EQ(Load(s.Get()).BackgroundAfter, 9);
}

TEST(ConfigTest, FfmpegAndFfprobeMayNameTheirFolder) {
  FakeSources s;
  const std::string folder = s.dir.File("Programme/ffmpeg 7 für alle/bin");
  std::filesystem::create_directories(folder);
  const std::string program = folder + "/ffmpeg";
  struct Case {
    const char* name;
    std::string env;
    std::string file;  // the file's ffmpeg_path member, when not empty
    std::string ffmpeg;
  };
  const Case cases[] = {
      {"a folder from the environment", folder, "", folder + "/ffmpeg"},
      {"a folder from the file", "", R"({"ffmpeg_path": ")" + folder + R"("})", folder + "/ffmpeg"},
      {"a folder with a trailing separator", folder + "/", "", folder + "/ffmpeg"},
      {"a program's path stays", program, "", program},
      {"a path that is not there stays", s.dir.File("missing/bin"), "", s.dir.File("missing/bin")},
      {"an empty value in the file is the default", "/opt/ff", R"({"ffmpeg_path": ""})", "ffmpeg"},
  };
  for (const Case& c : cases) {
    s.env = {{"KINOROLL_FFMPEG_PATH", c.env}, {"KINOROLL_FFPROBE_PATH", folder}};
    if (!c.file.empty()) s.WriteConfigFile(c.file);
    Config config = Load(s.Get());
    EXPECT_EQ(config.FfmpegPath, c.ffmpeg) << c.name;
    EXPECT_EQ(config.FfprobePath, folder + "/ffprobe") << c.name;
    std::filesystem::remove_all(s.dir.File("home/.config"));
  }
}

TEST(ConfigTest, FileDecoding) {
  struct Case {
    const char* name;
    const char* text;
    const char* output_dir;
    const char* temp_dir;
    int64_t max_concurrent;
  };
  const Case cases[] = {
      {"wrong type skipped, others applied", R"({"output_dir": 5, "temp_dir": "/t"})", "/default", "/t", 2},
      {"malformed applies nothing", R"({"output_dir": "/o", "temp_dir": )", "/default", "/default-tmp", 2},
      {"not an object applies nothing", R"(["/o"])", "/default", "/default-tmp", 2},
      {"case-insensitive keys", R"({"OUTPUT_DIR": "/o", "Temp_Dir": "/t"})", "/o", "/t", 2},
      {"later key wins", R"({"OUTPUT_DIR": "/a", "output_dir": "/b"})", "/b", "/default-tmp", 2},
      {"fractional integer skipped", R"({"max_concurrent": 3.5, "temp_dir": "/t"})", "/default", "/t", 2},
      {"integer as text skipped", R"({"max_concurrent": "3"})", "/default", "/default-tmp", 2},
      {"zero accepted from the file", R"({"max_concurrent": 0})", "/default", "/default-tmp", 0},
      {"negative accepted from the file", R"({"max_concurrent": -4})", "/default", "/default-tmp", -4},
      {"overflow skipped", R"({"max_concurrent": 99999999999999999999})", "/default", "/default-tmp", 2},
  };
  for (const Case& c : cases) {
    Config config;
    config.OutputDir = "/default";
    config.TempDir = "/default-tmp";
    ApplyConfigFile(config, c.text);
    EXPECT_EQ(config.OutputDir, c.output_dir) << c.name;
    EXPECT_EQ(config.TempDir, c.temp_dir) << c.name;
    EXPECT_EQ(config.MaxConcurrent, c.max_concurrent) << c.name;
  }
}

TEST(ConfigTest, NoHomeMakesPathsRelative) {
  ConfigSources s{[](const char*) { return std::string(); }, "", "/tmp"};
  EXPECT_EQ(DefaultOutputDir(s), "Downloads/kinoroll-output");
  EXPECT_EQ(ConfigFilePath(s), ".config/kinoroll/config.json");
}

TEST(ConfigTest, WindowsDefaultPaths) {
  auto no_env = [](const char*) { return std::string(); };
  ConfigSources s{no_env, "C:\\Users\\ann", "C:\\Users\\ann\\AppData\\Local\\Temp\\", PathStyle::kWindows};
  EXPECT_EQ(DefaultOutputDir(s), "C:\\Users\\ann\\Downloads\\kinoroll-output");
  EXPECT_EQ(ConfigFilePath(s), "C:\\Users\\ann\\.config\\kinoroll\\config.json");
  EXPECT_EQ(DefaultTempDir(s), "C:\\Users\\ann\\AppData\\Local\\Temp\\kinoroll");
  ConfigSources no_home{no_env, "", "C:\\Windows\\Temp", PathStyle::kWindows};
  EXPECT_EQ(DefaultOutputDir(no_home), "Downloads\\kinoroll-output");
  EXPECT_EQ(ConfigFilePath(no_home), ".config\\kinoroll\\config.json");
}

}  // namespace
}  // namespace rw
