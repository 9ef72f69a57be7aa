/*
 * Runs download_subtitles and list_subtitles first against a scripted yt-dlp, whose files, output
 * and exit status the tests choose, and then against pages served from a local site. The scripted
 * half pins argument handling, messages and the arguments passed to yt-dlp; the served half shows
 * that the same calls work from page to saved file. A download passes through a work directory
 * under TempDir and ends in OutputDir, so many tests finish by checking that TempDir is empty. The
 * word-time test follows known speech times through captions into the transcript, and then through
 * generate_subtitles as well.
 */
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/strings.h"
#include "media/transcript.h"
#include "support/fake_ytdlp.h"
#include "support/speech.h"
#include "support/test_support.h"
#include "tools/tools.h"

namespace rw {
namespace {

using testing::FakeYtdlp;
using testing::ServedSite;
using testing::ToolFixture;
using Args = std::vector<std::string>;

// A tool fixture whose yt-dlp is a script. The configured path and the runner both have to name
// it, so that a call meets the script whichever of the two it consults. Tests set up the script's
// behaviour through `fake` before calling a tool.
struct FakeFixture : ToolFixture {
  FakeYtdlp fake;
  FakeFixture() {
    config.YtdlpPath = fake.path();
    ytdlp = YtdlpRunner(fake.path(), "", "");
  }
};

// Reads the bytes unchanged. A file that cannot be opened reads as an empty string, so comparing
// with the expected text also checks that the file exists.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives the argument that follows the first occurrence of an option. An option that is missing, or
// that stands last with no value, gives "<absent>", so the caller's comparison fails with a
// readable text instead of reading past the end.
std::string After(const Args& args, const std::string& option) {
  auto it = std::find(args.begin(), args.end(), option);
  return it == args.end() || it + 1 == args.end() ? "<absent>" : *(it + 1);
}

// The full message for a download that brought nothing. It names the language as the caller asked
// for it, so "auto" stays "auto" here even though yt-dlp is asked for English.
std::string NoSubtitles(const std::string& language) {
  return "No subtitles found for language '" + language +
         "'. Try a different language or check if the video has subtitles.";
}

// The program is missing too, so each of these calls has two things wrong with it. The answer must
// be about the url, which fixes the order of the checks.
TEST(SubtitleDownloadTest, UrlIsRequiredBeforeAnythingElse) {
  ToolFixture f;
  f.config.YtdlpPath = f.dir.File("no-yt-dlp");
  f.ytdlp = YtdlpRunner(f.dir.File("no-yt-dlp"), "", "");
  // No arguments, a url of the wrong type and an empty url all count as a missing url.
  for (const Json& args : {Json(nullptr), Json{{"url", 3}}, Json{{"url", ""}, {"language", "en"}}}) {
    EXPECT_EQ(f.Call(kDownloadSubtitles, args).text,
              R"({"error":true,"code":"INVALID_INPUT","message":"url is required","tool":"download_subtitles"})");
    EXPECT_EQ(f.Call(kListSubtitles, args).text,
              R"({"error":true,"code":"INVALID_INPUT","message":"url is required","tool":"list_subtitles"})");
  }
  // With a url present the next check is reached: download_subtitles looks for the program before
  // running it and names the path it tried.
  Json binary = f.CallError(kDownloadSubtitles, {{"url", "u"}});
  EXPECT_EQ(binary["code"], "BINARY_NOT_FOUND");
  EXPECT_EQ(binary["message"], "yt-dlp not found at '" + f.dir.File("no-yt-dlp") + "'. Please install it");

  // list_subtitles does not check first: a missing program is a failed run.
  Json list = f.CallError(kListSubtitles, {{"url", "u"}});
  EXPECT_EQ(list["code"], "DOWNLOAD_FAILED");
  EXPECT_TRUE(list["message"].get<std::string>().starts_with("yt-dlp error: ")) << list;
  // A program that could not start has printed nothing, so the message must not carry a stderr
  // part.
  EXPECT_EQ(list["message"].get<std::string>().find("stderr"), std::string::npos) << list;
}

// Follows the language from argument to yt-dlp option to output name, and checks that each call
// works in a directory of its own.
TEST(SubtitleDownloadTest, LanguageAndWorkDirectory) {
  FakeFixture f;
  f.fake.AddOutputFile("Clip.vi.srt", "1\n00:00:00,000 --> 00:00:01,000\nXin chao\n");
  f.fake.AddOutputFile("Clip.en.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n");

  // No language is given, so the default "vi" applies. The url begins with a dash on purpose, to
  // look like an option.
  Json vi = f.CallOk(kDownloadSubtitles, {{"url", "-u"}});
  Args args = f.fake.Args();
  EXPECT_EQ(After(args, "--sub-lang"), "vi");
  std::string work_template = After(args, "-o");
  EXPECT_TRUE(work_template.starts_with(f.config.TempDir + "/")) << work_template;
  EXPECT_TRUE(work_template.ends_with("/%(title)s.%(ext)s")) << work_template;
  // "--" ends the options, so yt-dlp takes "-u" as a url. Without it the text would be read as an
  // option.
  EXPECT_EQ(args.end()[-2], "--");
  EXPECT_EQ(args.back(), "-u");
  // Seven fields: status, language, output, message, transcript, words and estimated. Each is
  // checked below, so a new field fails here first.
  EXPECT_EQ(vi.size(), 7u);
  EXPECT_EQ(vi["status"], "ok");
  EXPECT_EQ(vi["language"], "vi");
  EXPECT_EQ(vi["output"], f.config.OutputDir + "/Clip.vi.srt");
  EXPECT_EQ(vi["message"], "Subtitles downloaded: " + f.config.OutputDir + "/Clip.vi.srt");
  EXPECT_EQ(ReadAll(f.config.OutputDir + "/Clip.vi.srt"), "1\n00:00:00,000 --> 00:00:01,000\nXin chao\n");
  // Captions without word times: their words spread over the cue.
  EXPECT_EQ(vi["transcript"], f.config.OutputDir + "/Clip.vi.words.json");
  // "Xin chao" is two words.
  EXPECT_EQ(vi["words"], 2);
  EXPECT_EQ(vi["estimated"], true);

  Json automatic = f.CallOk(kDownloadSubtitles, {{"url", "u"}, {"language", "auto"}});
  // "auto" is no subtitle language, so yt-dlp is asked for "en", while the result repeats the
  // caller's "auto".
  EXPECT_EQ(After(f.fake.Args(), "--sub-lang"), "en");
  EXPECT_EQ(automatic["language"], "auto");
  EXPECT_EQ(automatic["output"], f.config.OutputDir + "/Clip.en.srt");
  // Each call has its own work directory, and none is left behind.
  EXPECT_NE(After(f.fake.Args(), "-o"), work_template);
  EXPECT_TRUE(std::filesystem::is_empty(f.config.TempDir));

  // No file of the asked language: another .srt of this download is taken.
  Json other = f.CallOk(kDownloadSubtitles, {{"url", "u"}, {"language", "de"}});
  // The result names the language that was asked for, not that of the file delivered: "de" beside
  // Clip.en.srt.
  EXPECT_EQ(other["language"], "de");
  EXPECT_EQ(other["output"], f.config.OutputDir + "/Clip.en.srt");
}

// Two calls in a row: one whose run fails although a subtitle file is set up for it, then one
// whose run succeeds but brings no file. Neither may deliver anything.
TEST(SubtitleDownloadTest, LeftoversOfAFailedCallAreNeverDelivered) {
  FakeFixture f;
  f.fake.AddOutputFile("Earlier Video.vi.srt", "earlier\n");
  f.fake.SetExit(1);
  f.fake.SetStderr("ERROR: network trouble\n");
  Json failed = f.CallError(kDownloadSubtitles, {{"url", "u1"}});
  EXPECT_EQ(failed["code"], "DOWNLOAD_FAILED");
  // The caller gets the advice about languages; yt-dlp's own "network trouble" text is not passed
  // on.
  EXPECT_EQ(failed["message"], NoSubtitles("vi"));
  EXPECT_TRUE(std::filesystem::is_empty(f.config.TempDir));

  // The next video has no subtitles at all: it fails instead of delivering
  // the earlier video's file.
  FakeYtdlp quiet;
  // The runner and the configured path are switched together, as in FakeFixture; otherwise the
  // second call could still meet the first script.
  f.config.YtdlpPath = quiet.path();
  f.ytdlp = YtdlpRunner(quiet.path(), "", "");
  Json next = f.CallError(kDownloadSubtitles, {{"url", "u2"}});
  EXPECT_EQ(next["message"], NoSubtitles("vi"));
  // Neither call may have put a file here, so the earlier video's name cannot turn up either.
  EXPECT_TRUE(std::filesystem::is_empty(f.config.OutputDir));
  EXPECT_TRUE(std::filesystem::is_empty(f.config.TempDir));
}

// The download itself succeeds and the copy to OutputDir fails, because that directory does not
// exist. The message has to tell this apart from a video without subtitles.
TEST(SubtitleDownloadTest, OutputThatCannotBeWritten) {
  FakeFixture f;
  f.fake.AddOutputFile("Clip.vi.srt", "1\n");
  f.config.OutputDir = f.dir.File("no/such/dir");
  Json error = f.CallError(kDownloadSubtitles, {{"url", "u"}});
  EXPECT_EQ(error["code"], "DOWNLOAD_FAILED");
  std::string message = error["message"];
  EXPECT_TRUE(message.starts_with("Subtitles downloaded but could not be saved: ")) << message;
  // The work directory is gone by the time the caller reads the message, so a path inside it would
  // lead nowhere.
  EXPECT_EQ(message.find(f.config.TempDir), std::string::npos) << "names the removed work directory: " << message;
  EXPECT_TRUE(std::filesystem::is_empty(f.config.TempDir));
}

// The old text is longer than the new one (16 bytes against 4), so writing over it without
// shortening the file would leave a tail of old text.
TEST(SubtitleDownloadTest, ExistingOutputIsReplaced) {
  FakeFixture f;
  f.fake.AddOutputFile("Clip.vi.srt", "new\n");
  std::ofstream(f.config.OutputDir + "/Clip.vi.srt") << "old old old old\n";
  f.CallOk(kDownloadSubtitles, {{"url", "u"}});
  EXPECT_EQ(ReadAll(f.config.OutputDir + "/Clip.vi.srt"), "new\n");
  // The delivered file must not be writable for other users.
  EXPECT_EQ(std::filesystem::status(f.config.OutputDir + "/Clip.vi.srt").permissions() &
                std::filesystem::perms::others_write,
            std::filesystem::perms::none);
}

// Pins the exact text of the result and the arguments of the run. Languages are sorted into manual
// and automatic by the heading they stand under, and an empty group becomes null rather than an
// empty list.
TEST(ListSubtitlesTest, Result) {
  FakeFixture f;
  // The automatic captions come first here and "en" stands under both headings, so a parser that
  // ignores the headings, or takes the "Language Name" row for a language, gives a wrong list.
  f.fake.SetStdout(
      "[youtube] abc: Downloading webpage\n"
      "[info] Available automatic captions for abc:\nLanguage Name    Formats\nen       English vtt, srv3\n"
      "de       German  vtt\n"
      "[info] Available subtitles for abc:\nLanguage Name    Formats\nen       English vtt\n");
  ToolResult both = f.Call(kListSubtitles, {{"url", "-u"}});
  EXPECT_FALSE(both.is_error);
  EXPECT_EQ(both.text,
            "{\n  \"auto_gen_subtitles\": [\n    \"en\",\n    \"de\"\n  ],\n  \"has_auto\": true,\n"
            "  \"has_manual\": true,\n  \"manual_subtitles\": [\n    \"en\"\n  ]\n}");
  // "--no-download" keeps the run to listing, and "--" again shields a url that starts with a
  // dash.
  EXPECT_EQ(f.fake.Args(), (Args{"--list-subs", "--no-download", "--no-playlist", "--", "-u"}));

  f.fake.SetStdout("abc has no automatic captions\nabc has no subtitles\n");
  EXPECT_EQ(f.Call(kListSubtitles, {{"url", "u"}}).text,
            "{\n  \"auto_gen_subtitles\": null,\n  \"has_auto\": false,\n  \"has_manual\": false,\n"
            "  \"manual_subtitles\": null\n}");

  // The stdout set above still stands, so the exit status alone must turn the call into an error.
  // The stderr text is left out of the message.
  f.fake.SetExit(1);
  f.fake.SetStderr("ERROR: private video\n");
  Json error = f.CallError(kListSubtitles, {{"url", "u"}});
  EXPECT_EQ(error["code"], "DOWNLOAD_FAILED");
  EXPECT_EQ(error["message"], "yt-dlp error: exit status 1");
}

// Runs the tools against a small site. The site is started once for the whole suite and shared
// through a static pointer, so a page that one test adds is there for the tests after it. New
// files need names the site does not use yet.
class SubtitleRealTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { site_ = new ServedSite; }
  static void TearDownTestSuite() { delete site_; }
  static std::string Url(const std::string& name) { return site_->Url(name); }
  static ServedSite* site_;
};
// A static data member declared in the class needs this definition outside it. It stays null until
// SetUpTestSuite runs.
ServedSite* SubtitleRealTest::site_ = nullptr;

TEST_F(SubtitleRealTest, DownloadSubtitles) {
  ToolFixture f;
  Json en = f.CallOk(kDownloadSubtitles, {{"url", Url("page.html")}, {"language", "en"}});
  std::string output = en["output"];
  // The start and the end of the name are checked apart, which leaves open what stands between the
  // title and the language.
  EXPECT_TRUE(output.starts_with(f.config.OutputDir + "/My Clip")) << output;
  EXPECT_TRUE(output.ends_with(".en.srt")) << output;
  EXPECT_EQ(ReadAll(output),
            "1\n00:00:00,000 --> 00:00:01,000\nHello\n\n2\n00:00:01,000 --> 00:00:02,000\nWorld\n\n");
  EXPECT_EQ(en["language"], "en");
  EXPECT_TRUE(std::filesystem::is_empty(f.config.TempDir));

  // The page has English only; the default asks for Vietnamese.
  Json vi = f.CallError(kDownloadSubtitles, {{"url", Url("page.html")}});
  EXPECT_EQ(vi["code"], "DOWNLOAD_FAILED");
  EXPECT_EQ(vi["message"], NoSubtitles("vi"));
  EXPECT_TRUE(std::filesystem::is_empty(f.config.TempDir));

  // A page without a video and an address that refuses connections end in the same message, which
  // names "auto" and not the "en" it stands for.
  for (const std::string& url : {Url("nomedia.html"), std::string("http://127.0.0.1:9/x.mp4")}) {
    Json error = f.CallError(kDownloadSubtitles, {{"url", url}, {"language", "auto"}});
    EXPECT_EQ(error["message"], NoSubtitles("auto")) << url;
  }
  EXPECT_TRUE(std::filesystem::is_empty(f.config.TempDir));

  // And the tool still works afterwards.
  Json again = f.CallOk(kDownloadSubtitles, {{"url", Url("multi.html")}, {"language", "de"}});
  EXPECT_TRUE(again["output"].get<std::string>().ends_with(".de.srt")) << again;
}

// Automatic captions as a platform serves them (each word's time in a tag,
// each line rolled up into the next cue), made from real speech whose word
// times are known: the words keep their times through the real yt-dlp.
TEST_F(SubtitleRealTest, WordTimesOfAutomaticCaptionsAreKept) {
  ToolFixture f;
  const std::vector<std::string> said = {"thank", "you", "all", "for", "coming", "to", "the", "show"};
  testing::Speech speech = testing::MakeSpeech(f.dir.File("talk.wav"), said, {0, 0.2, 0.3, 0.25, 0.2, 0.4, 0.15});
  // The loops below index both lists with the same number, so the lengths have to agree before
  // they start.
  ASSERT_EQ(speech.words.size(), said.size());
  // Writes seconds as a WebVTT time. Rounding to whole milliseconds first keeps the parts
  // consistent: 3661.5 becomes 3661500 ms and then 01:01:01.500.
  auto at = [](double seconds) {
    long ms = std::lround(seconds * 1000);
    return Format("%02ld:%02ld:%02ld.%03ld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  };
  // Two lines of four words; a line's cue holds the line before it as it
  // was, and a 10 ms cue holds the finished line alone.
  std::string vtt = "WEBVTT\nKind: captions\nLanguage: en\n\n";
  std::string previous = " ";
  // Takes the words four at a time, with `first` at 0 and then 4. The number of words must be a
  // multiple of four, since first + 3 is read without a check.
  for (size_t first = 0; first < said.size(); first += 4) {
    double start = speech.words[first].start, end = speech.words[first + 3].end + 0.1;
    // The same line is built twice: `line` with a time tag before each word after the first,
    // `plain` without tags. The first word needs no tag because it starts with the cue.
    std::string line = said[first], plain = said[first];
    for (size_t i = first + 1; i < first + 4; ++i) {
      line += "<" + at(speech.words[i].start) + "><c> " + said[i] + "</c>";
      plain += " " + said[i];
    }
    // The cue shows the finished line above the one being spoken. Only the spoken one has tags, so
    // the repeated words above it must not be counted again.
    vtt += at(start) + " --> " + at(end) + " align:start position:0%\n" + previous + "\n" + line + "\n\n";
    vtt += at(end) + " --> " + at(end + 0.01) + " align:start position:0%\n" + plain + "\n \n\n";
    // The next cue repeats this line without its tags, as finished text.
    previous = plain;
  }
  ASSERT_TRUE(WriteFile(site_->dir() + "/talk.vtt", vtt));
  ASSERT_TRUE(WriteFile(site_->dir() + "/talk.html",
                        "<html><head><title>Talk</title></head><body><video src=\"clip.mp4\">"
                        "<track kind=\"subtitles\" srclang=\"en\" src=\"talk.vtt\"></video></body></html>\n"));

  Json result = f.CallOk(kDownloadSubtitles, {{"url", Url("talk.html")}, {"language", "en"}});
  std::string words_path = result["transcript"];
  EXPECT_TRUE(words_path.starts_with(f.config.OutputDir + "/Talk")) << words_path;
  EXPECT_TRUE(words_path.ends_with(".en.words.json")) << words_path;
  EXPECT_EQ(result["estimated"], false);
  // Eight words, although the captions show the first line several times: a higher count would
  // mean that repeats were taken as new words.
  EXPECT_EQ(result["words"], said.size());
  auto transcript = ParseTranscript(ReadAll(words_path), words_path);
  ASSERT_TRUE(transcript) << transcript.error();
  EXPECT_EQ(transcript->source, "captions");
  std::vector<const TranscriptWord*> words = AllWords(*transcript);
  ASSERT_EQ(words.size(), said.size());
  for (size_t i = 0; i < said.size(); ++i) {
    SCOPED_TRACE(said[i]);
    EXPECT_EQ(words[i]->text, said[i]);
    EXPECT_FALSE(words[i]->estimated);
    EXPECT_NEAR(words[i]->start, speech.words[i].start, 0.05);
    // A tagged word lasts until the next one starts.
    EXPECT_GE(words[i]->end, speech.words[i].end - 0.05);
    // The last word has no successor to be compared with.
    if (i + 1 < said.size()) {
      EXPECT_LE(words[i]->end, speech.words[i + 1].start + 0.05);
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(f.config.TempDir));

  // generate_subtitles keeps the same times when the platform brings them.
  std::string clip = f.dir.File("talk.mp4");
  testing::MakeSpeechClip(clip, speech);
  Json generated = f.CallOk(kGenerateSubtitles, {{"input", clip}, {"url", Url("talk.html")}, {"language", "en"}});
  // A missing field gives an empty path and then a failed parse with a message, instead of an
  // exception from the JSON library.
  std::string generated_words = generated.value("transcript", "");
  auto kept = ParseTranscript(ReadAll(generated_words), generated_words);
  ASSERT_TRUE(kept) << kept.error();
  std::vector<const TranscriptWord*> kept_words = AllWords(*kept);
  ASSERT_EQ(kept_words.size(), said.size());
  for (size_t i = 0; i < said.size(); ++i) {
    EXPECT_FALSE(kept_words[i]->estimated) << said[i];
    EXPECT_NEAR(kept_words[i]->start, speech.words[i].start, 0.05) << said[i];
  }

  // Captions without word tags: estimated words, said so.
  Json plain = f.CallOk(kDownloadSubtitles, {{"url", Url("page.html")}, {"language", "en"}});
  EXPECT_EQ(plain["estimated"], true);
  // "Hello" and "World", one word in each of the page's two cues.
  EXPECT_EQ(plain["words"], 2);
}

TEST_F(SubtitleRealTest, ListSubtitles) {
  ToolFixture f;
  Json multi = f.CallOk(kListSubtitles, {{"url", Url("multi.html")}});
  // Both tracks count as manual, since the page itself offers them, and they keep this order.
  EXPECT_EQ(multi["manual_subtitles"], Json::array({"en", "de"}));
  EXPECT_EQ(multi["auto_gen_subtitles"], nullptr);
  EXPECT_EQ(multi["has_manual"], true);
  EXPECT_EQ(multi["has_auto"], false);

  // A bare media file has no subtitles. That is an answer with null lists, not an error.
  Json none = f.CallOk(kListSubtitles, {{"url", Url("clip.mp4")}});
  EXPECT_EQ(none["manual_subtitles"], nullptr);
  EXPECT_EQ(none["auto_gen_subtitles"], nullptr);
  EXPECT_EQ(none["has_manual"], false);
  EXPECT_EQ(none["has_auto"], false);

  Json unreachable = f.CallError(kListSubtitles, {{"url", "http://127.0.0.1:9/x.mp4"}});
  EXPECT_EQ(unreachable["code"], "DOWNLOAD_FAILED");
  EXPECT_EQ(unreachable["message"], "yt-dlp error: exit status 1");
}

}  // namespace
}  // namespace rw
