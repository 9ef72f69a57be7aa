#include "tools/online.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "support/fake_ytdlp.h"
#include "support/media_checks.h"
#include "support/scoped_env.h"
#include "support/test_support.h"
#include "tools/common.h"
#include "tools/tools.h"

namespace rw {
namespace {

using testing::FakeYtdlp;
using testing::ScopedCwd;
using testing::ServedSite;
using testing::TempDir;
using testing::ToolFixture;
using Args = std::vector<std::string>;

// Slashes separate alternatives that yt-dlp tries from left to right: H.264 video with AAC audio,
// H.264 with any audio, any video and audio pair, and at last a single ready-made file.
constexpr const char* kDefaultSelector =
    "bestvideo[vcodec^=avc1]+bestaudio[acodec^=mp4a]/bestvideo[vcodec^=avc1]+bestaudio/bestvideo+bestaudio/best";


// A fixture whose yt-dlp, configured and shared, is the recording stand-in.
struct FakeFixture : ToolFixture {
  FakeYtdlp fake;
  FakeFixture() {
    config.YtdlpPath = fake.path();
    ytdlp = YtdlpRunner(fake.path(), "", "");
  }
};

// A download's -o template with the call's own hidden directory taken out
// ("/out/.download-Ab12Cd/%(title)s.%(ext)s" -> "/out/%(title)s.%(ext)s").
std::string Unstaged(const std::string& output_template) {
  // The captured group is either the start of the text or a slash, and putting it back keeps the
  // path joined: "videos/.download-Ab12Cd/x" becomes "videos/x", and ".download-Ab12Cd/x" becomes
  // "x". A directory name with more or fewer than six letters or digits is left in place, so a
  // comparison with the plain template then fails.
  static const std::regex kStage(R"((^|/)\.download-[A-Za-z0-9]{6}/)");
  return std::regex_replace(output_template, kStage, "$1");
}

// The cookie options download_video's run received: what stands between
// "--windows-filenames" and "-o".
Args CookieOptionsOf(const Args& args) {
  auto from = std::find(args.begin(), args.end(), "--windows-filenames");
  auto to = std::find(args.begin(), args.end(), "-o");
  // A command without both markers, or with them reversed, gives a marker text instead of an
  // invalid range. An empty result therefore means one thing only: a download that was sent no
  // cookie options.
  if (from == args.end() || to == args.end() || to < from) return {"<not a download>"};
  return Args(from + 1, to);
}

// Gives the argument that follows the first occurrence of the option. An option that is missing
// and one that stands last with no value both give "<absent>", so the iterator is never read past
// the end.
std::string After(const Args& args, const std::string& option) {
  auto it = std::find(args.begin(), args.end(), option);
  return it == args.end() || it + 1 == args.end() ? "<absent>" : *(it + 1);
}

// ---- get_video_info ----

TEST(VideoInfoSummaryTest, RenderedSummary) {
  // The formats mix usable heights with a repeat, null, zero, a negative number, text and entries
  // that are not objects. Only 360, 720 and 1080 may survive, each once and in order of first
  // appearance.
  Json info = Json::parse(R"({
    "title": "A <b> & c", "duration": 3725.4, "width": 1920, "height": 1080, "fps": 29.97,
    "filesize_approx": 157286400,
    "formats": [{"height": 360}, {"height": 720}, {"height": 360}, {"height": 1080}, {"height": null},
                {"height": 0}, {"height": -5}, {"height": "480"}, "x", 7, {"format_id": "a"}],
    "subtitles": {"en": [], "de": []},
    "automatic_captions": {"en": []}
  })");
  auto rendered = SuccessResult(VideoInfoSummary(info));
  ASSERT_TRUE(rendered);
  EXPECT_EQ(rendered->text,
            "{\n"
            "  \"available_subtitle_langs\": [\n    \"en\",\n    \"de\",\n    \"en(auto)\"\n  ],\n"
            "  \"duration\": \"62:05\",\n"
            "  \"duration_seconds\": 3725,\n"
            "  \"formats\": [\n    \"360p\",\n    \"720p\",\n    \"1080p\"\n  ],\n"
            "  \"fps\": 29,\n"
            "  \"has_subtitles\": true,\n"
            "  \"resolution\": \"1920x1080\",\n"
            "  \"size_mb\": 150,\n"
            "  \"title\": \"A \\u003cb\\u003e \\u0026 c\"\n"
            "}");
}

// A member that is missing or of the wrong type takes a default and does not fail the whole
// summary; numbers given as text are not parsed, so a width of "1920" reads as 0. Sizes are cut to
// one decimal: 1048575 bytes are 0.999... MiB and give 0.9, not 1. A duration of 1e300 does not
// fit in 64 bits and is held at INT64_MAX. Lists with nothing usable are null, not empty arrays.
TEST(VideoInfoSummaryTest, MembersOfOtherShapesTakeDefaults) {
  struct Case {
    const char* name;
    const char* info;
    const char* key;
    Json want;
  } cases[] = {
      {"empty metadata: title", "{}", "title", ""},
      {"empty metadata: duration", "{}", "duration", "0:00"},
      {"empty metadata: seconds", "{}", "duration_seconds", 0},
      {"empty metadata: resolution", "{}", "resolution", "0x0"},
      {"empty metadata: fps", "{}", "fps", 0},
      {"empty metadata: size", "{}", "size_mb", 0},
      {"empty metadata: formats", "{}", "formats", nullptr},
      {"empty metadata: has", "{}", "has_subtitles", false},
      {"empty metadata: langs", "{}", "available_subtitle_langs", nullptr},
      {"null title", R"({"title": null})", "title", ""},
      {"numeric title", R"({"title": 5})", "title", ""},
      {"duration 59.9", R"({"duration": 59.9})", "duration", "0:59"},
      {"duration_seconds 59.9", R"({"duration": 59.9})", "duration_seconds", 59},
      {"duration as text", R"({"duration": "60"})", "duration_seconds", 0},
      {"1.5 MiB", R"({"filesize_approx": 1572864})", "size_mb", 1.5},
      {"one byte under 1 MiB", R"({"filesize_approx": 1048575})", "size_mb", 0.9},
      {"only filesize_approx counts", R"({"filesize": 1048576})", "size_mb", 0},
      {"width as text", R"({"width": "1920", "height": 1080})", "resolution", "0x1080"},
      {"fractional sizes", R"({"width": 639.9, "height": 359.99})", "resolution", "639x359"},
      {"height 1080.5", R"({"formats": [{"height": 1080.5}]})", "formats", Json::array({"1080p"})},
      {"empty formats", R"({"formats": []})", "formats", nullptr},
      {"formats as object", R"({"formats": {"height": 720}})", "formats", nullptr},
      {"only bad heights", R"({"formats": [{"height": 0}, {"height": null}]})", "formats", nullptr},
      {"empty subtitles object", R"({"subtitles": {}})", "has_subtitles", false},
      {"empty subtitles object: langs", R"({"subtitles": {}})", "available_subtitle_langs", nullptr},
      {"automatic only", R"({"subtitles": {}, "automatic_captions": {"vi": [], "en": []}})",
       "available_subtitle_langs", Json::array({"vi(auto)", "en(auto)"})},
      {"subtitles as array", R"({"subtitles": ["en"]})", "has_subtitles", false},
      {"huge duration", R"({"duration": 1e300})", "duration_seconds", INT64_MAX},
  };
  for (const Case& c : cases) {
    Json summary = VideoInfoSummary(Json::parse(c.info));
    // The count is checked before the lookup because indexing a mutable Json with an absent key
    // inserts null. A dropped "formats" member would otherwise pass as the null that several rows
    // expect.
    EXPECT_EQ(summary.size(), 9u) << c.name;
    EXPECT_EQ(summary[c.key], c.want) << c.name << ": " << summary[c.key];
  }
}

TEST(GetVideoInfoTest, ArgumentChecksComeFirst) {
  ToolFixture f;
  // The program path is broken from the start, so getting the url error shows that arguments are
  // checked before the program is looked for. Only the call with a usable url gets as far as
  // BINARY_NOT_FOUND.
  f.config.YtdlpPath = f.dir.File("no-yt-dlp");
  for (const Json& args : {Json(nullptr), Json::object(), Json{{"url", 5}}, Json{{"url", nullptr}},
                           Json{{"url", ""}}, Json{{"url", Json::array({"x"})}}}) {
    EXPECT_EQ(f.Call(kGetVideoInfo, args).text,
              R"({"error":true,"code":"INVALID_INPUT","message":"url is required","tool":"get_video_info"})");
  }
  Json missing = f.CallError(kGetVideoInfo, {{"url", "http://127.0.0.1:9/x.mp4"}});
  EXPECT_EQ(missing["code"], "BINARY_NOT_FOUND");
  EXPECT_EQ(missing["message"], "yt-dlp not found at '" + f.dir.File("no-yt-dlp") + "'. Please install it");
}

TEST(GetVideoInfoTest, MalformedMetadataIsDownloadFailed) {
  FakeFixture f;
  f.fake.SetStdout("WARNING: not json at all\n");
  // The url begins with a dash on purpose. The "--" in the expected arguments ends option parsing,
  // so yt-dlp takes "-x" as an address and not as its own audio extraction switch.
  Json error = f.CallError(kGetVideoInfo, {{"url", "-x"}});
  EXPECT_EQ(error["code"], "DOWNLOAD_FAILED");
  EXPECT_TRUE(error["message"].get<std::string>().starts_with("failed to parse yt-dlp output: ")) << error;
  EXPECT_EQ(f.fake.Args(), (Args{"--dump-json", "--no-download", "--no-playlist", "--", "-x"}));

  f.fake.SetStdout(R"({"title": "Stand-in", "duration": 61})");
  Json ok = f.CallOk(kGetVideoInfo, {{"url", "u"}});
  EXPECT_EQ(ok["title"], "Stand-in");
  EXPECT_EQ(ok["duration"], "1:01");
}

// The site is static and shared: it is created once before the first test of the suite and deleted
// after the last. Url dereferences the pointer, which is null outside that span, so it may be
// called from test bodies but not from static initialisers.
class OnlineRealTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { site_ = new ServedSite; }
  static void TearDownTestSuite() { delete site_; }
  static std::string Url(const std::string& name) { return site_->Url(name); }
  static ServedSite* site_;
};
ServedSite* OnlineRealTest::site_ = nullptr;

