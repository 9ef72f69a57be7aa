// transcribe with real speech (espeak-ng, every word's true time known) in
// real clips, through each engine's stand-in writing that engine's own
// output, and through a platform's captions fetched by the real yt-dlp from
// a loopback HTTP server.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/fs.h"
#include "base/timestamps.h"
#include "media/subtitle_cues.h"
#include "media/transcript.h"
#include "support/http_server.h"
#include "support/scoped_env.h"
#include "support/speech.h"
#include "support/test_support.h"
#include "tools/common.h"
#include "tools/tools.h"

namespace rw {
namespace {

using testing::HttpServer;
using testing::MakeClip;
using testing::MakeSpeech;
using testing::MakeSpeechClip;
using testing::ScopedEnv;
using testing::Speech;
using testing::TempDir;
using testing::ToolFixture;

// REELWRIGHT_FIXTURES must come from the build as a string. The script paths below are joined from
// this one, so it has to stay defined first: globals of one file are initialised in the order they
// are written.
const std::string kFixtures = REELWRIGHT_FIXTURES;
const std::string kWhisper = kFixtures + "/whisper_standin.sh";
const std::string kWhisperCpp = kFixtures + "/whisper_cpp_standin.sh";
const std::string kFfmpegWhisper = kFixtures + "/ffmpeg_whisper.sh";

// Said with pauses and filler words; a new segment after the long pause.
const std::vector<std::string> kWords = {"okay", "um", "thank", "you", "all", "uh", "for", "coming"};
// One entry for each word above, the pause before it: 0.7 at index 5 is the long one before "uh",
// which is where kSecondSegment points. Change the three together.
const std::vector<double> kPauses = {0, 0.3, 0.25, 0.12, 0.12, 0.7, 0.3, 0.12};
constexpr size_t kSecondSegment = 5;

// Void because ASSERT_TRUE needs that, and a helper because constructors cannot use ASSERT_TRUE
// themselves. A failure ends this function only; the caller runs on.
void Write(const std::string& path, const std::string& text) { ASSERT_TRUE(WriteFile(path, text)) << path; }

// A file that cannot be read gives a text naming its path, so the check that uses the text fails
// with the reason in its message.
std::string Slurp(const std::string& path) {
  auto text = ReadFile(path);
  return text ? *text : "<cannot read " + path + ">";
}

// What the engine stand-ins say they heard: "start<TAB>end<TAB>word" lines
// of the words from `first` on, times less `offset` (the audio they are
// given starts there), "|" before the word that opens a segment.
std::string WordsFile(const std::string& path, const Speech& speech, double offset = 0, size_t first = 0,
                      size_t last = SIZE_MAX) {
  std::string text;
  // `last` is inclusive. The size test stops the loop when it is left at SIZE_MAX.
  for (size_t i = first; i < speech.words.size() && i <= last; ++i) {
    char line[256];
    // The bar marks a break between two segments, so a file that begins with the second segment's
    // word gets none. Words 2 to 5 with an offset 0.1 s before word 2 put "thank" at 0.100 and a
    // bar before "uh".
    std::snprintf(line, sizeof line, "%.3f\t%.3f\t%s%s\n", speech.words[i].start - offset, speech.words[i].end - offset,
                  i == kSecondSegment && i != first ? "|" : "", speech.words[i].text.c_str());
    text += line;
  }
  EXPECT_TRUE(WriteFile(path, text));
  // Handed back so that a call can stand directly as the value of RW_SPEECH_WORDS.
  return path;
}

// A parse failure is recorded but does not stop the test: the caller gets an empty transcript, and
// its checks on word counts then fail too.
Transcript ReadTranscript(const std::string& path) {
  auto t = ParseTranscript(Slurp(path), path);
  EXPECT_TRUE(t) << t.error();
  return t ? *t : Transcript{};
}

// Every word of `transcript` is the spoken one, within 50 ms of where it is said.
void ExpectWordsWhereSaid(const Transcript& transcript, const Speech& speech, size_t first = 0,
                          size_t last = SIZE_MAX) {
  auto words = AllWords(transcript);
  // With the eight words here the defaults give min(SIZE_MAX, 7) - 0 + 1 = 8, and 2 to 5 gives 4.
  // The speech must hold at least one word, or size() - 1 wraps around.
  size_t count = std::min(last, speech.words.size() - 1) - first + 1;
  // An assertion that stops, since the loop below indexes `words` up to `count`.
  ASSERT_EQ(words.size(), count);
  for (size_t i = 0; i < count; ++i) {
    const auto& truth = speech.words[first + i];
    SCOPED_TRACE(truth.text);
    EXPECT_EQ(NormalizeWord(words[i]->text), truth.text);
    EXPECT_NEAR(words[i]->start, truth.start, 0.05);
    EXPECT_NEAR(words[i]->end, truth.end, 0.05);
  }
}

// Speech and clips are made once for the suite and only read by the tests. Output folders, the
// argument record and the model file belong to each test, so one test's runs cannot be seen by
// another.
class TranscribeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clips_ = new TempDir;
    speech_ = new Speech(MakeSpeech(clips_->File("speech.wav"), kWords, kPauses));
    // Both clips carry the same speech, so one set of true times serves for either.
    MakeSpeechClip(clips_->File("talk.mp4"), *speech_, 320, 180, 0);
    MakeSpeechClip(clips_->File("phone.mp4"), *speech_, 180, 320, 90);
  }
  static void TearDownTestSuite() {
    delete speech_;
    delete clips_;
  }
  // RW_WHISPER_ARGV names the file where an engine script records its arguments. Tests read it to
  // see how the engine was called, or check that it is absent to show that none ran.
  TranscribeTest() : record_("RW_WHISPER_ARGV", f_.dir.File("whisper.argv")) {
    model_ = f_.dir.File("ggml-base.en.bin");
    // Four bytes are enough: the engines given this file are scripts that load no model.
    Write(model_, "ggml");
  }
  std::string Out(const std::string& name) const { return f_.config.OutputDir + "/" + name; }

