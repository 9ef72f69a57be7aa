// cut_by_transcript on real speech: espeak-ng says each word on its own, so
// the transcripts the tests write hold every word's true times. Checked as a
// listener would: the filler words' sound gone, every kept word's sound where
// the output's transcript puts it, no click at any cut, the picture with its
// sound.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/paths.h"
#include "json/json.h"
#include "media/transcript.h"
#include "support/media_checks.h"
#include "support/media_corpus.h"
#include "support/speech.h"
#include "support/test_support.h"
#include "tools/tools.h"

namespace rw {
namespace {

using testing::DecodeErrors;
using testing::FrameValues;
using testing::ProbeDuration;
using testing::RunCommand;
using testing::Speech;
using testing::TempDir;
using testing::ToolFixture;

// Where a word's sound is told from silence: espeak-ng's words are cut off
// at about -40 dBFS, and AAC leaves the silence between them far below.
constexpr double kSoundDb = -50;
constexpr double kFrame = 1.0 / 25;

// A .words.json of `words` with their true times, one segment per `per_segment` words.
std::string WordsJson(const std::vector<testing::SpokenWord>& words, double duration, const std::string& language = "en",
                      size_t per_segment = 4) {
  return RenderTranscript(testing::TrueTranscript(words, duration, language, per_segment));
}

// Said once for all the tests: a sentence with two filler words and a long
// pause, as the sound of a landscape clip and of a turned portrait one.
struct Talk {
  TempDir dir;
  Speech speech;
  std::string landscape = dir.File("talk.mp4"), portrait = dir.File("phone.mov");
  Talk() {
    speech = testing::MakeSpeech(dir.File("talk.wav"), {"so", "um", "today", "we", "uh", "talk", "about", "pricing"},
                                 {0, 0.3, 0.25, 0.3, 0.2, 0.3, 1.6, 0.2});
    testing::MakeSpeechClip(landscape, speech);
    testing::MakeSpeechClip(portrait, speech, 320, 180, 90);
  }
};
const Talk& SharedTalk() {
  static Talk talk;
  return talk;
}

// The level of each 10 ms of the output's sound.
std::vector<testing::FrameValue> Levels(const std::string& path) {
  return FrameValues(path, "a", "aresample=48000,asetnsamples=n=480:p=0,astats=metadata=1:reset=1",
                     "lavfi.astats.Overall.RMS_level");
}

// The loudest 10 ms block between two times.
double Loudest(const std::vector<testing::FrameValue>& levels, double from, double to) {
  double loudest = -200;
  for (const auto& [t, db] : levels)
    if (t >= from && t + 0.01 <= to) loudest = std::max(loudest, std::isfinite(db) ? db : -200);
  return loudest;
}

// The first and the last loud 10 ms block between two times: where a
// word's sound starts and ends (a stop inside a word, "ta-k", is no end).
std::pair<double, double> SoundSpan(const std::vector<testing::FrameValue>& levels, double from, double to) {
  double first = -1, last = -1;
  for (const auto& [t, db] : levels) {
    if (t < from || t + 0.01 > to || !(db > kSoundDb)) continue;
    if (first < 0) first = t;
    last = t + 0.01;
  }
  return {first, last};
}

// Each word of the output's transcript lies over its own sound, to 50 ms.
void ExpectWordsWhereTheyAreSaid(const std::string& output, const std::string& words_json) {
  auto text = ReadFile(words_json);
  ASSERT_TRUE(text) << text.error();
  auto transcript = ParseTranscript(*text, words_json);
  ASSERT_TRUE(transcript) << transcript.error();
  auto levels = Levels(output);
  for (const TranscriptWord* w : AllWords(*transcript)) {
    // The words of the output lie at least 0.1 s apart, so these windows
    // hold no sound of the words beside.
    auto [first, last] = SoundSpan(levels, w->start - 0.06, w->end + 0.06);
    EXPECT_NEAR(first, w->start, 0.05) << w->text;
    EXPECT_NEAR(last, w->end, 0.05) << w->text;
  }
  EXPECT_NEAR(transcript->duration, ProbeDuration(output), 0.05);
}

std::vector<std::string> Texts(const Json& words) {
  std::vector<std::string> texts;
  for (const Json& w : words) texts.push_back(w["text"].get<std::string>());
  return texts;
}

class FillerTest : public ::testing::TestWithParam<bool> {};

TEST_P(FillerTest, FillerWordsGoAndEveryOtherWordStaysWhereItsTranscriptSays) {
  const Talk& talk = SharedTalk();
  const std::string& input = GetParam() ? talk.portrait : talk.landscape;
  ToolFixture f;
  std::string words = f.dir.File("words.json");
  ASSERT_TRUE(WriteFile(words, WordsJson(talk.speech.words, talk.speech.duration)));
  Json result = f.CallOk(kCutByTranscript, {{"input", input}, {"transcript", words}});

  EXPECT_EQ(Texts(result["removed"]["words"]), (std::vector<std::string>{"um", "uh"}));
  EXPECT_EQ(result["removed"]["count"], 2);
  std::string output = result["output"];
  EXPECT_EQ(BaseName(output), GetParam() ? "phone_edited.mov" : "talk_edited.mp4");
  EXPECT_EQ(DecodeErrors(output), "");
  EXPECT_NEAR(ProbeDuration(output), result["duration_after"].get<double>(), 2 * kFrame);
  EXPECT_NEAR(result["duration_before"].get<double>(), talk.speech.duration, kFrame);
  // A portrait clip stays portrait, upright.
  auto [w, h] = testing::DisplaySize(output);
  EXPECT_EQ(w < h, GetParam()) << w << "x" << h;

  // Each filler's sound is gone: where it stood, between the word before
  // it and the word after, the output is silent.
  auto levels = Levels(output);
  const Json& kept = result["kept"];
  ASSERT_EQ(kept.size(), 3u) << kept.dump();
  for (size_t i = 1; i < kept.size(); ++i) {
    double join = kept[i]["at"];
    EXPECT_LT(Loudest(levels, join - 0.04, join + 0.04), kSoundDb) << "at the cut at " << join;
  }
  // The rest is shorter by the fillers and the air around them, and no more.
  double removed = result["removed"]["seconds"];
  const auto& said = talk.speech.words;
  double um_gap = said[2].start - said[0].end, uh_gap = said[5].start - said[3].end;
  EXPECT_NEAR(removed, um_gap + uh_gap - 4 * 0.05, 0.2);

  std::string words_out = result["transcript"];
  EXPECT_EQ(words_out, f.dir.File("out/" + std::string(GetParam() ? "phone" : "talk") + "_edited.words.json"));
  ExpectWordsWhereTheyAreSaid(output, words_out);
}

INSTANTIATE_TEST_SUITE_P(Clips, FillerTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Portrait" : "Landscape"; });

TEST(CutByTranscriptTest, TranscriptDefaultsToTheOneTranscribeWrote) {
  const Talk& talk = SharedTalk();
  ToolFixture f;
  ASSERT_TRUE(WriteFile(f.dir.File("out/talk.words.json"), WordsJson(talk.speech.words, talk.speech.duration)));
  Json result = f.CallOk(kCutByTranscript, {{"input", talk.landscape}, {"remove", Json::array({"talk about"})}, {"max_pause", 0.5}});
  EXPECT_EQ(Texts(result["removed"]["words"]), (std::vector<std::string>{"talk", "about"}));
  EXPECT_EQ(result["removed"]["pauses"], 0) << "the long pause went with the words beside it";
  ExpectWordsWhereTheyAreSaid(result["output"], result["transcript"]);
}

TEST(CutByTranscriptTest, LongPausesShrinkToMaxPause) {
  const Talk& talk = SharedTalk();
  ToolFixture f;
  std::string words = f.dir.File("words.json");
  ASSERT_TRUE(WriteFile(words, WordsJson(talk.speech.words, talk.speech.duration)));
  Json result = f.CallOk(kCutByTranscript,
                         {{"input", talk.landscape}, {"transcript", words}, {"remove", Json::array()}, {"max_pause", 0.5}});
  EXPECT_EQ(result["removed"]["count"], 0);
  EXPECT_EQ(result["removed"]["pauses"], 1);
  EXPECT_NEAR(result["removed"]["seconds"].get<double>(), 1.6 - 0.5, 0.01);
  auto text = ReadFile(result["transcript"]);
  ASSERT_TRUE(text);
  auto cut = ParseTranscript(*text, "cut");
  ASSERT_TRUE(cut) << cut.error();
  auto said = AllWords(*cut);
  ASSERT_EQ(said.size(), 8u);
  EXPECT_NEAR(said[6]->start - said[5]->end, 0.5, 0.01) << "talk ... about";
  ExpectWordsWhereTheyAreSaid(result["output"], result["transcript"]);
}

TEST(CutByTranscriptTest, KeepsOnlyThePhrasesAsked) {
  const Talk& talk = SharedTalk();
  ToolFixture f;
  std::string words = f.dir.File("words.json");
  ASSERT_TRUE(WriteFile(words, WordsJson(talk.speech.words, talk.speech.duration)));
  Json result = f.CallOk(kCutByTranscript, {{"input", talk.landscape},
                                            {"transcript", words},
                                            {"keep", Json::array({"PRICING", "Today, we", "not said at all"})},
                                            {"output", "kept.mkv"}});
  EXPECT_EQ(result["output"], f.dir.File("out/kept.mkv"));
  EXPECT_EQ(result["transcript"], f.dir.File("out/kept.words.json"));
  ASSERT_EQ(result["kept"].size(), 2u) << result.dump();
  EXPECT_EQ(result["removed"]["count"], 5);
  EXPECT_NE(result.value("note", "").find("not said at all"), std::string::npos) << result.dump();
  auto text = ReadFile(result["transcript"]);
  ASSERT_TRUE(text);
  auto cut = ParseTranscript(*text, "cut");
  ASSERT_TRUE(cut);
  std::vector<std::string> left;
  for (const TranscriptWord* w : AllWords(*cut)) left.push_back(w->text);
  EXPECT_EQ(left, (std::vector<std::string>{"today", "we", "pricing"}));
  EXPECT_EQ(testing::StreamTypes(result["output"]), (std::vector<std::string>{"video", "audio"}));
  ExpectWordsWhereTheyAreSaid(result["output"], result["transcript"]);
}

// A 12 s clip whose sound never rests (a tone, so no cut finds quiet) with
// a transcript of made-up words, and whose picture flashes with a beep on
// the tone at 9.52 s: cuts through sound, and sync across many cuts.
struct Tone {
  TempDir dir;
  std::string clip = dir.File("tone.mp4");
  std::string words = dir.File("tone.words.json");
  // Five fillers whose lengths are no whole number of frames.
  std::vector<testing::SpokenWord> said = {
      {"one", 0.3, 0.8},   {"um", 1.0, 1.37},  {"two", 1.5, 2.1},   {"uh", 2.3, 2.513}, {"three", 2.7, 3.3},
      {"erm", 3.6, 4.05},  {"four", 4.2, 4.9}, {"um", 5.13, 5.62},  {"five", 5.8, 6.4}, {"uh", 6.77, 7.1},
      {"six", 7.3, 8.0},   {"beep", 9.52, 9.62}, {"seven", 10.2, 11}};
  Tone() {
    std::string err;
    EXPECT_EQ(RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                          "color=c=black:size=160x120:rate=25:duration=12,"
                          "drawbox=x=0:y=0:w=160:h=120:color=white:t=fill:enable='between(t,9.5,9.55)'",
                          "-f", "lavfi", "-i",
                          "aevalsrc='if(between(t\\,9.52\\,9.62)\\,0.9*sin(2*PI*1000*t)\\,0.05*sin(2*PI*330*t))'"
                          ":s=48000:d=12",
                          "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-c:a", "aac", "-b:a", "192k", clip},
                         nullptr, &err),
              0)
        << err;
    EXPECT_TRUE(WriteFile(words, WordsJson(said, 12)));
  }
};
const Tone& SharedTone() {
  static Tone tone;
  return tone;
}

// 16-bit mono samples of the output's sound at 48 kHz.
std::vector<int16_t> Samples(const std::string& path) {
  std::string out, err;
  EXPECT_EQ(RunCommand({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0", "-ac", "1", "-ar", "48000", "-f",
                        "s16le", "-"},
                       &out, &err),
            0)
      << err;
  std::vector<int16_t> samples(out.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(static_cast<uint8_t>(out[2 * i]) | (static_cast<uint8_t>(out[2 * i + 1]) << 8));
  return samples;
}

TEST(CutByTranscriptTest, CutsThroughSoundDoNotClickAndThePictureKeepsItsSound) {
  const Tone& tone = SharedTone();
  ToolFixture f;
  Json result = f.CallOk(kCutByTranscript, {{"input", tone.clip}, {"transcript", tone.words}});
  EXPECT_EQ(result["removed"]["count"], 5);
  std::string output = result["output"];
  EXPECT_EQ(DecodeErrors(output), "");

  // No click: at every cut the wave comes to rest and starts again from
  // rest, with no step between neighbouring samples bigger than the tone's
  // own. A cut without its fades jumps by up to the tone's full swing.
  std::vector<int16_t> samples = Samples(output);
  const Json& kept = result["kept"];
  ASSERT_EQ(kept.size(), 6u) << kept.dump();
  int tone_step = 0;  // the tone's own steepest step, away from any cut
  for (size_t i = 48000 / 10; i < 48000 / 5; ++i) tone_step = std::max(tone_step, std::abs(samples[i + 1] - samples[i]));
  ASSERT_GT(tone_step, 0);
  for (size_t k = 1; k < kept.size(); ++k) {
    auto at = static_cast<size_t>(std::llround(kept[k]["at"].get<double>() * 48000));
    ASSERT_LT(at + 48, samples.size());
    int near_cut = 0, step = 0;
    for (size_t i = at - 24; i < at + 24; ++i) {
      near_cut = std::max(near_cut, std::abs(int{samples[i]}));
      step = std::max(step, std::abs(samples[i + 1] - samples[i]));
    }
    EXPECT_LT(near_cut, 0.2 * 0.05 * 32768) << "the wave at rest at the cut at " << at / 48000.0;
    EXPECT_LE(step, tone_step * 1.5) << "at the cut at " << at / 48000.0;
  }

  // The flash and the beep come together, where the kept ranges put them.
  auto flashes = testing::FlashTimes(output);
  auto beeps = testing::BeepOnsets(output);
  ASSERT_EQ(flashes.size(), 1u);
  ASSERT_EQ(beeps.size(), 1u);
  EXPECT_LE(std::abs(flashes[0] - beeps[0]), kFrame + 0.002) << flashes[0] << " " << beeps[0];
  const Json& last = kept.back();
  EXPECT_NEAR(beeps[0], last["at"].get<double>() + 9.52 - last["start"].get<double>(), 0.01);
}

TEST(CutByTranscriptTest, KeptRangesMeetPhrasesAndWordsWithoutBlanks) {
  const Tone& tone = SharedTone();
  ToolFixture f;
  // Japanese as whisper gives it: tokens, no blanks; a filler among them.
  std::vector<testing::SpokenWord> tokens = {{"今日", 0.3, 0.8}, {"は", 0.8, 1.0}, {"えーと", 1.3, 1.9},
                                             {"天気", 2.2, 2.8}, {"です", 2.8, 3.3}};
  std::string ja = f.dir.File("ja.words.json");
  ASSERT_TRUE(WriteFile(ja, WordsJson(tokens, 12, "ja", 5)));
  Json result = f.CallOk(kCutByTranscript,
                         {{"input", tone.clip}, {"transcript", ja}, {"keep", Json::array({"今日は", Json{{"start", "0:02.2"}, {"end", 3.3}}})}});
  ASSERT_EQ(result["kept"].size(), 2u) << result.dump();
  EXPECT_EQ(Texts(result["removed"]["words"]), (std::vector<std::string>{"えーと"}));
  EXPECT_NEAR(result["duration_after"].get<double>(), (1.0 + 0.05 - 0.25) + 1.1, 0.2);
  auto text = ReadFile(result["transcript"]);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"今日は天気です\""), std::string::npos) << *text;

