#pragma once
// An edit as the project files of video editors hold it: MLT XML (the
// editors built on MLT), OpenTimelineIO JSON, FCPXML and CMX 3600 EDL.
// Pure functions: no file system, no program run. Every time is a whole
// number of frames, so that a rate such as 30000/1001 stays exact in each
// format.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rw {

// Frames per second as a fraction: 25/1, 30000/1001.
struct FrameRate {
  int64_t num = 25, den = 1;
  bool operator==(const FrameRate&) const = default;
};

// How long `frames` frames last at `rate`, in seconds.
double FramesToSeconds(int64_t frames, FrameRate rate);
// The frame nearest to `seconds` at `rate`.
int64_t SecondsToFrames(double seconds, FrameRate rate);
// "30000/1001", as ffmpeg's filters and the results write a rate.
std::string RateText(FrameRate rate);

// One piece of a source, in the order it plays.
struct TimelineClip {
  std::string path;       // absolute, as the system writes it
  FrameRate rate;         // the source's own
  int width = 0, height = 0;  // the source's picture as shown
  bool has_audio = true;
  int64_t source_frames = 0;  // length of the whole source, in its own frames
  // The kept range at the source's rate: the first frame and how many.
  int64_t source_in = 0, source_length = 0;
  // The same range on the timeline's grid: where the clip begins in the
  // source and how long it plays, in timeline frames, and where it sits.
  int64_t in = 0, length = 0, at = 0;
  // Pixels of the shown picture cut off each side before it is scaled to
  // the timeline (a crop to the timeline's aspect); all 0 to fit it whole.
  int crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
};

// Words said in the edit, at their place in the timeline (frames).
struct TimelineCaption {
  int64_t start = 0, end = 0;
  std::string text;
};

struct Timeline {
  std::string name;  // the project's name
  FrameRate rate;
  int width = 0, height = 0;
  std::vector<TimelineClip> clips;
  std::vector<TimelineCaption> captions;  // in time order; OTIO holds them as markers
  int64_t Length() const;  // in frames
};

std::string MltDocument(const Timeline& timeline);
std::string OtioDocument(const Timeline& timeline);
std::string FcpxmlDocument(const Timeline& timeline);
// An EDL at the timeline's rate; source timecodes count from the start of
// each source.
std::string EdlDocument(const Timeline& timeline);

// The captions as a SubRip file, one cue each; "" when there are none.
std::string CaptionsSrt(const Timeline& timeline);

// The SMPTE timecode of frame `frames` at `rate`: "HH:MM:SS:FF", or
// "HH:MM:SS;FF" counted in drop-frame for 30000/1001 and 60000/1001 (two or
// four frame numbers skipped each minute but every tenth).
std::string Timecode(int64_t frames, FrameRate rate);
// True for the rates Timecode counts in drop-frame.
bool DropFrame(FrameRate rate);

// `text` with &, <, >, " and ' as XML entities.
std::string XmlEscape(std::string_view text);

}  // namespace rw