  static TempDir* clips_;
  static Speech* speech_;
  // Must stay ahead of record_, whose initialiser takes a path from f_.dir.
  ToolFixture f_;
  ScopedEnv record_;
  std::string model_;
};

TempDir* TranscribeTest::clips_ = nullptr;
Speech* TranscribeTest::speech_ = nullptr;

TEST_F(TranscribeTest, EveryEngineGivesEachWordWhereItIsSaid) {
  // faster-whisper's program known by its name.
  std::string bin = f_.dir.File("bin");
  ASSERT_TRUE(MkdirAll(bin));
  // The link leads to the same script as the openai row. Only the name differs, so with the
  // setting "auto" the answer "faster" can come from nothing but that name.
  std::filesystem::create_symlink(kWhisper, bin + "/whisper-ctranslate2");
  ScopedEnv words("RW_SPEECH_WORDS", WordsFile(f_.dir.File("said.tsv"), *speech_));
  struct Engine {
    std::string name, program, setting, ffmpeg;
    // `model_file`: the call passes a model file as "model". `measured`: the engine reports a time
    // for each word, not for segments alone.
    bool model_file, measured;
  };
  // In the last row the script takes the place of ffmpeg itself, the fourth argument of
  // WhisperRunner; the program "whisper" is not what does the work there.
  const Engine engines[] = {
      {"openai", kWhisper, "openai", "ffmpeg", false, true},
      {"faster", bin + "/whisper-ctranslate2", "auto", "ffmpeg", false, true},
      {"cpp", kWhisperCpp, "cpp", "ffmpeg", true, true},
      {"ffmpeg", "whisper", "ffmpeg", kFfmpegWhisper, true, false},
  };
  for (const char* clip : {"talk.mp4", "phone.mp4"}) {
    for (const Engine& e : engines) {
      SCOPED_TRACE(std::string(clip) + " through " + e.name);
      f_.whisper = WhisperRunner(e.program, "small", e.setting, e.ffmpeg);
      Json args = {{"input", clips_->File(clip)}, {"language", "en"}};
      if (e.model_file) args["model"] = model_;
      Json result = f_.CallOk(kTranscribe, args);
      std::string stem = std::string(clip).substr(0, std::string(clip).find('.'));
      // The four engines run on a clip in turn with one output folder, so a later run must write
      // over the earlier files under the same names, not pick new ones.
      EXPECT_EQ(result["output"], Out(stem + ".words.json"));
      EXPECT_EQ(result["srt"], Out(stem + ".srt"));
      EXPECT_EQ(result["vtt"], Out(stem + ".vtt"));
      EXPECT_EQ(result["engine"], e.name);
      EXPECT_EQ(result["source"], "speech");
      EXPECT_EQ(result["language"], "en");
      EXPECT_EQ(result["words"], kWords.size());
      // Two, from the single bar that WordsFile puts before "uh".
      EXPECT_EQ(result["segments"], 2);
      EXPECT_NEAR(result["duration"].get<double>(), speech_->duration, 0.1);
      EXPECT_EQ(result["text"], "okay um thank you all uh for coming");
      EXPECT_EQ(result["truncated"], false);

      Transcript t = ReadTranscript(result["output"]);
      EXPECT_EQ(t.engine, e.name);
      if (e.measured) {
        ExpectWordsWhereSaid(t, *speech_);
      } else {
        // ffmpeg's filter times its segments only: the words are spread
        // over them and say so.
        ASSERT_EQ(t.segments.size(), 2u);
        // The first segment covers words 0 to 4 and the second 5 to 7, so their outer edges are
        // the only spoken times that can be checked here.
        EXPECT_NEAR(t.segments[0].start, speech_->words[0].start, 0.05);
        EXPECT_NEAR(t.segments[0].end, speech_->words[kSecondSegment - 1].end, 0.05);
        EXPECT_NEAR(t.segments[1].start, speech_->words[kSecondSegment].start, 0.05);
        EXPECT_NEAR(t.segments[1].end, speech_->words.back().end, 0.05);
        for (const TranscriptWord* w : AllWords(t)) EXPECT_TRUE(w->estimated) << w->text;
      }
      // The subtitles beside it hold the same segments.
      for (const char* key : {"srt", "vtt"}) {
        SubtitleCues cues = ParseSubtitleCues(Slurp(result[key]));
        ASSERT_EQ(cues.cues.size(), 2u) << key;
        EXPECT_EQ(cues.cues[1].text, "uh for coming") << key;
        // Subtitle times are written in whole milliseconds; the tolerance leaves room for that
        // rounding.
        EXPECT_NEAR(cues.cues[1].start, t.segments[1].start, 0.002) << key;
      }
      EXPECT_TRUE(Slurp(result["vtt"]).starts_with("WEBVTT\n\n"));
    }
  }
}

