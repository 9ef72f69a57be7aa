// read_subtitles on subtitle files with known cues, on the text subtitle
// tracks of videos, and on what is neither; and the flow from a transcript
// to a cut at one of its times.
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/strings.h"
#include "base/timestamps.h"
#include "media/transcript.h"
#include "support/media_checks.h"
#include "support/media_corpus.h"
#include "support/speech.h"
#include "support/test_support.h"
#include "tools/tools.h"

namespace rw {
namespace {

using testing::CorpusFile;
using testing::DecodeErrors;
using testing::MakeClip;
using testing::ProbeDuration;
using testing::RunCommand;
using testing::Speech;
using testing::SpokenWord;
using testing::TempDir;
using testing::ToolFixture;

// Set by the build through a macro, so the fixture paths do not depend on the directory the test
// runs in.
const std::string kFixtures = REELWRIGHT_FIXTURES;

// Between them the four cues hold italics markup, a two-line text, an {\an8} override, times past
// a minute and past an hour, and a letter outside ASCII. "Thank you" stands in cues 3 and 4 in
// different case. The tests below rely on these totals and positions, so a cue added here changes
// their numbers.
constexpr char kTalkSrt[] =
    "1\n00:00:00,500 --> 00:00:01,800\n<i>Welcome</i> to the talk\n\n"
    "2\n00:00:02,000 --> 00:00:03,250\nToday: the plan\nand the budget\n\n"
    "3\n00:01:07,480 --> 00:01:09,000\n{\\an8}THANK YOU all\n\n"
    "4\n01:00:00,000 --> 01:00:02,000\nThank you again, Zoë\n";

// EXPECT and not ASSERT, since a gtest ASSERT cannot be used in a function that returns a value: a
// failed write is recorded and the path is returned all the same.
std::string WriteText(const TempDir& dir, const std::string& name, const std::string& text) {
  std::string path = dir.File(name);
  EXPECT_TRUE(WriteFile(path, text));
  return path;
}

// One expected cue. The times are kept as text and compared exactly, so the format HH:MM:SS.mmm is
// checked along with the value; index counts from 1.
struct Cue {
  int index;
  std::string start, end, text;
};

// Compares the page of cues in an answer with the wanted ones, in order. The ASSERT on the size
// keeps the loop from indexing past the end, but it leaves only this helper: the calling test goes
// on.
void ExpectCues(const Json& result, const std::vector<Cue>& want) {
  const Json& cues = result["cues"];
  ASSERT_EQ(cues.size(), want.size()) << result.dump(2);
  EXPECT_EQ(result["count"], want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    // Exactly the four fields checked below, so this helper does not fit an answer asked for with
    // "words", whose cues carry one field more.
    EXPECT_EQ(cues[i].size(), 4u);
    EXPECT_EQ(cues[i]["index"], want[i].index);
    EXPECT_EQ(cues[i]["start"], want[i].start);
    EXPECT_EQ(cues[i]["end"], want[i].end);
    EXPECT_EQ(cues[i]["text"], want[i].text);
  }
}

TEST(ReadSubtitlesTest, SubRipAndWebVttFiles) {
  ToolFixture f;
  std::string srt = WriteText(f.dir, "talk.srt", kTalkSrt);
  // The same two cues written in ways particular to WebVTT: a NOTE block to pass over, times
  // without hours, a setting after the timing, a voice tag left open, "plan" as the identifier of
  // the second cue, and a class tag. The upper-case extension must be recognized too.
  std::string vtt = WriteText(f.dir, "talk.VTT",
                              "WEBVTT\n\nNOTE made by hand\n\n00:00.500 --> 00:01.800 align:start\n"
                              "<v Ann><i>Welcome</i> to the talk\n\nplan\n00:00:02.000 --> 00:00:03.250\n"
                              "Today: <c.yellow>the plan</c>\nand the budget\n");
  // One list serves both files: the markup is gone, the line break inside a cue stays, and
  // 00:00.500 comes out with its hours as 00:00:00.500.
  const std::vector<Cue> first_two = {{1, "00:00:00.500", "00:00:01.800", "Welcome to the talk"},
                                      {2, "00:00:02.000", "00:00:03.250", "Today: the plan\nand the budget"}};
  for (const std::string& input : {srt, vtt}) {
    SCOPED_TRACE(input);
    Json result = f.CallOk(kReadSubtitles, {{"input", input}, {"limit", 2}});
    EXPECT_EQ(result["input"], input);
    ExpectCues(result, first_two);
    // The total counts cues beyond the page. With limit 2 the SubRip file has two of its four
    // left, so the next page starts at 2; the WebVTT file ends exactly at the limit and must not
    // offer another page.
    EXPECT_EQ(result["total"], input == srt ? 4 : 2);
    if (input == srt) {
      EXPECT_EQ(result["next_offset"], 2);
    } else {
      EXPECT_FALSE(result.contains("next_offset"));
    }
  }
}

// Offset and total count the cues that match the search, while index keeps the cue's place in the
// file. "Thank You" with limit 1 gives cue 3, total 2 and next_offset 1; the same search with
// offset 1 gives cue 4 and no next_offset.
TEST(ReadSubtitlesTest, SearchAndPages) {
  ToolFixture f;
  std::string srt = WriteText(f.dir, "talk.srt", kTalkSrt);
  const Cue thanks = {3, "00:01:07.480", "00:01:09.000", "THANK YOU all"};
  const Cue again = {4, "01:00:00.000", "01:00:02.000", "Thank you again, Zoë"};
  struct Case {
    Json args;
    std::vector<Cue> cues;
    int total;
    // Empty means that the answer must not have the key at all, not that it is null or 0.
    std::optional<int> next;
  };
  // Besides paging, the rows fix that case is ignored outside ASCII too (ZOË finds Zoë), that a
  // search can run across a line break, and that no match or an offset past the last cue gives an
  // empty page instead of an error.
  const Case cases[] = {
      {{{"search", "thank you"}}, {thanks, again}, 2, std::nullopt},
      {{{"search", "Thank You"}, {"limit", 1}}, {thanks}, 2, 1},
      {{{"search", "thank you"}, {"offset", 1}, {"limit", 1}}, {again}, 2, std::nullopt},
      {{{"search", "ZOË"}}, {again}, 1, std::nullopt},
      {{{"search", "plan\nand"}}, {{2, "00:00:02.000", "00:00:03.250", "Today: the plan\nand the budget"}}, 1, std::nullopt},
      {{{"search", "nobody said this"}}, {}, 0, std::nullopt},
      {{{"offset", 10}}, {}, 4, std::nullopt},
      {{{"offset", 3}, {"limit", "many"}}, {again}, 4, std::nullopt},  // a wrong type reads as the default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // The rows are const and leave out the input they share, so it is added to a copy.
    Json args = c.args;
    args["input"] = srt;
    Json result = f.CallOk(kReadSubtitles, args);
    ExpectCues(result, c.cues);
    EXPECT_EQ(result["total"], c.total);
    if (c.next) {
      EXPECT_EQ(result["next_offset"], *c.next);
    } else {
      EXPECT_FALSE(result.contains("next_offset"));
    }
  }
}

// The text subtitle tracks of videos: SubRip in Matroska, MP4's own text.
TEST(ReadSubtitlesTest, TracksOfVideos) {
  ToolFixture f;
  std::string clip = f.dir.File("clip.mp4");
  MakeClip(clip, {.seconds = 4});
  std::string mp4 = f.dir.File("with_text.mp4");
  std::string err;
  // MP4 cannot hold SubRip as it is, so the more specific -c:s mov_text overrides -c copy for the
  // subtitle track, while picture and sound are copied.
  ASSERT_EQ(RunCommand({"ffmpeg", "-v", "error", "-y", "-i", clip, "-i", kFixtures + "/corpus.srt", "-map", "0",
                        "-map", "1", "-c", "copy", "-c:s", "mov_text", mp4},
                       nullptr, &err),
            0)
      << err;
  // The tracks hold corpus.srt, its times moved by up to a frame where
  // the file's streams start apart.
  const std::vector<Cue> corpus = {{1, "00:00:00.500", "00:00:01.800", "First line of the talk"},
                                   {2, "00:00:02.000", "00:00:03.500", "Second line, with a comma"}};
  for (const std::string& input : {CorpusFile("subs.mkv"), mp4, CorpusFile("two_audio.mkv")}) {
    SCOPED_TRACE(input);
    Json result = f.CallOk(kReadSubtitles, {{"input", input}});
    EXPECT_EQ(result["count"], 2);
    EXPECT_EQ(result["total"], 2);
    // Stops the test before the loop reads a cue that is not there.
    ASSERT_EQ(result["cues"].size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const Json& cue = result["cues"][i];
      EXPECT_EQ(cue["index"], corpus[i].index);
      EXPECT_EQ(cue["text"], corpus[i].text);
      // The times are compared as seconds, since ExpectCues would demand equal text. A time that
      // cannot be parsed becomes -1, which is far more than 0.03 s from any expected one and so
      // fails.
      for (const char* key : {"start", "end"})
        EXPECT_NEAR(TimestampToSeconds(cue[key].get<std::string>()).value_or(-1),
                    TimestampToSeconds(key == std::string("start") ? corpus[i].start : corpus[i].end).value_or(-1),
                    0.03)
            << key;
    }
  }
  // Naming track 0 picks the one subtitle track. The single hit keeps index 2, its place in the
  // track, and not its place among the hits.
  Json found = f.CallOk(kReadSubtitles, {{"input", mp4}, {"search", "COMMA"}, {"track", 0}});
  EXPECT_EQ(found["count"], 1);
  EXPECT_EQ(found["cues"][0]["index"], 2);
}

// Inputs with no text to read, each refused with its reason; arguments out
// of range refused before anything runs.
TEST(ReadSubtitlesTest, Refusals) {
  ToolFixture f;
  std::string srt = WriteText(f.dir, "talk.srt", kTalkSrt);
  std::string not_srt = WriteText(f.dir, "notes.srt", "Shopping list\n\nmilk\neggs\n");
  std::string text = WriteText(f.dir, "notes.txt", "not media at all\n");
  std::string clip = f.dir.File("clip.mp4");
  MakeClip(clip, {.seconds = 1});
  std::string big = f.dir.File("huge.srt");
  // resize_file needs an existing file, so an empty one is made first. 64u << 20 is 67,108,864
  // bytes, exactly 64 MiB; the one byte added puts the file just past the limit.
  WriteText(f.dir, "huge.srt", "");
  std::filesystem::resize_file(big, (64u << 20) + 1);  // sparse: costs nothing
  std::string subs = CorpusFile("subs.mkv");
  struct Case {
    Json args;
    std::string code, message;
  };
  // The limits 0 and 1001 lie one step outside the allowed range on either side. Messages are
  // compared whole, so a change of wording in the tool needs the same change here.
  const Case cases[] = {
      {Json::object(), "INVALID_INPUT", "input is required"},
      {{{"input", f.dir.File("gone.srt")}}, "FILE_NOT_FOUND", "File not found: " + f.dir.File("gone.srt")},
      {{{"input", srt}, {"limit", 0}}, "INVALID_INPUT", "limit must be between 1 and 1000"},
      {{{"input", srt}, {"limit", 1001}}, "INVALID_INPUT", "limit must be between 1 and 1000"},
      {{{"input", srt}, {"offset", -1}}, "INVALID_INPUT", "offset must be 0 or more"},
      {{{"input", subs}, {"track", -1}}, "INVALID_INPUT", "track must be 0 or more"},
      {{{"input", srt}, {"track", 1}}, "INVALID_INPUT",
       "track 1 is out of range: " + srt + " is a subtitle file, with one track (0)"},
      {{{"input", subs}, {"track", 1}}, "INVALID_INPUT",
       "track 1 is out of range: " + subs + " has 1 subtitle track (0 to 0)"},
      {{{"input", not_srt}}, "INVALID_INPUT",
       not_srt + " is not a subtitle file: it holds no cue timings (00:00:01,000 --> 00:00:02,500)"},
      {{{"input", clip}}, "INVALID_INPUT", clip + " is not a subtitle file (.srt, .vtt) and has no subtitle track"},
      {{{"input", big}}, "INVALID_INPUT", big + " is larger than 64 MiB: too big for subtitles"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    Json error = f.CallError(kReadSubtitles, c.args);
    EXPECT_EQ(error["code"], c.code);
    EXPECT_EQ(error["message"], c.message);
  }
  // Kept out of the table because only the start of this message is fixed; what follows the colon
  // is not compared.
  Json error = f.CallError(kReadSubtitles, {{"input", text}});
  EXPECT_EQ(error["code"], "INVALID_INPUT");
  EXPECT_TRUE(StartsWith(error["message"].get<std::string>(),
                         text + " is neither a subtitle file (.srt, .vtt) nor a media file: "))
      << error["message"];
}

// A Blu-ray or DVD track holds pictures of the text (ffprobe stands in
// here with the streams of such a disc's video).
TEST(ReadSubtitlesTest, ImageBasedTrack) {
  ToolFixture f;
  // The script prints the same JSON whatever its arguments. Tracks are counted among the subtitle
  // streams alone: the video stream does not count, subrip is track 0 and the image-based stream
  // is track 1.
  std::string probe = f.dir.File("ffprobe");
  ASSERT_TRUE(WriteFile(probe,
                        "#!/bin/sh\ncat <<'EOF'\n{\"streams\": [{\"codec_type\": \"video\", \"codec_name\": \"h264\"},"
                        " {\"codec_type\": \"subtitle\", \"codec_name\": \"subrip\"},"
                        " {\"codec_type\": \"subtitle\", \"codec_name\": \"hdmv_pgs_subtitle\"}],"
                        " \"format\": {\"duration\": \"60.0\"}}\nEOF\n",
                        0755));
  f.ffmpeg = FfmpegRunner("ffmpeg", probe);
  std::string input = f.dir.File("disc.mkv");
  // The file must exist to get past the FILE_NOT_FOUND answer; its content does not matter, as the
  // script never looks at it.
  ASSERT_TRUE(WriteFile(input, "x"));
  Json error = f.CallError(kReadSubtitles, {{"input", input}, {"track", 1}});
  EXPECT_EQ(error["code"], "INVALID_INPUT");
  EXPECT_EQ(error["message"], "subtitle track 1 of " + input +
                                  " is image-based (hdmv_pgs_subtitle): it holds pictures of the text, not text");
}

// Large and damaged files: an answer within the limits, valid JSON, the
// damage replaced and the broken cues counted.
TEST(ReadSubtitlesTest, LargeAndDamagedFiles) {
  ToolFixture f;
  std::string many;
  // Cue i starts at second i and lasts 0.9 s. The last has i = 99,999, which is 27 h 46 min 39 s.
  // "needle" is added where i % 1000 is 7, so in 100 cues, the second of them i = 1007 with index
  // 1008.
  for (int i = 0; i < 100000; ++i)
    many += Format("%d\n%02d:%02d:%02d,000 --> %02d:%02d:%02d,900\nline %d%s\n\n", i + 1, i / 3600, i / 60 % 60,
                   i % 60, i / 3600, i / 60 % 60, i % 60, i, i % 1000 == 7 ? " needle" : "");
  std::string big = WriteText(f.dir, "many.srt", many);
  // No limit is given, so this shows the default page of 200 cues.
  Json first = f.CallOk(kReadSubtitles, {{"input", big}});
  EXPECT_EQ(first["count"], 200);
  EXPECT_EQ(first["total"], 100000);
  EXPECT_EQ(first["next_offset"], 200);
  // From offset 99,500 only 500 cues are left, fewer than the limit asks for, so this is the last
  // page.
  Json last = f.CallOk(kReadSubtitles, {{"input", big}, {"offset", 99500}, {"limit", 1000}});
  EXPECT_EQ(last["count"], 500);
  EXPECT_FALSE(last.contains("next_offset"));
  EXPECT_EQ(last["cues"][499]["index"], 100000);
  EXPECT_EQ(last["cues"][499]["start"], "27:46:39.000");
  Json needles = f.CallOk(kReadSubtitles, {{"input", big}, {"search", "NEEDLE"}, {"limit", 1000}});
  EXPECT_EQ(needles["total"], 100);
  EXPECT_EQ(needles["cues"][1]["index"], 1008);

  // A byte order mark, then CRLF line ends. The literal is split after the mark because a hex
  // escape takes in every hex digit that follows, and the "1" would become part of \xBF.
  std::string damaged_text = "\xEF\xBB\xBF" "1\r\n00:00:01,000 --> 00:00:02,000\r\nnu";
  // The zero byte is added as a char: appending a string literal would stop at its first zero
  // byte.
  damaged_text += '\0';
  damaged_text += "l and caf\xE9\xFF\r\n\r\n2\r\n00:00:03,000 --> later\r\nlost\r\n\r\n"
                  "3\r\n00:00:04,000 --> 00:00:05,000\r\nfine\r\n";
  std::string damaged = WriteText(f.dir, "damaged.srt", damaged_text);
  Json result = f.CallOk(kReadSubtitles, {{"input", damaged}});
  // The zero byte is dropped and each of the two invalid bytes turns into one U+FFFD. The cue with
  // the end time "later" is skipped and takes no number, so the cue marked 3 in the file comes out
  // with index 2.
  ExpectCues(result, {{1, "00:00:01.000", "00:00:02.000", "nul and caf\xEF\xBF\xBD\xEF\xBF\xBD"},
                      {2, "00:00:04.000", "00:00:05.000", "fine"}});
  EXPECT_EQ(result["warning"], "1 cue with unreadable timings skipped");
}

// A transcript made by generate_subtitles, read back, and a cut at the
// time of one of its cues, as the assistant does it.
TEST(ReadSubtitlesTest, TranscriptToCut) {
  ToolFixture f;
  // A script from the fixtures takes the place of whisper, so the text and the times of the
  // transcript are known beforehand.
  f.whisper = WhisperRunner(kFixtures + "/whisper_standin.sh", "medium");
  std::string input = f.dir.File("talk.mp4");
  MakeClip(input, {.seconds = 3});
  Json made = f.CallOk(kGenerateSubtitles, {{"input", input}, {"language", "en"}});
  Json read = f.CallOk(kReadSubtitles, {{"input", made["output"]}, {"search", "transcribed"}});
  ASSERT_EQ(read["count"], 1);
  const Json& cue = read["cues"][0];
  EXPECT_EQ(cue["start"], "00:00:00.000");
  EXPECT_EQ(cue["end"], "00:00:01.800");
  // The times go into the trim exactly as the reader returned them, which shows that one tool
  // accepts the other's format without conversion.
  Json cut = f.CallOk(kTrimVideo, {{"input", input}, {"start", cue["start"]}, {"end", cue["end"]}});
  EXPECT_EQ(cut["start"], cue["start"]);
  EXPECT_EQ(cut["end"], cue["end"]);
  EXPECT_EQ(DecodeErrors(cut["output"]), "");
  EXPECT_NEAR(ProbeDuration(cut["output"]), 1.8, 0.35);  // a copy ends on a packet
}

// Real speech, said word by word with known times, split into two cues
// between "thank" and "you": the same words as a transcript, as captions
// with a time tag on each word, and as plain SubRip.
struct SpokenTalk {
  // Must stay the first member: the paths below are initialized from it in order of declaration,
  // and it is destroyed after them.
  TempDir dir;
  Speech speech;
  std::string clip = dir.File("talk.mp4");
  std::string transcript = dir.File("talk.words.json");
  std::string tagged = dir.File("talk.vtt");
  std::string srt = dir.File("talk.srt");
  static constexpr size_t kSplit = 5;  // the second cue starts with words[5], "you"

  SpokenTalk() {
    speech = testing::MakeSpeech(dir.File("talk.wav"), {"so", "we", "want", "to", "thank", "you", "all", "for",
                                                         "coming"});
    // Times to the millisecond, as every one of the files writes them.
    for (SpokenWord& word : speech.words) {
      // For example 1.23456 becomes 1.235. Times read back are compared as text with those of
      // At(), so a finer fraction kept here could make the two differ in the last digit.
      word.start = std::round(word.start * 1000) / 1000;
      word.end = std::round(word.end * 1000) / 1000;
    }
    testing::MakeSpeechClip(clip, speech);
    Transcript t{"en", "cpp", "speech", speech.duration, {}};
    std::string vtt = "WEBVTT\n\n", sub;
    // Two passes over the nine words: 0 to 4 for the first cue, then 5 to 8 for the second.
    for (size_t from : {size_t{0}, kSplit}) {
      size_t to = from == 0 ? kSplit : speech.words.size();
      // A cue runs from the start of its first word to the end of its last, so a pause between the
      // two cues belongs to neither.
      TranscriptSegment segment{speech.words[from].start, speech.words[to - 1].end, "", {}};
      std::string tagged_line;
      for (size_t i = from; i < to; ++i) {
        const SpokenWord& w = speech.words[i];
        segment.text += (i == from ? "" : " ") + w.text;
        segment.words.push_back({w.start, w.end, w.text, 0.9, false});
        // The first word needs no tag, as the cue's own start gives its time. The space goes
        // inside the tag of the word after it, so that the text without tags reads like
        // segment.text.
        tagged_line += i == from ? w.text : "<" + FormatTimestamp(w.start) + "><c> " + w.text + "</c>";
      }
      std::string timing = FormatTimestamp(segment.start) + " --> " + FormatTimestamp(segment.end);
      vtt += timing + "\n" + tagged_line + "\n\n";
      sub += std::to_string(from == 0 ? 1 : 2) + "\n" + timing + "\n" + segment.text + "\n\n";
      // Moved only now, since the lines above still read the segment's text and times.
      t.segments.push_back(std::move(segment));
    }
    // EXPECT again, as a gtest ASSERT cannot be used in a constructor.
    EXPECT_TRUE(WriteFile(transcript, RenderTranscript(t)));
    EXPECT_TRUE(WriteFile(tagged, vtt));
    EXPECT_TRUE(WriteFile(srt, sub));
  }
  // The start of a word, or its end, in the text form the tool answers with; word counts from 0
  // over the whole talk, not within a cue.
  std::string At(size_t word, bool end = false) const {
    return FormatTimestamp(end ? speech.words[word].end : speech.words[word].start);
  }
};

TEST(ReadSubtitlesTest, WordsAndAPhraseAcrossTwoCues) {
  SpokenTalk talk;
  ToolFixture f;
  // Places in speech.words, not in a cue: "you" is word 5 of the talk but the first word of the
  // second cue.
  const size_t kThank = 4, kYou = 5, kAll = 6, kLast = 8;
  struct Case {
    std::string input;
    bool estimated;         // words spread over their cue, not measured
    std::string say_start;  // where "thank you" is said, by the file
    std::string say_end;
  } cases[] = {
      {talk.transcript, false, talk.At(kThank), talk.At(kYou, true)},
      // A tagged word lasts until the next one starts.
      {talk.tagged, false, talk.At(kThank), talk.At(kAll)},
      // Without word times: the span of the two cues.
      {talk.srt, true, talk.At(0), talk.At(kLast, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Json all = f.CallOk(kReadSubtitles, {{"input", c.input}, {"words", true}});
    ASSERT_EQ(all["cues"].size(), 2u) << all.dump(2);
    EXPECT_EQ(all["cues"][0]["text"], "so we want to thank");
    EXPECT_EQ(all["cues"][1]["text"], "you all for coming");
    EXPECT_EQ(all["cues"][1]["start"], talk.At(kYou));
    for (size_t cue = 0; cue < 2; ++cue) {
      const Json& words = all["cues"][cue]["words"];
      size_t from = cue == 0 ? 0 : SpokenTalk::kSplit;
      // Five words in the first cue and 9 - 5 = 4 in the second.
      ASSERT_EQ(words.size(), (cue == 0 ? SpokenTalk::kSplit : talk.speech.words.size() - from)) << words;
      for (size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(words[i]["text"], talk.speech.words[from + i].text);
        // A word without the field counts as measured, so the field may be left out for words with
        // known times.
        EXPECT_EQ(words[i].value("estimated", false), c.estimated) << words[i];
        if (!c.estimated) {
          EXPECT_EQ(words[i]["start"], talk.At(from + i));
        }
      }
    }
    // Words are listed only on request.
    EXPECT_FALSE(f.CallOk(kReadSubtitles, {{"input", c.input}})["cues"][0].contains("words"));

    Json found = f.CallOk(kReadSubtitles, {{"input", c.input}, {"search", "Thank you"}});
    // The total counts cues and matches counts places where the phrase is said: one "thank you"
    // that spans two cues gives 2 and 1.
    EXPECT_EQ(found["total"], 2);
    ASSERT_EQ(found["matches"].size(), 1u) << found.dump(2);
    const Json& match = found["matches"][0];
    EXPECT_EQ(match["cues"], Json::array({1, 2}));
    EXPECT_EQ(match["span"], c.estimated ? "cues" : "words");
    EXPECT_EQ(match["start"], c.say_start);
    EXPECT_EQ(match["end"], c.say_end);
    // The words must follow each other: "you" stands between "thank" and "all", so nothing is
    // found.
    EXPECT_EQ(f.CallOk(kReadSubtitles, {{"input", c.input}, {"search", "thank all"}})["total"], 0);
  }
}

// "Cut where she says thank you": one search, one precise trim, and the cut
// holds the two words' sound from the first's start to the second's end.
TEST(ReadSubtitlesTest, APhraseCutByItsOwnSpan) {
  SpokenTalk talk;
  ToolFixture f;
  Json found = f.CallOk(kReadSubtitles, {{"input", talk.transcript}, {"search", "thank you"}});
  ASSERT_EQ(found["matches"].size(), 1u) << found.dump(2);
  const Json& match = found["matches"][0];
  // The cut has to be precise, because a stream copy can only start on a keyframe and would miss
  // the start of the word.
  Json cut = f.CallOk(kTrimVideo,
                      {{"input", talk.clip}, {"start", match["start"]}, {"end", match["end"]}, {"precise", true}});
  EXPECT_EQ(DecodeErrors(cut["output"]), "");
  const SpokenWord &thank = talk.speech.words[4], &you = talk.speech.words[5];
  double length = you.end - thank.start;
  EXPECT_NEAR(ProbeDuration(cut["output"]), length, 0.05);
  // Both ends lie inside the words' sound; in between lies the pause.
  EXPECT_GT(testing::MeanVolume(cut["output"], 0, 0.05), -45);
  EXPECT_GT(testing::MeanVolume(cut["output"], length - 0.05, length), -45);
  double pause = you.start - thank.end;
  // The next check leaves out 0.02 s at each end of the pause, so this guarantees it more than
  // 0.04 s to measure.
  ASSERT_GT(pause, 0.08);
  // Times in the cut count from the start of "thank". If it lasted from 1.0 to 1.4 s and "you"
  // began at 1.6 s, the stretch measured would be 0.42 to 0.58 s.
  EXPECT_LT(testing::MeanVolume(cut["output"], thank.end - thank.start + 0.02, you.start - thank.start - 0.02), -60);
}

// The messages name the place in the file, with segments and words counted from 1. The last row
// shows that the track is checked before the content: the same file that has no "segments" list is
// refused for its track number.
TEST(ReadSubtitlesTest, TranscriptsThatCannotBeRead) {
  ToolFixture f;
  std::string not_json = WriteText(f.dir, "a.words.json", "so we want to thank you");
  std::string not_ours = WriteText(f.dir, "b.words.json", R"({"cues": []})");
  std::string backwards = WriteText(
      f.dir, "c.words.json", R"({"segments": [{"start": 1, "end": 2, "words": [{"start": 1.5, "end": 1.2, "text": "hi"}]}]})");
  struct Case {
    Json args;
    std::string message;
  } cases[] = {
      {{{"input", not_json}}, not_json + " is not a transcript: it is not JSON"},
      {{{"input", not_ours}, {"words", true}}, not_ours + " is not a transcript (.words.json): it has no \"segments\" list"},
      {{{"input", backwards}, {"search", "hi"}}, backwards + ", segment 1, word 1 (\"hi\"): it ends before it starts"},
      {{{"input", not_ours}, {"track", 1}}, "track 1 is out of range: " + not_ours + " is a transcript, with one track (0)"},
  };
  for (const Case& c : cases) {
    Json error = f.CallError(kReadSubtitles, c.args);
    EXPECT_EQ(error["code"], "INVALID_INPUT");
    EXPECT_EQ(error["message"], c.message);
  }
}

// An answer lists at most 10,000 words: a page ends before a cue that would
// pass that, and a cue that alone holds more lists its first 10,000.
TEST(ReadSubtitlesTest, WordsOfALongTranscriptArePaged) {
  ToolFixture f;
  // Builds a segment of `count` words, one every 0.3 s and each 0.2 s long, with its own text left
  // empty.
  auto segment = [](double from, size_t count) {
    TranscriptSegment s{from, from + static_cast<double>(count) * 0.3, "", {}};
    for (size_t i = 0; i < count; ++i)
      s.words.push_back({from + static_cast<double>(i) * 0.3, from + static_cast<double>(i) * 0.3 + 0.2, "la", {}, false});
    return s;
  };
  // The first segment ends at 6000 * 0.3 = 1800 s, before the second starts at 2000. Each fits in
  // an answer alone, but together they hold 12,000 words.
  Transcript halves{"en", "cpp", "speech", 4000, {segment(0, 6000), segment(2000, 6000)}};
  Transcript one{"en", "cpp", "speech", 4000, {segment(0, 12000)}};
  std::string two_cues = WriteText(f.dir, "halves.words.json", RenderTranscript(halves));
  std::string one_cue = WriteText(f.dir, "one.words.json", RenderTranscript(one));

  Json r = f.CallOk(kReadSubtitles, {{"input", two_cues}, {"words", true}});
  // The second cue would bring the page from 6,000 words to 12,000, so the page ends after one cue
  // although the limit on cues is far away.
  EXPECT_EQ(r["count"], 1);
  EXPECT_EQ(r["next_offset"], 1);
  EXPECT_EQ(r["cues"][0]["words"].size(), 6000u);
  r = f.CallOk(kReadSubtitles, {{"input", two_cues}, {"words", true}, {"offset", 1}});
  EXPECT_EQ(r["cues"][0]["index"], 2);
  EXPECT_FALSE(r.contains("next_offset"));
  r = f.CallOk(kReadSubtitles, {{"input", one_cue}, {"words", true}});
  EXPECT_EQ(r["cues"][0]["words"].size(), 10000u);
  // 12,000 words less the 10,000 listed; the field tells the caller that the list was cut.
  EXPECT_EQ(r["cues"][0]["more_words"], 2000);
}

// The description is checked by its opening only, the parameters by name and order, so a new
// parameter has to be added here too.
TEST(ReadSubtitlesTest, Declaration) {
  EXPECT_TRUE(StartsWith(kReadSubtitles.decl.description,
                         "Read a subtitle file (.srt, .vtt) or the subtitle track of a video as text with start and "
                         "end times, optionally only the cues containing some words."));
  std::vector<std::string> names;
  for (const Param& p : kReadSubtitles.decl.params) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"input", "track", "search", "offset", "limit", "words"}));
}

}  // namespace
}  // namespace rw