TEST_F(OnlineRealTest, GetVideoInfo) {
  ToolFixture f;
  Json info = f.CallOk(kGetVideoInfo, {{"url", Url("multi.html")}});
  EXPECT_EQ(info.size(), 9u) << info;
  EXPECT_TRUE(info["title"].get<std::string>().starts_with("Multi Res")) << info;
  EXPECT_EQ(info["formats"], Json::array({"360p", "720p"}));
  EXPECT_EQ(info["has_subtitles"], true);
  EXPECT_EQ(info["available_subtitle_langs"], Json::array({"en", "de"}));
  EXPECT_EQ(info["duration"], "0:00");

  // A direct link to a media file offers no usable heights and no subtitles, so both lists are
  // null here, in contrast to the page above.
  Json direct = f.CallOk(kGetVideoInfo, {{"url", Url("clip.mp4")}});
  EXPECT_EQ(direct["title"], "clip");
  EXPECT_EQ(direct["formats"], nullptr);
  EXPECT_EQ(direct["has_subtitles"], false);
  EXPECT_EQ(direct["available_subtitle_langs"], nullptr);
}

TEST_F(OnlineRealTest, GetVideoInfoFailures) {
  ToolFixture f;
  // Each cause ends in the same code and the same prefix, because the message is built from the
  // exit status and what yt-dlp wrote to stderr. Only the text after "stderr: " tells the causes
  // apart.
  for (const std::string& url : {Url("nomedia.html"), Url("missing.mp4"), std::string("http://127.0.0.1:9/x.mp4")}) {
    Json error = f.CallError(kGetVideoInfo, {{"url", url}});
    EXPECT_EQ(error["code"], "DOWNLOAD_FAILED") << url;
    EXPECT_TRUE(error["message"].get<std::string>().starts_with("yt-dlp error: exit status 1\nstderr: ")) << error;
    EXPECT_EQ(error["tool"], "get_video_info");
  }
  // The server goes on serving after failures.
  EXPECT_EQ(f.CallOk(kGetVideoInfo, {{"url", Url("clip.mp4")}})["title"], "clip");
}

