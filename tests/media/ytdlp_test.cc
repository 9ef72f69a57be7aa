#include "media/ytdlp.h"

#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "support/fake_ytdlp.h"
#include "support/http_server.h"
#include "support/test_support.h"

namespace rw {
namespace {

using testing::FakeYtdlp;
using testing::HttpServer;
using testing::TempDir;
using Args = std::vector<std::string>;

constexpr const char* kDefaultSelector =
    "bestvideo[vcodec^=avc1]+bestaudio[acodec^=mp4a]/bestvideo[vcodec^=avc1]+bestaudio/bestvideo+bestaudio/best";

void Touch(const std::string& path, const std::string& text = "") { std::ofstream(path) << text; }

// ---- Exact argument lists, pinned with the recording stand-in ----

TEST(YtdlpArgsTest, CookieOptions) {
  TempDir dir;
  std::string cookies = dir.File("cookies.txt");
  Touch(cookies);
  std::string missing = dir.File("missing.txt");
  struct Case {
    std::string browser, file;
    Args want;
  } cases[] = {
      {"firefox", cookies, {"--cookies", cookies}},
      {"none", cookies, {"--cookies", cookies}},
      {"", cookies, {"--cookies", cookies}},
      {"firefox", missing, {"--cookies-from-browser", "firefox"}},
      {"firefox", "", {"--cookies-from-browser", "firefox"}},
      {"none", "", {}},
      {"", "", {}},
      {"none", missing, {}},
      {"None", "", {"--cookies-from-browser", "None"}},
      {"NONE", "", {"--cookies-from-browser", "NONE"}},
      {" chrome ", "", {"--cookies-from-browser", " chrome "}},
  };
  for (const Case& c : cases) {
    YtdlpRunner runner("yt-dlp", c.browser, c.file);
    EXPECT_EQ(runner.cookieArgs(), c.want) << "browser '" << c.browser << "' file '" << c.file << "'";
  }
}

TEST(YtdlpArgsTest, EveryOperationsArgumentList) {
  FakeYtdlp fake;
  TempDir dir;
  std::string cookies = dir.File("cookies.txt");
  Touch(cookies, "# Netscape HTTP Cookie File\n");
  Context ctx;
  YtdlpRunner plain(fake.path(), "", "");
  YtdlpRunner with_file(fake.path(), "firefox", cookies);
  YtdlpRunner with_browser(fake.path(), "brave", "");
  const std::string url = "--exec=touch /tmp/pwned";  // must reach yt-dlp as the URL, after "--"

  ASSERT_TRUE(plain.GetInfo(ctx, url).has_value() == false);  // empty stdout is no JSON object
  EXPECT_EQ(fake.Args(), (Args{"--dump-json", "--no-download", "--no-playlist", "--", url}));
  fake.SetStdout("{}");
  ASSERT_TRUE(with_file.GetInfo(ctx, url));
  EXPECT_EQ(fake.Args(), (Args{"--dump-json", "--no-download", "--no-playlist", "--cookies", cookies, "--", url}));

  fake.SetStdout("");
  ASSERT_TRUE(with_browser.Download(ctx, url, "720", "/o/%(title)s.%(ext)s"));
  EXPECT_EQ(fake.Args(),
            (Args{"-f",
                  "bestvideo[vcodec^=avc1][height<=720]+bestaudio[acodec^=mp4a]/bestvideo[height<=720]+bestaudio/"
                  "best[height<=720]",
                  "--merge-output-format", "mp4", "--postprocessor-args", "ffmpeg:-c:v copy -c:a aac -b:a 192k",
                  "--no-playlist", "--windows-filenames", "--cookies-from-browser", "brave", "-o",
                  "/o/%(title)s.%(ext)s", "--print", "after_move:filepath", "--", url}));
  ASSERT_TRUE(plain.Download(ctx, url, "audio", "/o/a.%(ext)s"));
  EXPECT_EQ(fake.Args(), (Args{"-f", "bestaudio", "--merge-output-format", "mp4", "--postprocessor-args",
                               "ffmpeg:-c:v copy -c:a aac -b:a 192k", "--no-playlist", "--windows-filenames", "-o",
                               "/o/a.%(ext)s", "--print", "after_move:filepath", "--", url}));

  ASSERT_TRUE(with_file.DownloadAudioOnly(ctx, url, "/o/%(title)s.%(ext)s"));
  EXPECT_EQ(fake.Args(), (Args{"-f", "bestaudio", "--extract-audio", "--audio-format", "mp3", "--audio-quality", "0",
                               "--no-playlist", "--windows-filenames", "--cookies", cookies, "-o",
                               "/o/%(title)s.%(ext)s", "--print", "after_move:filepath", "--", url}));

  fake.AddOutputFile("t.en.srt", "1\n");
  for (auto [language, used] : {std::pair{"", "en"}, {"auto", "en"}, {"vi", "vi"}, {"AUTO", "AUTO"}}) {
    TempDir work;
    ASSERT_TRUE(with_browser.DownloadSubtitles(ctx, url, language, work.path())) << language;
    EXPECT_EQ(fake.Args(), (Args{"--skip-download", "--no-playlist", "--write-subs", "--write-auto-subs",
                                 "--sub-lang", used, "--convert-subs", "srt", "--cookies-from-browser", "brave",
                                 "-o", work.path() + "/%(title)s.%(ext)s", "--", url}))
        << language;
  }

  ASSERT_TRUE(with_file.ListAvailableSubtitles(ctx, url));
  EXPECT_EQ(fake.Args(), (Args{"--list-subs", "--no-download", "--no-playlist", "--cookies", cookies, "--", url}));
}

TEST(YtdlpArgsTest, QualityToFormat) {
  auto limited = [](const std::string& h) {
    return "bestvideo[vcodec^=avc1][height<=" + h + "]+bestaudio[acodec^=mp4a]/bestvideo[height<=" + h +
           "]+bestaudio/best[height<=" + h + "]";
  };
  for (std::string h : {"360", "480", "720", "1080"}) {
    EXPECT_EQ(qualityToFormat(h), limited(h));
    EXPECT_EQ(qualityToFormat(h + "p"), limited(h));
  }
  EXPECT_EQ(qualityToFormat("audio"), "bestaudio");
  EXPECT_EQ(qualityToFormat("audio-only"), "bestaudio");
  for (const char* other : {"best", "", "720P", "1080P", "hd", "4k", "2160p", "Audio", " 720", "audio-only "})
    EXPECT_EQ(qualityToFormat(other), kDefaultSelector) << other;
}

// ---- Results and error texts ----

TEST(YtdlpResultTest, PrintedPathIsTrimmedNotSplit) {
  FakeYtdlp fake;
  Context ctx;
  YtdlpRunner runner(fake.path(), "", "");
  struct Case {
    std::string out, want;
  } cases[] = {
      {"/out/My Clip.mp4\n", "/out/My Clip.mp4"},
      {"  \t/out/a.mp4\r\n\n", "/out/a.mp4"},
      {"/out/a.mp4\n/out/b.mp4\n", "/out/a.mp4\n/out/b.mp4"},
      {"", "/o/%(title)s.%(ext)s"},
      {" \n\t", "/o/%(title)s.%(ext)s"},
  };
  for (const Case& c : cases) {
    fake.SetStdout(c.out);
    EXPECT_EQ(runner.Download(ctx, "u", "best", "/o/%(title)s.%(ext)s").value_or("<error>"), c.want);
    EXPECT_EQ(runner.DownloadAudioOnly(ctx, "u", "/o/%(title)s.%(ext)s").value_or("<error>"), c.want);
  }
}

TEST(YtdlpResultTest, FailedRunsCarryTheCauseAndStandardError) {
  FakeYtdlp fake;
  fake.SetExit(2);
  fake.SetStderr("ERROR: something broke\n");
  fake.SetStdout("{\"title\": \"x\"}");
  Context ctx;
  TempDir work;
  YtdlpRunner runner(fake.path(), "", "");
  EXPECT_EQ(runner.GetInfo(ctx, "u").error(), "yt-dlp error: exit status 2\nstderr: ERROR: something broke\n");
  EXPECT_EQ(runner.Download(ctx, "u", "", "t").error(),
            "yt-dlp download error: exit status 2\nstderr: ERROR: something broke\n");
  EXPECT_EQ(runner.DownloadAudioOnly(ctx, "u", "t").error(),
            "yt-dlp audio download error: exit status 2\nstderr: ERROR: something broke\n");
  EXPECT_EQ(runner.DownloadSubtitles(ctx, "u", "en", work.path()).error(),
            "yt-dlp subtitle download error: exit status 2\nstderr: ERROR: something broke\n");
  EXPECT_EQ(runner.ListAvailableSubtitles(ctx, "u").error(), "yt-dlp error: exit status 2");
}

TEST(YtdlpResultTest, MissingProgramIsAFailedRun) {
  Context ctx;
  TempDir work;
  YtdlpRunner runner(work.File("no-such-yt-dlp"), "", "");
  auto check = [](const std::string& error, const std::string& prefix, bool with_stderr) {
    EXPECT_TRUE(error.starts_with(prefix)) << error;
    EXPECT_GT(error.size(), prefix.size()) << "the start error is missing: " << error;
    EXPECT_EQ(error.ends_with("\nstderr: "), with_stderr) << error;
  };
  check(runner.GetInfo(ctx, "u").error(), "yt-dlp error: ", true);
  check(runner.Download(ctx, "u", "", "t").error(), "yt-dlp download error: ", true);
  check(runner.DownloadAudioOnly(ctx, "u", "t").error(), "yt-dlp audio download error: ", true);
  check(runner.DownloadSubtitles(ctx, "u", "", work.path()).error(), "yt-dlp subtitle download error: ", true);
  check(runner.ListAvailableSubtitles(ctx, "u").error(), "yt-dlp error: ", false);
}

TEST(YtdlpResultTest, DumpJsonMustBeOneObject) {
  FakeYtdlp fake;
  Context ctx;
  YtdlpRunner runner(fake.path(), "", "");
  for (const char* bad : {"", "not json", "{\"title\": ", "[1, 2]", "\"text\"", "null", "{\"a\":1}\n{\"b\":2}\n"}) {
    fake.SetStdout(bad);
    auto info = runner.GetInfo(ctx, "u");
    ASSERT_FALSE(info) << bad;
    EXPECT_TRUE(info.error().starts_with("failed to parse yt-dlp output: ")) << info.error();
  }
  fake.SetStdout("{\"title\": \"T\", \"duration\": 12.5, \"nested\": {\"a\": [1, null]}}\n");
  auto info = runner.GetInfo(ctx, "u");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["title"], "T");
  EXPECT_EQ((*info)["duration"], 12.5);
  EXPECT_EQ((*info)["nested"]["a"][0], 1);
}

TEST(YtdlpResultTest, SubtitleDownloadChoosesFromTheGivenDirectory) {
  FakeYtdlp fake;
  Context ctx;
  YtdlpRunner runner(fake.path(), "", "");
  {
    TempDir work;  // yt-dlp succeeded but wrote nothing
    EXPECT_EQ(runner.DownloadSubtitles(ctx, "u", "vi", work.path()).error(),
              "subtitles downloaded but .srt file not found: no .srt file found in " + work.path());
  }
  {
    TempDir parent;  // yt-dlp succeeded and the directory does not exist
    std::string gone = parent.File("gone");
    auto result = runner.DownloadSubtitles(ctx, "u", "vi", gone);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("subtitles downloaded but .srt file not found: ")) << result.error();
  }
  fake.AddOutputFile("a.en.srt", "A");
  fake.AddOutputFile("b.vi.srt", "B");
  for (auto [language, want] : {std::pair{"vi", "b.vi.srt"}, {"en", "a.en.srt"}, {"", "a.en.srt"},
                                {"auto", "a.en.srt"}, {"de", "a.en.srt"}}) {
    TempDir work;
    EXPECT_EQ(runner.DownloadSubtitles(ctx, "u", language, work.path()).value_or("<error>"), work.File(want))
        << language;
  }
}