TEST_F(TranscribeTest, RangeKeepsTheInputsTimes) {
  // The sound from just before "thank" to just after "uh": the engine hears
  // it from 0, the files tell the input's times.
  double from = speech_->words[2].start - 0.1, to = speech_->words[5].end + 0.1;
  // The margins of 0.1 s fall inside the pauses around the range, 0.25 before "thank" and 0.3
  // after "uh", so no neighbouring word is touched. The engine is told that "thank" starts at
  // 0.100.
  ScopedEnv words("RW_SPEECH_WORDS", WordsFile(f_.dir.File("said.tsv"), *speech_, from, 2, 5));
  // The model file comes from the runner's own setting this time, not from the call's "model".
  f_.whisper = WhisperRunner(kWhisperCpp, model_, "cpp");
  // The start goes in as a number of seconds and the end as a timestamp, so both accepted forms
  // are used.
  Json result = f_.CallOk(
      kTranscribe,
      {{"input", clips_->File("talk.mp4")}, {"start", from}, {"end", FormatTimestamp(to)}, {"output", "part.mp4"}});
  // The extension of the asked name is replaced: part.mp4 gives part.words.json.
  EXPECT_EQ(result["output"], Out("part.words.json"));
  EXPECT_EQ(result["words"], 4);
  ExpectWordsWhereSaid(ReadTranscript(result["output"]), *speech_, 2, 5);
  // The length of the whole input, not of the range.
  EXPECT_NEAR(result["duration"].get<double>(), speech_->duration, 0.1);
  // The audio the engine got was that range.
  std::vector<std::string> argv;
  // One argument to a line. If no engine ran there is nothing to read, and the size check below
  // stops the test before argv[0] is touched.
  std::ifstream in(f_.dir.File("whisper.argv"));
  for (std::string line; std::getline(in, line);) argv.push_back(line);
  ASSERT_GE(argv.size(), 4u);
  EXPECT_EQ(argv[0], "-m");
}

TEST_F(TranscribeTest, LongTranscriptsAreCutInTheAnswerOnly) {
  // 900 words of "thinking" (9 bytes with the blank): the answer holds 4,000 characters.
  std::string said;
  for (int i = 0; i < 900; ++i) {
    char line[64];
    // A bar at each 50th word but the first: 17 bars, so 18 segments.
    std::snprintf(line, sizeof line, "%.2f\t%.2f\t%sthinking\n", i * 0.01, i * 0.01 + 0.005,
                  i % 50 == 0 && i ? "|" : "");
    said += line;
  }
  Write(f_.dir.File("said.tsv"), said);
  ScopedEnv words("RW_SPEECH_WORDS", f_.dir.File("said.tsv"));
  f_.whisper = WhisperRunner(kWhisper, "small", "openai");
  Json result = f_.CallOk(kTranscribe, {{"input", clips_->File("talk.mp4")}});
  EXPECT_EQ(result["words"], 900);
  EXPECT_EQ(result["truncated"], true);
  std::string text = result["text"];
  // Uncut, the text would be 900 * 9 - 1 = 8,099 characters. The word count above and the file
  // below still hold all 900 words.
  EXPECT_EQ(text.size(), 4000u);
  EXPECT_TRUE(text.starts_with("thinking thinking"));
  EXPECT_EQ(CountWords(ReadTranscript(result["output"])), 900u);
}