  // Into a sound file: the sound alone.
  Json removed = f.CallOk(kCutByTranscript, {{"input", tone.clip}, {"transcript", ja}, {"remove", Json::array({"えーと"})},
                                             {"output", "ja.wav"}});
  EXPECT_EQ(Texts(removed["removed"]["words"]), (std::vector<std::string>{"えーと"}));
  EXPECT_EQ(testing::StreamTypes(removed["output"]), (std::vector<std::string>{"audio"}));
  EXPECT_NEAR(ProbeDuration(removed["output"]), removed["duration_after"].get<double>(), 0.05);
}

TEST(CutByTranscriptTest, RemoveThatMatchesNothingSaysSo) {
  const Tone& tone = SharedTone();
  ToolFixture f;
  // Regular expression characters are only characters.
  Json result = f.CallOk(kCutByTranscript, {{"input", tone.clip}, {"transcript", tone.words}, {"remove", Json::array({"u.*", "[a-z]+"})}});
  EXPECT_EQ(result["removed"]["count"], 0);
  EXPECT_EQ(result["kept"].size(), 1u);
  EXPECT_EQ(result.value("note", ""),
            "nothing in the transcript matched remove (\"u.*\", \"[a-z]+\"): nothing was removed, the output is "
            "the input re-encoded");
  EXPECT_NEAR(ProbeDuration(result["output"]), 12, 2 * kFrame);
}