TEST(YtdlpFindSrtTest, TwoPasses) {
  TempDir dir;
  Touch(dir.File("b.vi.srt"));
  Touch(dir.File("a.en.srt"));
  Touch(dir.File("notes.txt"));
  Touch(dir.File("0.vi.SRT"));  // not a subtitle file: the comparison is case-sensitive
  std::filesystem::create_directory(dir.File("c.srt.d"));
  EXPECT_EQ(findSrtFile(dir.path(), "vi").value_or(""), dir.File("b.vi.srt"));
  EXPECT_EQ(findSrtFile(dir.path(), "en").value_or(""), dir.File("a.en.srt"));
  EXPECT_EQ(findSrtFile(dir.path(), "de").value_or(""), dir.File("a.en.srt"));
  EXPECT_EQ(findSrtFile(dir.path(), "VI").value_or(""), dir.File("a.en.srt"));
  EXPECT_EQ(findSrtFile(dir.path(), "a.").value_or(""), dir.File("a.en.srt"));

  TempDir only_text;
  Touch(only_text.File("notes.txt"));
  Touch(only_text.File("clip.SRT"));
  EXPECT_EQ(findSrtFile(only_text.path(), "en").error(), "no .srt file found in " + only_text.path());

  auto unreadable = findSrtFile(dir.File("missing"), "en");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "open " + dir.File("missing") + ": no such file or directory");
}