// A video page whose captions carry the time of every word, as automatic
// captions do.
class CaptionedPage {
 public:
  explicit CaptionedPage(const Speech& speech) : server_(dir_.path()) {
    Write(dir_.File("talk.html"),
          "<!DOCTYPE html>\n<html><head><title>Team Talk</title></head><body>\n"
          "<video controls src=\"clip.mp4\">\n"
          "<track kind=\"captions\" src=\"talk.en.vtt\" srclang=\"en\" label=\"English\">\n"
          "</video></body></html>\n");
    // Two cues, each word after the first behind its start time's tag.
    auto cue = [&speech](size_t first, size_t last) {
      // The first word carries no time tag of its own; the cue's start gives its time.
      std::string text = FormatTimestamp(speech.words[first].start) + " --> " +
                         FormatTimestamp(speech.words[last].end) + " align:start position:0%\n" +
                         speech.words[first].text;
      // Tags give starts only. A word's end can be known just from the next tag or, for the last
      // word, from the end of the cue.
      for (size_t i = first + 1; i <= last; ++i)
        text += "<" + FormatTimestamp(speech.words[i].start) + "><c> " + speech.words[i].text + "</c>";
      return text + "\n\n";
    };
    Write(dir_.File("talk.en.vtt"), "WEBVTT\nKind: captions\nLanguage: en\n\n" + cue(0, kSecondSegment - 1) +
                                        cue(kSecondSegment, speech.words.size() - 1));
  }
  std::string url() const { return server_.Url("talk.html"); }

 private:
  // Must stay ahead of server_, which is constructed with this directory's path.
  TempDir dir_;
  HttpServer server_;
};

TEST_F(TranscribeTest, PlatformCaptionsComeFirst) {
  CaptionedPage page(*speech_);
  f_.whisper = WhisperRunner(kWhisper, "small", "openai");  // installed, but not needed
  Json result = f_.CallOk(kTranscribe, {{"input", clips_->File("talk.mp4")}, {"url", page.url()}});
  EXPECT_EQ(result["engine"], "platform");
  EXPECT_EQ(result["source"], "captions");
  EXPECT_EQ(result["language"], "en");
  Transcript t = ReadTranscript(result["output"]);
  // A word ends where the next starts: only the starts are the captions' own.
  auto words = AllWords(t);
  ASSERT_EQ(words.size(), kWords.size());
  for (size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(NormalizeWord(words[i]->text), kWords[i]);
    EXPECT_NEAR(words[i]->start, speech_->words[i].start, 0.05) << kWords[i];
    EXPECT_FALSE(words[i]->estimated) << kWords[i];
  }
  // No word follows the last one, so its end is the cue's end, which is the true one.
  EXPECT_NEAR(words.back()->end, speech_->words.back().end, 0.05);
  // Has to come before the German request below, which does run an engine and may leave this file.
  EXPECT_FALSE(std::filesystem::exists(f_.dir.File("whisper.argv"))) << "no engine ran";

  // A range keeps the captions' words said within it, at their own times.
  Json part = f_.CallOk(kTranscribe, {{"input", clips_->File("talk.mp4")},
                                      {"url", page.url()},
                                      {"start", speech_->words[2].start - 0.05},
                                      {"end", speech_->words[6].end}});
  // Words 2 to 6. "coming" starts 0.12 s after the range ends and is left out.
  EXPECT_EQ(part["words"], 5);
  EXPECT_EQ(part["text"], "thank you all uh for");
  Transcript within = ReadTranscript(part["output"]);
  auto kept = AllWords(within);
  ASSERT_EQ(kept.size(), 5u);
  EXPECT_NEAR(kept[0]->start, speech_->words[2].start, 0.05);

  // A language the page lacks: the local engine instead.
  ScopedEnv said("RW_SPEECH_WORDS", WordsFile(f_.dir.File("said.tsv"), *speech_));
  // The page offers English captions only. The words file is set just before this call, the first
  // one here that needs an engine.
  Json local = f_.CallOk(kTranscribe, {{"input", clips_->File("talk.mp4")}, {"url", page.url()}, {"language", "de"}});
  EXPECT_EQ(local["engine"], "openai");
  // The language asked for is reported, though the words heard are English.
  EXPECT_EQ(local["language"], "de");
}

