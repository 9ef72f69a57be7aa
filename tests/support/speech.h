#pragma once
// Real speech for the transcript tests: espeak-ng says each word on its own,
// the silence around each word's sound is cut off, and the words are laid
// one after another with known pauses, so every word's true start and end in
// the made file are known to the sample.
#include <cstddef>
#include <string>
#include <vector>

#include "media/transcript.h"

namespace rw::testing {

struct SpokenWord {
  std::string text;
  double start = 0;  // seconds in the made file: the word's first sound
  double end = 0;    // its last sound
};

struct Speech {
  std::string wav;  // 16 kHz mono, 16-bit
  std::vector<SpokenWord> words;
  double duration = 0;
};

// Says `words` into `wav_path`: `lead` seconds of silence, then each word with
// `pauses[i]` seconds of silence before word i > 0 (0.12 s where `pauses` is
// shorter), then `tail` seconds of silence. A word of several blanks-parted
// parts ("thank you") is said as one. Fails the current test when espeak-ng
// or ffmpeg fails.
Speech MakeSpeech(const std::string& wav_path, const std::vector<std::string>& words,
                  const std::vector<double>& pauses = {}, double lead = 0.5, double tail = 0.5);

// A clip at `path` (H.264/AAC by its extension) whose sound is `speech` and
// whose picture is a moving test pattern of `width` x `height` at 25 fps,
// as long as the speech. `rotation` (0, 90, 180, 270) is written as the
// display rotation, as phones do for portrait video.
void MakeSpeechClip(const std::string& path, const Speech& speech, int width = 320, int height = 180,
                    int rotation = 0);

// The transcript an engine would write of `words` (their true times): `per_segment`
// words a segment (all in one when 0), each segment's text its words', of media
// `duration` seconds long, engine "openai", source "speech".
Transcript TrueTranscript(const std::vector<SpokenWord>& words, double duration, const std::string& language = "en",
                          size_t per_segment = 0);

}  // namespace rw::testing
