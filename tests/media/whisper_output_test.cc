// The engines' output formats and names, read without running anything.
#include <gtest/gtest.h>

#include "media/whisper.h"

namespace rw {
namespace {

// Flattens the segments, so a test can compare the words of a whole transcript in one expression.
std::vector<std::string> Texts(const Transcript& t) {
  std::vector<std::string> texts;
  for (const TranscriptWord* w : AllWords(t)) texts.push_back(w->text);
  return texts;
}

TEST(WhisperEngineTest, SettingNamesAndDetection) {
  // The setting is read without regard to case or outer blanks.
  EXPECT_EQ(ParseWhisperEngine(" Cpp "), WhisperEngine::kCpp);
  EXPECT_EQ(ParseWhisperEngine("auto"), WhisperEngine::kAuto);
  // Only the setting's own names count. "whisper.cpp" is refused here, although as a directory it
  // identifies the engine in the paths below.
  EXPECT_EQ(ParseWhisperEngine("whisper.cpp"), std::nullopt);
  struct Case {
    std::string path;
    std::optional<WhisperEngine> engine;
  };
  // "main" says nothing by itself, so the whisper.cpp directory above it decides. The Windows path
  // must be recognised on whatever system runs the test, and a name with no hint gives nullopt,
  // not a default.
  const Case cases[] = {
      {"whisper", WhisperEngine::kOpenai},
      {"/opt/bin/whisper-ctranslate2", WhisperEngine::kFaster},
      {"C:\\tools\\whisper-cli.exe", WhisperEngine::kCpp},
      {"/src/whisper.cpp/build/bin/main", WhisperEngine::kCpp},
      {"whisper-cpp", WhisperEngine::kCpp},
      {"/usr/local/bin/transcriber", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(EngineFromProgramName(c.path), c.engine) << c.path;
  EXPECT_EQ(EngineFromHelp("  -ojf,      --output-json-full  [false  ] include more information"), WhisperEngine::kCpp);
  // This usage line begins like the plain "usage: whisper" one below, so the more specific match
  // has to win.
  EXPECT_EQ(EngineFromHelp("usage: whisper-ctranslate2 [-h] [--compute_type {default,auto,int8}]"),
            WhisperEngine::kFaster);
  EXPECT_EQ(EngineFromHelp("usage: whisper [-h] [--model MODEL] audio [audio ...]"), WhisperEngine::kOpenai);
  EXPECT_TRUE(
      FiltersListWhisper(" ... volume            A->A       Change input volume.\n"
                         " ... whisper           A->A       Transcribe audio using whisper.cpp.\n"));
  EXPECT_FALSE(FiltersListWhisper(" ... volume            A->A       Change input volume.\n"));
}

TEST(WhisperOutputTest, PythonJson) {
  // The program writes each word with a leading blank, which must be gone from both the words and
  // the segment's text.
  auto t = ParseWhisperJson(
      R"({"text": " Um, thank you.", "segments": [{"id": 0, "seek": 0, "start": 0.5, "end": 1.9,)"
      R"( "text": " Um, thank you.", "words": [{"word": " Um,", "start": 0.5, "end": 0.8, "probability": 0.71},)"
      R"( {"word": " thank", "start": 0.9, "end": 1.3, "probability": 0.98}, {"word": " you.", "start": 1.3,)"
      R"( "end": 1.9, "probability": 0.99}]}], "language": "en"})",
      WhisperEngine::kFaster);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->engine, "faster");
  EXPECT_EQ(t->language, "en");
  EXPECT_EQ(Texts(*t), (std::vector<std::string>{"Um,", "thank", "you."}));
  EXPECT_DOUBLE_EQ(AllWords(*t)[1]->start, 0.9);
  EXPECT_EQ(AllWords(*t)[0]->probability, 0.71);
  EXPECT_EQ(t->segments[0].text, "Um, thank you.");
}

TEST(WhisperOutputTest, CppTokensBecomeWords) {
  // Builds one entry of whisper.cpp's token list. The offsets are in milliseconds, while the
  // transcript holds seconds.
  auto token = [](const char* text, int from, int to) {
    return std::string(R"({"text": ")") + text + R"(", "offsets": {"from": )" + std::to_string(from) + R"(, "to": )" +
           std::to_string(to) + R"(}, "id": 1, "p": 0.5, "t_dtw": -1})";
  };
  // A token with a leading blank opens a word and the next ones join it: " thin", "king" and ","
  // make "thinking,", from 500 to 900 ms. Japanese has no blanks, so "日本" and "語" stay separate
  // words, while "。" attaches to the word before it and moves its end to 1750 ms. The bracketed
  // marker tokens yield no words.
  std::string doc = R"({"result": {"language": "ja"}, "transcription": [{"offsets": {"from": 0, "to": 3000},)"
                    R"( "text": " I'm thinking, 日本語。", "tokens": [)" +
                    token("[_BEG_]", 0, 0) + "," + token(" I", 100, 200) + "," + token("'m", 200, 400) + "," +
                    token(" thin", 500, 700) + "," + token("king", 700, 900) + "," + token(",", 900, 900) + "," +
                    token("日本", 1000, 1400) + "," + token("語", 1400, 1700) + "," + token("。", 1700, 1750) + "," +
                    token("[_TT_150]", 3000, 3000) + "]}]}";
  auto t = ParseWhisperCppJson(doc);
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->engine, "cpp");
  EXPECT_EQ(t->language, "ja");
  EXPECT_EQ(Texts(*t), (std::vector<std::string>{"I'm", "thinking,", "日本", "語。"}));
  const auto words = AllWords(*t);
  EXPECT_DOUBLE_EQ(words[1]->start, 0.5);
  EXPECT_DOUBLE_EQ(words[1]->end, 0.9);
  EXPECT_DOUBLE_EQ(words[3]->end, 1.75);
  EXPECT_EQ(words[0]->probability, 0.5);
}

TEST(WhisperOutputTest, FfmpegLinesAreSpreadOverTheirSegment) {
  // The filter writes quotes in the text as they are.
  auto t = ParseFfmpegWhisperLines(
      "{\"start\":500,\"end\":1500,\"text\":\"say \"hi\" now\"}\n"
      "{\"start\":2000,\"end\":2600,\"text\":\"Okay.\"}\n");
  // The inner quotes are unescaped, so the first line is not valid JSON and a strict parser would
  // refuse it.
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(Texts(*t), (std::vector<std::string>{"say", "\"hi\"", "now", "Okay."}));
  // The filter gives times for whole segments only, so those of single words are worked out and
  // must be marked as estimated.
  for (const TranscriptWord* w : AllWords(*t)) EXPECT_TRUE(w->estimated) << w->text;
  EXPECT_DOUBLE_EQ(AllWords(*t)[0]->start, 0.5);
  // The first segment's three words together fill exactly its 500 to 1500 ms: the first starts at
  // 0.5 and the last ends at 1.5.
  EXPECT_DOUBLE_EQ(AllWords(*t)[2]->end, 1.5);
  EXPECT_DOUBLE_EQ(t->segments[1].start, 2.0);
}

TEST(WhisperOutputTest, OutputThatIsNotTheEnginesIsRefused) {
  struct Case {
    std::string text;
    int engine;  // 0 Python, 1 cpp, 2 ffmpeg
    std::string error;
  };
  // Rows four and five give each JSON reader the other's list name, so neither may accept the
  // other engine's output. The ffmpeg reader works line by line, so its error gives the line's
  // number and text.
  const Case cases[] = {
      {"", 0, "it is not JSON"},
      {"[1, 2]", 0, "it has no \"segments\" list"},
      {R"({"segments": [{"start": "zero", "end": 1}]})", 0, "a segment has no start or end time"},
      {R"({"transcription": []})", 0, "it has no \"segments\" list"},
      {R"({"segments": []})", 1, "it has no \"transcription\" list"},
      {R"({"transcription": [{"text": " hi"}]})", 1, "a segment has no offsets"},
      {"Whisper filter initialized\n", 2,
       "line 1 is not a {\"start\", \"end\", \"text\"} line: Whisper filter initialized"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The three readers return the same type, which lets one conditional expression choose between
    // them.
    auto t = c.engine == 0   ? ParseWhisperJson(c.text, WhisperEngine::kOpenai)
             : c.engine == 1 ? ParseWhisperCppJson(c.text)
                             : ParseFfmpegWhisperLines(c.text);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), c.error);
  }
  // No speech at all is a transcript without words, not a failure.
  auto silent = ParseWhisperJson(R"({"text": "", "segments": [], "language": "en"})", WhisperEngine::kOpenai);
  ASSERT_TRUE(silent) << silent.error();
  EXPECT_EQ(CountWords(*silent), 0u);
}

}  // namespace
}  // namespace rw