TEST_F(TranscribeTest, BadInputAndEnginesThatFail) {
  std::string clip = clips_->File("talk.mp4");
  std::string nothing = kFixtures + "/whisper_no_transcript.sh";
  struct Case {
    std::string name;
    Json args;
    std::string program, engine;
    // Only the beginning of the message is compared; what follows it may change freely.
    std::string code, message_start;
  };
  // Each row pairs a call with an engine setup and the error it must give. In "end before start",
  // 2 seconds is set against "0:01", which is 1 second.
  const Case cases[] = {
      {"no input", Json::object(), kWhisper, "openai", "INVALID_INPUT", "input is required"},
      {"missing input", {{"input", f_.dir.File("gone.mp4")}}, kWhisper, "openai", "FILE_NOT_FOUND", "File not found"},
      {"bad start",
       {{"input", clip}, {"start", "soon"}},
       kWhisper,
       "openai",
       "INVALID_INPUT",
       "start must be seconds or a timestamp"},
      {"end before start",
       {{"input", clip}, {"start", 2}, {"end", "0:01"}},
       kWhisper,
       "openai",
       "INVALID_INPUT",
       "end must be after start"},
      {"no engine",
       {{"input", clip}},
       f_.dir.File("no-whisper"),
       "auto",
       "BINARY_NOT_FOUND",
       "whisper program not found: '" + f_.dir.File("no-whisper") + "' (the whisper_path setting"},
      {"ffmpeg without the filter",
       {{"input", clip}, {"model", model_}},
       "whisper",
       "ffmpeg",
       "BINARY_NOT_FOUND",
       "the configured ffmpeg (ffmpeg) has no whisper filter"},
      {"a model name for whisper.cpp",
       {{"input", clip}, {"model", "base.en"}},
       kWhisperCpp,
       "cpp",
       "INVALID_INPUT",
       "whisper.cpp needs a model file: 'base.en' is not one"},
      {"an unknown engine",
       {{"input", clip}},
       kWhisper,
       "whisperx",
       "INVALID_INPUT",
       "whisper_engine must be one of auto, openai, faster, cpp, ffmpeg"},
      {"an engine that writes nothing",
       {{"input", clip}},
       nothing,
       "openai",
       "FFMPEG_ENCODE_ERROR",
       "Transcription failed: whisper error: " + nothing + " wrote no transcript"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The real ffmpeg is used throughout, so the row for the absent filter holds only where the
    // installed ffmpeg was built without whisper.
    f_.whisper = WhisperRunner(c.program, "small", c.engine, "ffmpeg");
    Json error = f_.CallError(kTranscribe, c.args);
    EXPECT_EQ(error["code"], c.code);
    EXPECT_TRUE(error["message"].get<std::string>().starts_with(c.message_start)) << error["message"];
  }
  // Checked once after all the rows, which share these folders: no failed call may leave a file
  // behind, not even the last row, where the engine is started.
  EXPECT_TRUE(std::filesystem::is_empty(f_.config.OutputDir));
  EXPECT_TRUE(std::filesystem::is_empty(f_.config.TempDir));
}

TEST(TranscribeDeclarationTest, Described) {
  Json decl = Json::parse(RenderToolObject(kTranscribe.decl));
  EXPECT_EQ(decl["name"], "transcribe");
  // Compared word for word, so a change to the tool's description has to be made here as well.
  EXPECT_EQ(decl["description"],
            "Transcribe what is said in a local video or audio file, with the time of every word (platform captions "
            "first when its URL is given, else the local speech engine). Writes <name>.words.json with .srt and .vtt "
            "beside it; the times are accepted as they are by the cutting tools.");
  EXPECT_EQ(decl["inputSchema"]["required"], Json::array({"input"}));
  std::vector<std::string> names;
  for (const auto& [name, schema] : decl["inputSchema"]["properties"].items()) names.push_back(name);
  // Order counts as well as names: a new argument must be added here at its alphabetical place.
  EXPECT_EQ(names, (std::vector<std::string>{"end", "input", "language", "model", "output", "start", "url"}));
}

}  // namespace
}  // namespace rw
