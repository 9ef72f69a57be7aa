#pragma once
// Which of an input's tracks an output keeps, and how. One rule decides
// where the subtitle tracks go; the copies, the exports and the tools that
// change the picture all ask it.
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
// keep one of each. The copy's "-c copy" is the caller's.
std::vector<std::string> CopyMaps(const std::string& input, const std::string& output);

}  // namespace rw
