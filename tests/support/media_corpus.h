#pragma once
// A small corpus of media that looks like what users have: x264 with
// B-frames and real keyframe intervals, HEVC, VP9, a portrait phone clip,
// a screen recording without sound, MPEG-4 Part 2 in AVI, audio-only files,
// an MKV with a subtitle track, a window recorded at an odd size, 10-bit
// HEVC, a small rotated clip with a marker, and two sound tracks in two
// languages; songs with their covers. Each file is made on first use with
// ffmpeg and kept for the whole build (tests/ctest processes share it; a
// file appears by an atomic rename, so concurrent makers never see halves).
#include <string>
#include <vector>

namespace rw::testing {

struct CorpusEntry {
  std::string name;           // file name inside the corpus directory
  std::string what;           // what it stands for, for failure messages
  double seconds;             // its duration
  bool video;                 // has a picture
  bool audio;                 // has sound
  bool subtitle;              // has a subtitle track
  int width = 0, height = 0;  // coded picture size (0 without video)
  double keyframe_interval = 0;  // seconds between keyframes (0: every frame / none)
  int audio_tracks = 1;          // sound tracks, when it has sound
};

// Every file of the corpus, in a fixed order, but those with a cover picture.
const std::vector<CorpusEntry>& CorpusEntries();
// The files with a cover picture (its stream marked attached_pic, counted
// in no field of the entry): two songs and a cover alone.
const std::vector<CorpusEntry>& CoverEntries();
// The entry of `name`; fails the current test when there is none.
const CorpusEntry& CorpusInfo(const std::string& name);
// The path of the corpus file `name`, made first when it is not there yet.
// Fails the current test when ffmpeg cannot make it.
std::string CorpusFile(const std::string& name);

// Decodes every stream of `path` with `ffmpeg -v error -i path -f null -` and
// returns what it printed ("" when the file decodes cleanly). A file ffmpeg
// cannot open gives its message too.
std::string DecodeErrors(const std::string& path);

}  // namespace rw::testing
