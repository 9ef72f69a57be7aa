/*
 * Builds speech with known word times by appending trimmed words and silence to one sample buffer
 * and reading each time off the buffer's length. SayWord supplies the samples of one word, and
 * MakeSpeech joins them and writes the WAV. MakeSpeechClip then needs that WAV on disk to put a
 * picture to it, while TrueTranscript needs only the word times. espeak-ng and ffmpeg must be
 * installed.
 */
#include "support/speech.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace rw::testing {

namespace {

// Samples per second in the buffer; the conversion in SayWord, the word times and the raw input of
// the final WAV must all agree on it.
constexpr int kRate = 16000;
// About -40 dBFS: above espeak-ng's dither, below every voiced sound.
constexpr int kThreshold = 330;

// espeak-ng's WAV of one word, as 16 kHz mono samples.
std::vector<int16_t> SayWord(const std::string& dir, const std::string& word, size_t n) {
  // The index keeps a word that is said twice in two separate files.
  std::string wav = dir + "/word" + std::to_string(n) + ".wav";
  std::string err;
  // The word is one argument and no shell splits it, so "thank you" is spoken in one go.
  int rc = RunCommand({"espeak-ng", "-v", "en-us", "-s", "165", "-w", wav, word}, nullptr, &err);
  EXPECT_EQ(rc, 0) << "espeak-ng failed for \"" << word << "\": " << err;
  std::string raw;
  // Headerless samples on stdout spare us from parsing the WAV, and the rate and channels are
  // converted whatever espeak-ng wrote.
  rc = RunCommand({"ffmpeg", "-v", "error", "-i", wav, "-f", "s16le", "-ac", "1", "-ar", std::to_string(kRate), "-"},
                  &raw, &err);
  EXPECT_EQ(rc, 0) << err;
  std::vector<int16_t> samples(raw.size() / 2);
  // Low byte first; the unsigned casts keep a byte of 0x80 or more from spreading its sign. Bytes
  // 4A 01 give 0x014A = 330.
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) | (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
  // [first, last) shrinks to the outermost samples at or above the threshold, and quiet spots
  // inside the word stay. If all are quiet, first meets last and the result is empty.
  size_t first = 0, last = samples.size();
  while (first < last && std::abs(samples[first]) < kThreshold) ++first;
  while (last > first && std::abs(samples[last - 1]) < kThreshold) --last;
  EXPECT_LT(first, last) << "espeak-ng said nothing for \"" << word << "\"";
  return std::vector<int16_t>(samples.begin() + static_cast<std::ptrdiff_t>(first),
                              samples.begin() + static_cast<std::ptrdiff_t>(last));
}

}  // namespace

Speech MakeSpeech(const std::string& wav_path, const std::vector<std::string>& words,
                  const std::vector<double>& pauses, double lead, double tail) {
  Speech speech;
  speech.wav = wav_path;
  TempDir work;
  std::vector<int16_t> pcm(static_cast<size_t>(lead * kRate), 0);
  for (size_t i = 0; i < words.size(); ++i) {
    // pauses[i] comes before word i, so pauses[0] is never read. The cast drops a fraction of a
    // sample, which does no harm to the times, as they are taken from the real buffer size.
    if (i > 0) pcm.resize(pcm.size() + static_cast<size_t>((i < pauses.size() ? pauses[i] : 0.12) * kRate), 0);
    std::vector<int16_t> said = SayWord(work.path(), words[i], i);
    SpokenWord w;
    w.text = words[i];
    // Start is read before the samples go in and end after. With 8000 samples of lead and a word
    // of 4800, start is 0.5 and end is 12800 / 16000 = 0.8.
    w.start = static_cast<double>(pcm.size()) / kRate;
    pcm.insert(pcm.end(), said.begin(), said.end());
    w.end = static_cast<double>(pcm.size()) / kRate;
    speech.words.push_back(w);
  }
  pcm.resize(pcm.size() + static_cast<size_t>(tail * kRate), 0);
  speech.duration = static_cast<double>(pcm.size()) / kRate;

  std::string raw = work.File("speech.raw");
  {
    // The inner block closes the stream, so the file is fully written before ffmpeg reads it.
    std::ofstream out(raw, std::ios::binary);
    for (int16_t s : pcm) {
      char b[2] = {static_cast<char>(s & 0xFF), static_cast<char>((s >> 8) & 0xFF)};
      out.write(b, 2);
    }
  }
  std::string err;
  // Raw samples carry no header, so format, rate and channels must stand before -i, where they
  // describe the input.
  int rc = RunCommand({"ffmpeg", "-y", "-v", "error", "-f", "s16le", "-ar", std::to_string(kRate), "-ac", "1", "-i",
                       raw, "-c:a", "pcm_s16le", wav_path},
                      nullptr, &err);
  EXPECT_EQ(rc, 0) << "writing " << wav_path << " failed: " << err;
  return speech;
}

void MakeSpeechClip(const std::string& path, const Speech& speech, int width, int height, int rotation) {
  std::string size = std::to_string(width) + "x" + std::to_string(height);
  // 25 frames between keyframes at 25 fps is one a second. With yuv420p, libx264 needs an even
  // width and height.
  std::vector<std::string> argv = {"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i",
                                   "testsrc2=size=" + size + ":rate=25:duration=" + std::to_string(speech.duration),
                                   "-i", speech.wav, "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset",
                                   "ultrafast", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-ar", "48000",
                                   "-shortest"};
  // A turned clip takes two passes, so the first one writes to a side file that the second copies
  // from.
  std::string encoded = rotation == 0 ? path : path + ".unturned.mp4";
  argv.push_back(encoded);
  std::string err;
  int rc = RunCommand(argv, nullptr, &err);
  ASSERT_EQ(rc, 0) << "making " << path << " failed: " << err;
  if (rotation == 0) return;
  // ffmpeg 5.1 turns "rotate" metadata into a display matrix only when copying.
  rc = RunCommand({"ffmpeg", "-y", "-v", "error", "-i", encoded, "-c", "copy", "-metadata:s:v:0",
                   "rotate=" + std::to_string(rotation), path},
                  nullptr, &err);
  std::remove(encoded.c_str());
  ASSERT_EQ(rc, 0) << "turning " << path << " failed: " << err;
}

Transcript TrueTranscript(const std::vector<SpokenWord>& words, double duration, const std::string& language,
                          size_t per_segment) {
  Transcript t;
  t.language = language;
  t.engine = "openai";
  t.source = "speech";
  t.duration = duration;
  for (size_t i = 0; i < words.size(); ++i) {
    // With per_segment 2 and five words, segments begin at words 0, 2 and 4, and the last holds
    // one word. The test for > 0 also guards the modulo against zero.
    if (t.segments.empty() || (per_segment > 0 && i % per_segment == 0)) t.segments.emplace_back();
    TranscriptWord w;
    w.start = words[i].start;
    w.end = words[i].end;
    w.text = words[i].text;
    t.segments.back().words.push_back(w);
  }
  // No segment is empty, since each gets a word in the same pass that adds it, so front() and
  // back() are valid.
  for (TranscriptSegment& s : t.segments) {
    s.start = s.words.front().start;
    s.end = s.words.back().end;
    s.text = WordsText(s.words);
  }
  return t;
}

}  // namespace rw::testing