TEST(YtdlpListingTest, Parse) {
  using L = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string output;
    std::optional<L> manual, automatic;
  } cases[] = {
      {"nothing", "", std::nullopt, std::nullopt},
      {"no subtitles",
       "[generic] Extracting URL: http://x/clip.mp4\n[generic] clip: Downloading webpage\nclip has no subtitles\n",
       std::nullopt, std::nullopt},
      {"manual only", "[info] Available subtitles for page-1:\nLanguage Formats\nen       vtt\n", L{"en"},
       std::nullopt},
      {"automatic heading first",
       "[info] Available automatic captions for abc:\nLanguage Name     Formats\n"
       "en       English  vtt, ttml, srv3\nde       German   vtt\n"
       "[info] Available subtitles for abc:\nLanguage Name    Formats\nen       English vtt\n",
       L{"en"}, L{"en", "de"}},
      {"manual heading first",
       "Available subtitles for x:\nLanguage Formats\n---\nfr vtt\r\nit vtt\r\n\r\n"
       "Available automatic captions for x:\nLanguage Formats\n------ -------\nja vtt\nja vtt\n",
       L{"fr", "it"}, L{"ja", "ja"}},
      {"rows before any heading are dropped", "en vtt\nde vtt\nAvailable subtitles\nvi vtt\n", L{"vi"},
       std::nullopt},
      {"words around the headings",
       "[youtube] dQw4: Available subtitles for dQw4: (2 found)\n  en-US   English vtt\n"
       "   >>> Available automatic captions: <<<\n\tpt-BR\tvtt\n",
       L{"en-US"}, L{"pt-BR"}},
      {"status lines inside a section",
       "[info] Available automatic captions for abc:\nLanguage Formats\nen vtt\nabc has no subtitles\n", std::nullopt,
       L{"en"}},
      {"no final line feed", "[info] Available subtitles for p:\nLanguage Formats\nen       vtt", L{"en"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SubtitleListing got = ParseSubtitleListing(c.output);
    EXPECT_EQ(got.manual, c.manual) << c.name;
    EXPECT_EQ(got.automatic, c.automatic) << c.name;
  }
}

TEST(YtdlpListingTest, ListingComesFromStandardOutputOnly) {
  FakeYtdlp fake;
  fake.SetStdout("Available subtitles for x:\nen vtt\n");
  fake.SetStderr("Available automatic captions for x:\nde vtt\n");
  Context ctx;
  auto listing = YtdlpRunner(fake.path(), "", "").ListAvailableSubtitles(ctx, "u");
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->manual, std::vector<std::string>{"en"});
  EXPECT_FALSE(listing->automatic.has_value());
}