// ---- download_video ----

TEST(DownloadVideoTest, ChecksRunInOrder) {
  // Program path and cookie file are both wrong at once, so the error that comes back tells which
  // check ran first. The order is url, program, cookie file, and the row with an empty url and a
  // bad cookie_file confirms that url comes before the last.
  ToolFixture f;
  f.config.YtdlpPath = f.dir.File("no-yt-dlp");
  f.config.CookieFile = f.dir.File("no-cookies.txt");
  for (const Json& args : {Json(nullptr), Json{{"url", 1}}, Json{{"url", ""}, {"cookie_file", "/nope"}}})
    EXPECT_EQ(f.Call(kDownloadVideo, args).text,
              R"({"error":true,"code":"INVALID_INPUT","message":"url is required","tool":"download_video"})");
  Json binary = f.CallError(kDownloadVideo, {{"url", "u"}});
  EXPECT_EQ(binary["code"], "BINARY_NOT_FOUND");
  EXPECT_EQ(binary["message"], "yt-dlp not found at '" + f.dir.File("no-yt-dlp") + "'. Please install it");

  // Mending the program path lets the call go on to the cookie check, which still fails.
  f.config.YtdlpPath = "yt-dlp";
  Json cookies = f.CallError(kDownloadVideo, {{"url", "u"}});
  EXPECT_EQ(cookies["code"], "FILE_NOT_FOUND");
  EXPECT_EQ(cookies["message"], "cookies.txt not found: " + f.dir.File("no-cookies.txt") +
                                    " (set KINOROLL_COOKIE_FILE to an absolute path, or pass cookie_file)");

  // yt-dlp would read /dev/zero until memory runs out, and wait on a FIFO
  // forever: only a regular file is handed on.
  const std::string fifo = f.dir.File("cookies.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // All three paths exist, so a test for existence alone would let them through; the directory is
  // refused with the same message as the device and the FIFO.
  for (const std::string& odd : {std::string("/dev/zero"), fifo, f.dir.path()}) {
    Json refused = f.CallError(kDownloadVideo, {{"url", "u"}, {"cookie_file", odd}});
    EXPECT_EQ(refused["code"], "INVALID_INPUT") << odd;
    EXPECT_EQ(refused["message"], "cookies.txt is not a regular file: " + odd);
  }
}

// A cookie file is taken from cookie_file, then cookies, then the configuration; a browser from
// browser, then cookie_browser, then the configuration. Values are trimmed, and a blank or wrongly
// typed one falls through to the next. The two are settled separately: with browser "brave" and a
// cookie file, yt-dlp is sent only --cookies, yet the reply names both. The browser "none" sends
// no browser option but is still reported.
TEST(DownloadVideoTest, CookiePrecedence) {
  TempDir cookie_dir;
  std::string file_a = cookie_dir.File("a.txt"), file_b = cookie_dir.File("b.txt"), file_c = cookie_dir.File("c.txt");
  // The files have to exist, since a cookie path that does not is refused before yt-dlp runs.
  for (const std::string& p : {file_a, file_b, file_c}) std::ofstream(p) << "# Netscape HTTP Cookie File\n";
  struct Case {
    const char* name;
    Json args;
    std::string config_file, config_browser;
    Args want_options;
    std::string want_browser, want_file;
  } cases[] = {
      {"nothing anywhere", Json::object(), "", "", {}, "", ""},
      {"cookie_file", {{"cookie_file", file_a}}, "", "", {"--cookies", file_a}, "", file_a},
      {"cookies alias", {{"cookie_file", ""}, {"cookies", file_b}}, "", "", {"--cookies", file_b}, "", file_b},
      {"cookie_file before the alias", {{"cookie_file", file_a}, {"cookies", file_b}}, file_c, "",
       {"--cookies", file_a}, "", file_a},
      {"blank cookie_file falls through", {{"cookie_file", "   "}, {"cookies", " " + file_b + "\t"}}, "", "",
       {"--cookies", file_b}, "", file_b},
      {"configured cookie file", Json::object(), file_c, "", {"--cookies", file_c}, "", file_c},
      {"wrong types read as empty", {{"cookie_file", 5}, {"browser", true}}, file_c, "edge", {"--cookies", file_c},
       "edge", file_c},
      {"browser lower-cased and trimmed", {{"browser", " Firefox "}}, "", "", {"--cookies-from-browser", "firefox"},
       "firefox", ""},
      {"cookie_browser alias", {{"browser", ""}, {"cookie_browser", "Chrome"}}, "", "",
       {"--cookies-from-browser", "chrome"}, "chrome", ""},
      {"browser before the alias", {{"browser", "brave"}, {"cookie_browser", "chrome"}}, "", "edge",
       {"--cookies-from-browser", "brave"}, "brave", ""},
      {"configured browser", Json::object(), "", "Edge", {"--cookies-from-browser", "edge"}, "edge", ""},
      {"NONE sends nothing", {{"browser", "NONE"}}, "", "", {}, "none", ""},
      {"cookie file wins over browser", {{"browser", "brave"}, {"cookie_file", file_a}}, "", "",
       {"--cookies", file_a}, "brave", file_a},
      {"cookie file wins over none", {{"browser", "none"}}, file_c, "", {"--cookies", file_c}, "none", file_c},
  };
  for (const Case& c : cases) {
    FakeFixture f;
    f.config.CookieFile = c.config_file;
    f.config.CookieBrowser = c.config_browser;
    // The shared runner gets the row's configured values, so the checks at the end of the loop can
    // tell whether a cookie choice made for one call leaked into it.
    f.ytdlp = YtdlpRunner(f.fake.path(), c.config_browser, c.config_file);
    Json args = c.args;
    args["url"] = "https://example.invalid/v";
    Json result = f.CallOk(kDownloadVideo, args);
    EXPECT_EQ(CookieOptionsOf(f.fake.Args()), c.want_options) << c.name;
    EXPECT_EQ(result["browser"], c.want_browser) << c.name;
    EXPECT_EQ(result["cookie_file"], c.want_file) << c.name;
    // The shared runner never changes.
    EXPECT_EQ(f.ytdlp.cookie_browser(), c.config_browser) << c.name;
    EXPECT_EQ(f.ytdlp.cookie_file(), c.config_file) << c.name;
  }
}

TEST(DownloadVideoTest, RelativeCookieFileIsResolvedAgainstTheWorkingDirectory) {
  FakeFixture f;
  TempDir cwd;
  ScopedCwd in(cwd.path());
  // The last field is a marker that should appear nowhere but in this file; the searches below
  // look for it in a failed reply and in a successful one.
  std::ofstream(cwd.File("cookies.txt")) << "# Netscape HTTP Cookie File\n.example\tTRUE\t/\tFALSE\t0\tsid\tSECRET-SID\n";

  Json result = f.CallOk(kDownloadVideo, {{"url", "u"}, {"cookie_file", "cookies.txt"}});
  EXPECT_EQ(result["cookie_file"], cwd.File("cookies.txt"));
  EXPECT_EQ(CookieOptionsOf(f.fake.Args()), (Args{"--cookies", cwd.File("cookies.txt")}));

  // The path is tidied as text: "sub" does not exist, yet "./sub/../nope.txt" is reported as
  // nope.txt directly under the working directory.
  Json missing = f.CallError(kDownloadVideo, {{"url", "u"}, {"cookies", "./sub/../nope.txt"}});
  EXPECT_EQ(missing["code"], "FILE_NOT_FOUND");
  EXPECT_EQ(missing["message"], "cookies.txt not found: " + cwd.File("nope.txt") +
                                    " (set KINOROLL_COOKIE_FILE to an absolute path, or pass cookie_file)");

  // A relative path from the configuration is made absolute in the same way as one passed with the
  // call.
  f.config.CookieFile = "cookies.txt";
  EXPECT_EQ(f.CallOk(kDownloadVideo, {{"url", "u"}})["cookie_file"], cwd.File("cookies.txt"));

  // The cookie file's contents reach yt-dlp only, never a result.
  f.fake.SetExit(1);
  f.fake.SetStderr("ERROR: boom\n");
  ToolResult failed = f.Call(kDownloadVideo, {{"url", "u"}});
  EXPECT_TRUE(failed.is_error);
  EXPECT_EQ(failed.text.find("SECRET-SID"), std::string::npos) << failed.text;
  EXPECT_EQ(result.dump().find("SECRET-SID"), std::string::npos);
}

// A number in the quality becomes a height limit, so "720p" and "480" give height<=720 and
// height<=480. Only the exact lower-case "audio" and "audio-only" select sound; "Audio" has no
// number either, so it gets the default video selector. The reply repeats the quality as it was
// given. In file names ':', '?' and '/' become '_', which keeps "../../etc/x" a single name inside
// the output directory, and a name of blanks shrinks to nothing before the extension.
TEST(DownloadVideoTest, QualityAndTemplate) {
  FakeFixture f;
  const std::string out = f.config.OutputDir;
  struct Case {
    const char* name;
    Json args;
    std::string default_quality;
    std::string want_format;  // "-f" value
    bool audio_only;
    std::string want_template, want_quality;
  } cases[] = {
      {"no quality", Json::object(), "best", kDefaultSelector, false, out + "/%(title)s.%(ext)s", "best"},
      {"configured default", Json::object(), "720p",
       "bestvideo[vcodec^=avc1][height<=720]+bestaudio[acodec^=mp4a]/bestvideo[height<=720]+bestaudio/"
       "best[height<=720]",
       false, out + "/%(title)s.%(ext)s", "720p"},
      {"quality wins", {{"quality", "480"}}, "720p",
       "bestvideo[vcodec^=avc1][height<=480]+bestaudio[acodec^=mp4a]/bestvideo[height<=480]+bestaudio/"
       "best[height<=480]",
       false, out + "/%(title)s.%(ext)s", "480"},
      {"audio-only", {{"quality", "audio-only"}}, "best", "bestaudio", true, out + "/%(title)s.%(ext)s",
       "audio-only"},
      {"audio", {{"quality", "audio"}}, "best", "bestaudio", true, out + "/%(title)s.%(ext)s", "audio"},
      {"Audio is a video quality", {{"quality", "Audio"}}, "best", kDefaultSelector, false,
       out + "/%(title)s.%(ext)s", "Audio"},
      {"AUDIO-ONLY is a video quality", {{"quality", "AUDIO-ONLY"}}, "best", kDefaultSelector, false,
       out + "/%(title)s.%(ext)s", "AUDIO-ONLY"},
      {"filename sanitised", {{"filename", "my:clip?.take2"}}, "best", kDefaultSelector, false,
       out + "/my_clip_.take2.%(ext)s", "best"},
      {"filename of blanks", {{"filename", "   "}}, "best", kDefaultSelector, false, out + "/.%(ext)s", "best"},
      {"filename with separators", {{"filename", "../../etc/x"}}, "best", kDefaultSelector, false,
       out + "/.._.._etc_x.%(ext)s", "best"},
  };
  for (const Case& c : cases) {
    // One fixture serves all rows, so the default quality has to be set again for each.
    f.config.DefaultQuality = c.default_quality;
    Json args = c.args;
    args["url"] = "u";
    Json result = f.CallOk(kDownloadVideo, args);
    Args got = f.fake.Args();
    EXPECT_EQ(After(got, "-f"), c.want_format) << c.name;
    EXPECT_EQ(std::find(got.begin(), got.end(), "--extract-audio") != got.end(), c.audio_only) << c.name;
    EXPECT_EQ(Unstaged(After(got, "-o")), c.want_template) << c.name;
    // The raw template must differ from the plain one, otherwise Unstaged had nothing to remove
    // and the download would have gone straight to its final place.
    EXPECT_NE(After(got, "-o"), c.want_template) << c.name << ": written beside the output first";
    EXPECT_EQ(result["quality"], c.want_quality) << c.name;
    // The finished file is moved to its name in the output directory.
    std::string file = out + (c.audio_only ? "/My Clip.mp3" : "/My Clip.mp4");
    EXPECT_EQ(result["file_path"], file) << c.name;
    EXPECT_EQ(result["message"], "Downloaded successfully: " + file) << c.name;
    EXPECT_EQ(ReadFile(file).value_or(""), "video") << c.name;
  }
}

TEST(DownloadVideoTest, OutputDirectory) {
  FakeFixture f;
  // The printed path lies outside the call's hidden directory, and the reply passes it on
  // unchanged.
  f.fake.SetStdout("/somewhere/Final Name.mp4\n");
  // Neither "new" nor "nested" exists yet, so missing parents have to be created too.
  Json custom = f.CallOk(kDownloadVideo, {{"url", "u"}, {"output_path", f.dir.File("new/nested")}});
  EXPECT_TRUE(std::filesystem::is_directory(f.dir.File("new/nested")));
  EXPECT_EQ(custom["output_dir"], f.dir.File("new/nested"));
  EXPECT_EQ(custom["file_path"], "/somewhere/Final Name.mp4");
  EXPECT_EQ(Unstaged(After(f.fake.Args(), "-o")), f.dir.File("new/nested/%(title)s.%(ext)s"));

  // A relative output_path stays relative to the working directory.
  TempDir cwd;
  ScopedCwd in(cwd.path());
  // Unlike a cookie file, the output directory is not made absolute: the reply and the template
  // both keep "videos".
  Json relative = f.CallOk(kDownloadVideo, {{"url", "u"}, {"output_path", "videos"}});
  EXPECT_EQ(relative["output_dir"], "videos");
  EXPECT_EQ(Unstaged(After(f.fake.Args(), "-o")), "videos/%(title)s.%(ext)s");
  EXPECT_TRUE(std::filesystem::is_directory(cwd.File("videos")));

  // set_output_path's change is seen by the next call.
  f.config.OutputDir = f.dir.File("changed");
  EXPECT_EQ(f.CallOk(kDownloadVideo, {{"url", "u"}})["output_dir"], f.dir.File("changed"));
  EXPECT_TRUE(std::filesystem::is_directory(f.dir.File("changed")));
}

// A failed download leaves no part of itself, and an earlier file of the
// same name stays as it was.
TEST(DownloadVideoTest, FailedDownloadLeavesNothing) {
  FakeFixture f;
  // The earlier file has the name a successful run would give its result, so moving anything into
  // place before the exit status is known would overwrite it.
  ASSERT_TRUE(WriteFile(f.config.OutputDir + "/My Clip.mp4", "earlier"));
  f.fake.AddOutputFile("My Clip.mp4.part", "partial");
  f.fake.SetExit(1);
  f.fake.SetStderr("ERROR: interrupted\n");
  Json error = f.CallError(kDownloadVideo, {{"url", "u"}});
  EXPECT_EQ(error["code"], "DOWNLOAD_FAILED");
  EXPECT_EQ(error["message"], "yt-dlp download error: exit status 1\nstderr: ERROR: interrupted\n");
  // The whole tree is compared, so a leftover partial file would fail the test as surely as a lost
  // earlier one.
  EXPECT_EQ(testing::ListTree(f.config.OutputDir), std::set<std::string>{"My Clip.mp4"});
  EXPECT_EQ(ReadFile(f.config.OutputDir + "/My Clip.mp4").value_or(""), "earlier");

  // Sound downloads fail with the same code but their own message prefix.
  Json audio = f.CallError(kDownloadVideo, {{"url", "u"}, {"quality", "audio"}});
  EXPECT_EQ(audio["message"], "yt-dlp audio download error: exit status 1\nstderr: ERROR: interrupted\n");
}

TEST_F(OnlineRealTest, DownloadVideo) {
  ToolFixture f;
  Json result = f.CallOk(kDownloadVideo, {{"url", Url("page.html")}});
  // The eight members are the seven checked below and file_path.
  EXPECT_EQ(result.size(), 8u) << result;
  std::string file = result["file_path"];
  EXPECT_TRUE(file.starts_with(f.config.OutputDir + "/My Clip")) << file;
  EXPECT_TRUE(file.ends_with(".mp4")) << file;
  EXPECT_EQ(testing::StreamTypes(file), (Args{"video", "audio"}));
  EXPECT_NEAR(testing::ProbeDuration(file), 2.0, 0.2);
  EXPECT_EQ(result["status"], "ok");
  EXPECT_EQ(result["url"], Url("page.html"));
  EXPECT_EQ(result["quality"], "best");
  EXPECT_EQ(result["output_dir"], f.config.OutputDir);
  EXPECT_EQ(result["browser"], "");
  EXPECT_EQ(result["cookie_file"], "");
  EXPECT_EQ(result["message"], "Downloaded successfully: " + file);

  // Combines a height limit, a directory that has to be created and a name with forbidden
  // characters. The ".take2" part is not taken for an extension: ".mp4" is added after it.
  Json named = f.CallOk(kDownloadVideo, {{"url", Url("multi.html")},
                                         {"quality", "360p"},
                                         {"output_path", f.dir.File("videos/today")},
                                         {"filename", "my:clip?.take2"}});
  EXPECT_EQ(named["file_path"], f.dir.File("videos/today/my_clip_.take2.mp4"));
  EXPECT_EQ(testing::StreamTypes(f.dir.File("videos/today/my_clip_.take2.mp4")), (Args{"video", "audio"}));
}

TEST_F(OnlineRealTest, DownloadAudio) {
  ToolFixture f;
  Json result = f.CallOk(kDownloadVideo, {{"url", Url("audio.html")}, {"quality", "audio-only"}});
  std::string file = result["file_path"];
  EXPECT_TRUE(file.ends_with(".mp3")) << file;
  // The ending alone would not prove a conversion, so the streams are probed: there must be
  // exactly one, coded as mp3.
  Json probe = testing::Probe(file);
  ASSERT_TRUE(probe.is_object()) << file;
  ASSERT_EQ(probe["streams"].size(), 1u);
  EXPECT_EQ(probe["streams"][0]["codec_name"], "mp3");

  // The sound selector is plain "bestaudio" with no alternative after it, so a source without
  // sound is an error and not a video delivered in its place.
  Json video_only = f.CallError(kDownloadVideo, {{"url", Url("vonly.mp4")}, {"quality", "audio"}});
  EXPECT_EQ(video_only["code"], "DOWNLOAD_FAILED");
  std::string message = video_only["message"];
  EXPECT_TRUE(message.starts_with("yt-dlp audio download error: exit status 1\nstderr: ")) << message;
  EXPECT_NE(message.find("Requested format is not available"), std::string::npos) << message;
}

TEST_F(OnlineRealTest, DownloadFailures) {
  ToolFixture f;
  for (const std::string& url : {Url("nomedia.html"), std::string("http://127.0.0.1:9/x.mp4")}) {
    Json error = f.CallError(kDownloadVideo, {{"url", url}});
    EXPECT_EQ(error["code"], "DOWNLOAD_FAILED") << url;
    EXPECT_TRUE(error["message"].get<std::string>().starts_with("yt-dlp download error: exit status 1\nstderr: "))
        << error;
  }
  // The check comes after both failures and counts hidden entries too, so a download directory
  // left behind by either would be noticed.
  EXPECT_TRUE(std::filesystem::is_empty(f.config.OutputDir));
}

}  // namespace
}  // namespace rw
