#pragma once
// Which of an input's tracks an output keeps, and how. One rule decides
// where the subtitle tracks go, one where a cover picture goes; the copies,
// the exports and the tools that change the picture all ask them.
#include <string>
#include <vector>

#include "json/json.h"

namespace rw {

// How the container of an output carries the subtitle tracks of an input.
enum class SubtitleCarriage {
  kNone,       // it holds none of them
  kAsTheyAre,  // every track as it is
  kConverted,  // every track, MP4 text (mov_text) as SubRip and the others as they are
};

// The rule: a container of the input's kind (the same extension) and
// Matroska from its own family (MKV, MKA, WebM) hold the tracks as they
// are. Matroska from any other container holds them only converted, since
// it cannot hold MP4 text: that takes a run that encodes and knows the
// input's codecs (`may_convert`); for any other run (a stream copy, an
// export that does not read the input) those tracks are left out. No other
// container holds them.
SubtitleCarriage CarriageOfSubtitles(const std::string& input, const std::string& output, bool may_convert);

// The arguments of an encoding run that keep input 0's subtitle tracks as
// `carriage` says: nothing for kNone; "-map 0:s? -c:s copy", and for
// kConverted "-c:s:N srt" for each mov_text track N among `streams`
// (ffprobe's stream list; anything else names no codec).
std::vector<std::string> SubtitleArgs(SubtitleCarriage carriage, const Json& streams = Json::array());

// The maps of a stream copy of input 0 into `output`: every picture and
// sound track in the input's order (their language tags travel with them)
// and the subtitle tracks that go as they are. ffmpeg's own choice would
// keep one of each. Into a sound file (MP3, M4A) a cover picture is no
// picture ("0:V"): see CopyCover. The copy's "-c copy" is the caller's.
std::vector<std::string> CopyMaps(const std::string& input, const std::string& output);

// True when `output`'s container keeps a cover picture as a cover: MP3
// (an ID3 picture) and the MP4 family. Matroska, as ffmpeg writes it, would
// make a cover a video track of one frame; the other sound files hold none.
bool CarriesCover(const std::string& output);
// True for the sound files that hold a cover: MP3 and M4A (a song).
bool SongFile(const std::string& path);

// The cover pictures of `source` in a copy into `output`, a song file
// (MP3, M4A): `source` read once more, as input `index`, with no seek
// ("-i <source>"), and every picture of it that is a cover ("-map N:v?
// -map -N:V?"). Read from the seeked input, a cover would keep the time
// before the seek point, and "-avoid_negative_ts make_zero" would move the
// sound later by as much. Nothing for any other output: a video's cover
// travels among its pictures ("0:v?"), its disposition kept, and the
// picture's own start leads the copy.
struct CoverCopy {
  std::vector<std::string> input;
  std::vector<std::string> maps;
};
CoverCopy CopyCover(const std::string& source, int index, const std::string& output);

}  // namespace rw