// ---- The real yt-dlp against a loopback server ----

class YtdlpRealTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    site_ = new TempDir;
    testing::MakeSite(site_->path());
    server_ = new HttpServer(site_->path());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete site_;
  }
  static std::string Url(const std::string& name) { return server_->Url(name); }

  static TempDir* site_;
  static HttpServer* server_;
  Context ctx_;
  TempDir out_;
  YtdlpRunner runner_{"yt-dlp", "", ""};
};
TempDir* YtdlpRealTest::site_ = nullptr;
HttpServer* YtdlpRealTest::server_ = nullptr;

TEST_F(YtdlpRealTest, GetInfo) {
  auto direct = runner_.GetInfo(ctx_, Url("clip.mp4"));
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ((*direct)["title"], "clip");
  auto page = runner_.GetInfo(ctx_, Url("page.html"));
  ASSERT_TRUE(page) << page.error();
  EXPECT_TRUE((*page)["title"].get<std::string>().starts_with("My Clip")) << (*page)["title"];
  EXPECT_TRUE((*page)["subtitles"].contains("en"));
}

TEST_F(YtdlpRealTest, GetInfoFailures) {
  auto no_media = runner_.GetInfo(ctx_, Url("nomedia.html"));
  ASSERT_FALSE(no_media);
  EXPECT_TRUE(no_media.error().starts_with("yt-dlp error: exit status 1\nstderr: ")) << no_media.error();
  EXPECT_NE(no_media.error().find("Unsupported URL"), std::string::npos) << no_media.error();

  auto not_found = runner_.GetInfo(ctx_, Url("missing.mp4"));
  ASSERT_FALSE(not_found);
  EXPECT_NE(not_found.error().find("404"), std::string::npos) << not_found.error();

  std::string closed_port;
  {
    TempDir empty;
    HttpServer gone(empty.path());
    closed_port = gone.Url("clip.mp4");
  }
  auto unreachable = runner_.GetInfo(ctx_, closed_port);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("yt-dlp error: exit status 1\nstderr: ")) << unreachable.error();
  EXPECT_NE(unreachable.error().find("ERROR:"), std::string::npos) << unreachable.error();

  // A URL that looks like an option is still a URL.
  auto dashed = runner_.GetInfo(ctx_, "--version");
  ASSERT_FALSE(dashed);
  EXPECT_NE(dashed.error().find("--version"), std::string::npos) << dashed.error();
}