TEST(CutByTranscriptTest, RefusesWhatItCannotDo) {
  const Tone& tone = SharedTone();
  ToolFixture f;
  std::string in = tone.clip;
  std::string not_json = f.dir.File("bad.words.json");
  ASSERT_TRUE(WriteFile(not_json, "{\"segments\": [oops"));
  std::string backwards = f.dir.File("backwards.words.json");
  ASSERT_TRUE(WriteFile(backwards, R"({"segments":[{"start":1,"end":2,"words":[{"start":1.5,"end":1.2,"text":"hello"}]}]})"));
  std::string foreign = f.dir.File("foreign.words.json");
  ASSERT_TRUE(WriteFile(foreign, R"({"cues":[]})"));
  std::string huge = f.dir.File("huge.words.json");
  {
    std::string text = R"({"segments":[{"start":0,"end":2000,"words":[)";
    for (size_t i = 0; i <= kMaxTranscriptWords; ++i)
      text += (i ? "," : "") + std::string(R"({"start":)") + std::to_string(i * 0.01) + R"(,"end":)" +
              std::to_string(i * 0.01 + 0.005) + R"(,"text":"la"})";
    ASSERT_TRUE(WriteFile(huge, text + "]}]}"));
  }
  struct Case {
    Json args;
    std::string code, message;
  };
  const std::vector<Case> cases = {
      {{{"input", ""}}, "INVALID_INPUT", "input is required"},
      {{{"input", f.dir.File("none.mp4")}}, "FILE_NOT_FOUND", "File not found: " + f.dir.File("none.mp4")},
      {{{"input", in}}, "FILE_NOT_FOUND",
       "Transcript not found: " + f.dir.File("out/tone.words.json") +
           " (run transcribe on the input first, or give its .words.json as transcript)"},
      {{{"input", in}, {"transcript", f.dir.File("x.json")}}, "FILE_NOT_FOUND",
       "Transcript not found: " + f.dir.File("x.json")},
      {{{"input", in}, {"transcript", not_json}}, "INVALID_INPUT", not_json},
      {{{"input", in}, {"transcript", backwards}}, "INVALID_INPUT", "\"hello\""},
      {{{"input", in}, {"transcript", foreign}}, "INVALID_INPUT", foreign},
      {{{"input", in}, {"transcript", huge}}, "INVALID_INPUT", huge},
      {{{"input", in}, {"transcript", tone.words}, {"remove", Json::array({"um"})}, {"keep", Json::array({"one"})}}, "INVALID_INPUT",
       "give remove or keep, not both"},
      {{{"input", in}, {"transcript", tone.words}, {"remove", "um"}}, "INVALID_INPUT",
       "remove must be an array of words or phrases"},
      {{{"input", in}, {"transcript", tone.words}, {"keep", Json::array({"pric.*", "not said"})}}, "INVALID_INPUT",
       "keep matched nothing in " + tone.words + ": \"pric.*\", \"not said\""},
      {{{"input", in}, {"transcript", tone.words}, {"keep", Json::array()}}, "INVALID_INPUT", "keep must be a non-empty"},
      {{{"input", in}, {"transcript", tone.words}, {"keep", Json::array({Json{{"start", "0:05"}}})}}, "INVALID_TIMESTAMP",
       "keep[0].end is required"},
      {{{"input", in}, {"transcript", tone.words}, {"keep", Json::array({Json{{"start", "0:05"}, {"end", "0:04"}}})}},
       "INVALID_TIMESTAMP", "keep[0]: end"},
      {{{"input", in}, {"transcript", tone.words}, {"keep", Json::array({Json{{"start", 30}, {"end", 40}}})}}, "INVALID_TIMESTAMP",
       "past the end of the input"},
      {{{"input", in}, {"transcript", tone.words}, {"keep", Json::array({7})}}, "INVALID_INPUT",
       "keep[0] must be a phrase or a {start, end} object"},
      {{{"input", in}, {"transcript", tone.words}, {"padding", -1}}, "INVALID_INPUT", "padding must be between"},
      {{{"input", in}, {"transcript", tone.words}, {"max_pause", 0}}, "INVALID_INPUT", "max_pause must be between"},
      {{{"input", in}, {"output", in}, {"transcript", tone.words}}, "INVALID_INPUT", "output would overwrite the input"},
      {{{"input", in}, {"output", tone.dir.File("tone.mkv")}, {"transcript", tone.words}}, "INVALID_INPUT",
       "would overwrite the input or its transcript"},
  };
  for (const Case& c : cases) {
    Json error = f.CallError(kCutByTranscript, c.args);
    EXPECT_EQ(error["code"], c.code) << c.args.dump();
    EXPECT_NE(error["message"].get<std::string>().find(c.message), std::string::npos)
        << c.args.dump() << " -> " << error["message"];
  }
  EXPECT_TRUE(PathMissing(f.dir.File("out/tone_edited.mp4")));
}

}  // namespace
}  // namespace rw