TEST_F(YtdlpRealTest, DownloadVideo) {
  auto file = runner_.Download(ctx_, Url("page.html"), "best", out_.path() + "/%(title)s.%(ext)s");
  ASSERT_TRUE(file) << file.error();
  EXPECT_TRUE(file->starts_with(out_.path() + "/My Clip")) << *file;
  EXPECT_TRUE(file->ends_with(".mp4")) << *file;
  EXPECT_EQ(testing::StreamTypes(*file), (std::vector<std::string>{"video", "audio"}));
  EXPECT_NEAR(testing::ProbeDuration(*file), 2.0, 0.2);

  // multi.html offers heights 360 and 720; a height-limited selector picks among them.
  auto named = runner_.Download(ctx_, Url("multi.html"), "360p", out_.path() + "/named.%(ext)s");
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ(*named, out_.File("named.mp4"));
  EXPECT_EQ(testing::StreamTypes(*named), (std::vector<std::string>{"video", "audio"}));

  // A direct link has no known height, so a height limit finds no format.
  auto limited = runner_.Download(ctx_, Url("clip.mp4"), "720", out_.path() + "/limited.%(ext)s");
  ASSERT_FALSE(limited);
  EXPECT_TRUE(limited.error().starts_with("yt-dlp download error: exit status 1\nstderr: ")) << limited.error();
  EXPECT_NE(limited.error().find("Requested format is not available"), std::string::npos) << limited.error();
}

TEST_F(YtdlpRealTest, DownloadAudioOnly) {
  for (const char* page : {"a.m4a", "audio.html"}) {
    auto file = runner_.DownloadAudioOnly(ctx_, Url(page), out_.path() + "/%(title)s.%(ext)s");
    ASSERT_TRUE(file) << file.error();
    EXPECT_TRUE(file->ends_with(".mp3")) << *file;
    Json probe = testing::Probe(*file);
    ASSERT_TRUE(probe.is_object()) << *file;
    ASSERT_EQ(probe["streams"].size(), 1u);
    EXPECT_EQ(probe["streams"][0]["codec_name"], "mp3");
    EXPECT_NEAR(testing::ProbeDuration(*file), 2.0, 0.2);
  }
  auto video_only = runner_.DownloadAudioOnly(ctx_, Url("vonly.mp4"), out_.path() + "/%(title)s.%(ext)s");
  ASSERT_FALSE(video_only);
  EXPECT_TRUE(video_only.error().starts_with("yt-dlp audio download error: exit status 1\nstderr: "))
      << video_only.error();
  EXPECT_NE(video_only.error().find("Requested format is not available"), std::string::npos) << video_only.error();
}

TEST_F(YtdlpRealTest, Subtitles) {
  auto listing = runner_.ListAvailableSubtitles(ctx_, Url("page.html"));
  ASSERT_TRUE(listing) << listing.error();
  EXPECT_EQ(listing->manual, std::vector<std::string>{"en"});
  EXPECT_FALSE(listing->automatic.has_value());

  auto none = runner_.ListAvailableSubtitles(ctx_, Url("clip.mp4"));
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->manual.has_value());
  EXPECT_FALSE(none->automatic.has_value());

  auto file = runner_.DownloadSubtitles(ctx_, Url("page.html"), "auto", out_.path());
  ASSERT_TRUE(file) << file.error();
  EXPECT_TRUE(file->starts_with(out_.path() + "/My Clip")) << *file;
  EXPECT_TRUE(file->ends_with(".en.srt")) << *file;
  std::ifstream in(*file);
  std::string srt((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(srt.find("00:00:00,000 --> 00:00:01,000\nHello"), std::string::npos) << srt;

  TempDir other;
  auto missing = runner_.DownloadSubtitles(ctx_, Url("page.html"), "vi", other.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "subtitles downloaded but .srt file not found: no .srt file found in " + other.path());
}

TEST_F(YtdlpRealTest, CancelledContextKillsTheRun) {
  Context cancelled;
  cancelled.Cancel();
  auto info = runner_.GetInfo(cancelled, Url("clip.mp4"));
  ASSERT_FALSE(info);
  EXPECT_TRUE(info.error().starts_with("yt-dlp error: ")) << info.error();
}

}  // namespace
}  // namespace rw
