/*
 * Writes one Timeline out as MLT XML, OpenTimelineIO JSON, FCPXML, SubRip captions or a CMX 3600
 * edit list, each built in memory and returned as a string. Two frame grids run through the code:
 * a clip's in, length and at, like the captions, count frames of the timeline's rate, while
 * source_in, source_length and source_frames count frames of the clip's own rate. A count has to
 * be paired with the rate it belongs to, or cuts land in the wrong place. Rates are fractions
 * whose two parts both serve as divisors, so neither may be zero. The writers do not depend on
 * each other and share only small helpers.
 */
#include "media/timeline.h"

#include <cmath>
#include <numeric>
#include <string_view>
#include <vector>

#include "base/file_uri.h"
#include "base/paths.h"
#include "base/strings.h"
#include "json/json.h"
#include "json/writer.h"

namespace rw {

double FramesToSeconds(int64_t frames, FrameRate rate) {
  return static_cast<double>(frames) * static_cast<double>(rate.den) / static_cast<double>(rate.num);
}

// Rounds to the nearest frame, halves away from zero: 1 second at 30000/1001 is 29.97 frames and
// gives 30.
int64_t SecondsToFrames(double seconds, FrameRate rate) {
  return std::llround(seconds * static_cast<double>(rate.num) / static_cast<double>(rate.den));
}

std::string RateText(FrameRate rate) {
  return Format("%lld/%lld", static_cast<long long>(rate.num), static_cast<long long>(rate.den));
}

// Adds up the clips alone and does not look at their `at`, so a hole between clips would not be
// counted. No clips give 0.
int64_t Timeline::Length() const {
  int64_t length = 0;
  for (const TimelineClip& clip : clips) length += clip.length;
  return length;
}

// Works byte by byte, which leaves multi-byte UTF-8 characters whole, since their bytes never
// equal one of the five escaped. Both kinds of quote are escaped, so the result fits an attribute
// as well as element text.
std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// Compares the exact fraction: 24000/1001 is not drop-frame, and neither is an equal rate written
// with other numbers, such as 60000/2002.
bool DropFrame(FrameRate rate) {
  return rate.den == 1001 && (rate.num == 30000 || rate.num == 60000);
}

namespace {

// Whole frames per second of a timecode: 30 for 30000/1001.
int64_t NominalFps(FrameRate rate) {
  // Adding half the denominator rounds to the nearest whole number: 24000/1001 becomes 24500/1001,
  // which divides to 24. The floor of 1 keeps Timecode from dividing by zero at very low rates.
  int64_t fps = (rate.num + rate.den / 2) / rate.den;
  return fps < 1 ? 1 : fps;
}

}  // namespace

std::string Timecode(int64_t frames, FrameRate rate) {
  if (frames < 0) frames = 0;
  int64_t fps = NominalFps(rate);
  bool drop = DropFrame(rate);
  if (drop) {
    // Frame numbers 0 and 1 (0 to 3 at 60) are skipped at the start of every
    // minute but minutes 0, 10, 20...: the count is renumbered so.
    int64_t skipped = fps / 15;                      // 2 at 30, 4 at 60
    // At 30000/1001 this is 18000 - 18 = 17982, as nine of the ten minutes skip two numbers; a
    // minute that skips has 1798 frames.
    int64_t per_ten = fps * 600 - skipped * 9;       // frames in ten minutes
    int64_t per_minute = fps * 60 - skipped;         // in a minute that skips
    int64_t tens = frames / per_ten, rest = frames % per_ten;
    frames += skipped * 9 * tens;
    // The first minute of each ten skips nothing and is `skipped` frames longer, hence the
    // subtraction before dividing. Frame 1799 stays as it is and reads 00:00:59;29; frame 1800
    // gives 1798 / 1798 = 1, becomes 1802 and reads 00:01:00;02.
    if (rest > skipped) frames += skipped * ((rest - skipped) / per_minute);
  }
  // The count is now in numbers rather than real frames, so plain division by the whole rate is
  // right for drop-frame too. Hours run on past 24 without wrapping.
  int64_t ff = frames % fps, total_seconds = frames / fps;
  return Format("%02lld:%02lld:%02lld%c%02lld", static_cast<long long>(total_seconds / 3600),
                static_cast<long long>(total_seconds / 60 % 60), static_cast<long long>(total_seconds % 60),
                drop ? ';' : ':', static_cast<long long>(ff));
}

namespace {

std::string FileName(const TimelineClip& clip) { return BaseName(clip.path); }

// ---------------------------------------------------------------------------
// MLT XML: one producer per clip (so that each carries its own crop), one
// playlist of their entries in order, a tractor holding it. Positions are
// frames of the profile's rate; MLT brings each source to that rate.

std::string MltProfile(const Timeline& t) {
  // Reduces the size to its display aspect, which equals the frame's shape because the pixels are
  // declared square: 1920x1080 has a divisor of 120 and gives 16:9. Width and height must not both
  // be zero, as the divisor would be zero too.
  int64_t g = std::gcd(t.width, t.height);
  return Format("  <profile description=\"%dx%d %lld/%lld fps\" width=\"%d\" height=\"%d\" progressive=\"1\" "
                "sample_aspect_num=\"1\" sample_aspect_den=\"1\" display_aspect_num=\"%lld\" "
                "display_aspect_den=\"%lld\" frame_rate_num=\"%lld\" frame_rate_den=\"%lld\" colorspace=\"709\"/>\n",
                t.width, t.height, static_cast<long long>(t.rate.num), static_cast<long long>(t.rate.den), t.width,
                t.height, static_cast<long long>(t.width / g), static_cast<long long>(t.height / g),
                static_cast<long long>(t.rate.num), static_cast<long long>(t.rate.den));
}

// The value is escaped here, so callers pass it raw; the name goes in unescaped and has to be a
// plain literal.
std::string Property(const char* name, std::string_view value, const char* indent = "    ") {
  return std::string(indent) + "<property name=\"" + name + "\">" + XmlEscape(value) + "</property>\n";
}

}  // namespace

std::string MltDocument(const Timeline& t) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  out += "<mlt LC_NUMERIC=\"C\" version=\"7.0.0\" title=\"" + XmlEscape(t.name) + "\" producer=\"tractor0\">\n";
  out += MltProfile(t);
  for (size_t i = 0; i < t.clips.size(); ++i) {
    const TimelineClip& clip = t.clips[i];
    // The whole source on the timeline's grid, rounded down.
    int64_t whole = clip.source_frames * t.rate.num * clip.rate.den / (t.rate.den * clip.rate.num);
    // Rounding down can leave the source shorter than the cut taken from it: 100 frames at 25 fps
    // are 119 at 30000/1001, while a cut may end at 120. Raising the length keeps the playlist
    // entry inside its producer.
    if (whole < clip.in + clip.length) whole = clip.in + clip.length;
    // MLT's out is the last frame itself, not the one after it, hence the - 1 here and in the
    // entries and the tractor. The "length" property below is a plain count and takes the whole
    // number.
    out += Format("  <producer id=\"producer%zu\" in=\"0\" out=\"%lld\">\n", i, static_cast<long long>(whole - 1));
    out += Property("length", std::to_string(whole));
    out += Property("eof", "pause");
    out += Property("resource", clip.path);
    out += Property("mlt_service", "avformat");
    out += Property("seekable", "1");
    out += Property("shotcut:caption", FileName(clip));
    // The filter is nested in the producer, so it crops this clip and not its neighbours. It is
    // left out when all four edges are zero.
    if (clip.crop_left || clip.crop_right || clip.crop_top || clip.crop_bottom) {
      out += Format("    <filter id=\"crop%zu\">\n", i);
      out += Property("mlt_service", "crop", "      ");
      out += Property("left", std::to_string(clip.crop_left), "      ");
      out += Property("right", std::to_string(clip.crop_right), "      ");
      out += Property("top", std::to_string(clip.crop_top), "      ");
      out += Property("bottom", std::to_string(clip.crop_bottom), "      ");
      out += "    </filter>\n";
    }
    out += "  </producer>\n";
  }
  out += "  <playlist id=\"playlist0\">\n";
  out += Property("shotcut:video", "1");
  out += Property("shotcut:name", "V1");
  // Entries refer to producers by clip index, so this loop must number them as the loop above did.
  // They play back to back in list order; `at` is not written.
  for (size_t i = 0; i < t.clips.size(); ++i) {
    const TimelineClip& clip = t.clips[i];
    out += Format("    <entry producer=\"producer%zu\" in=\"%lld\" out=\"%lld\"/>\n", i,
                  static_cast<long long>(clip.in), static_cast<long long>(clip.in + clip.length - 1));
  }
  out += "  </playlist>\n";
  out += Format("  <tractor id=\"tractor0\" title=\"%s\" in=\"0\" out=\"%lld\">\n", XmlEscape(t.name).c_str(),
                static_cast<long long>(t.Length() - 1));
  out += "    <track producer=\"playlist0\"/>\n";
  out += "  </tractor>\n";
  out += "</mlt>\n";
  return out;
}

// ---------------------------------------------------------------------------
// OpenTimelineIO: a Timeline of one Stack holding a video track and, when
// any clip has sound, an audio track with the same clips. Times are
// RationalTime objects, a frame count at each clip's own rate.

namespace {

// OpenTimelineIO holds rate and value as floating-point numbers, so 30000/1001 goes out as about
// 29.97 and the frame count stays whole.
Json RationalTime(int64_t value, FrameRate rate) {
  return {{"OTIO_SCHEMA", "RationalTime.1"},
          {"rate", static_cast<double>(rate.num) / static_cast<double>(rate.den)},
          {"value", static_cast<double>(value)}};
}

Json TimeRange(int64_t start, int64_t duration, FrameRate rate) {
  return {{"OTIO_SCHEMA", "TimeRange.1"},
          {"duration", RationalTime(duration, rate)},
          {"start_time", RationalTime(start, rate)}};
}

// Both ranges are at the clip's own rate: available_range spans the whole source, source_range the
// part used. The active key has to name an entry of media_references, or a reader finds no file
// for the clip.
Json OtioClip(const TimelineClip& clip) {
  Json reference = {{"OTIO_SCHEMA", "ExternalReference.1"},
                    {"metadata", Json::object()},
                    {"name", FileName(clip)},
                    {"available_range", TimeRange(0, clip.source_frames, clip.rate)},
                    {"available_image_bounds", nullptr},
                    {"target_url", FileUri(clip.path)}};
  return {{"OTIO_SCHEMA", "Clip.2"},
          {"metadata", Json::object()},
          {"name", FileName(clip)},
          {"source_range", TimeRange(clip.source_in, clip.source_length, clip.rate)},
          {"effects", Json::array()},
          {"markers", Json::array()},
          {"enabled", true},
          {"media_references", {{"DEFAULT_MEDIA", std::move(reference)}}},
          {"active_media_reference_key", "DEFAULT_MEDIA"}};
}

Json OtioTrack(const char* name, const char* kind, Json children) {
  return {{"OTIO_SCHEMA", "Track.1"}, {"metadata", Json::object()}, {"name", name},
          {"source_range", nullptr},  {"effects", Json::array()},   {"markers", Json::array()},
          {"enabled", true},          {"children", std::move(children)}, {"kind", kind}};
}

}  // namespace

std::string OtioDocument(const Timeline& t) {
  // Captions become markers on the video track. Their ranges are at the timeline's rate, unlike
  // those of the clips, and TimeRange wants a duration, hence end minus start.
  Json video = Json::array(), audio = Json::array(), markers = Json::array();
  for (const TimelineCaption& caption : t.captions)
    markers.push_back({{"OTIO_SCHEMA", "Marker.2"},
                       {"metadata", Json::object()},
                       {"name", caption.text},
                       {"color", "GREEN"},
                       {"marked_range", TimeRange(caption.start, caption.end - caption.start, t.rate)},
                       {"comment", caption.text}});
  // Settled over all clips before any audio is written, because a silent clip needs a gap only if
  // another clip has sound.
  bool any_audio = false;
  for (const TimelineClip& clip : t.clips) {
    video.push_back(OtioClip(clip));
    any_audio |= clip.has_audio;
  }
  Json tracks = Json::array();
  tracks.push_back(OtioTrack("V1", "Video", std::move(video)));
  // OtioTrack gives a track an empty marker list; it is replaced while the video track is still
  // the last one in the array.
  tracks.back()["markers"] = std::move(markers);
  if (any_audio) {
    // Walks the same clips in the same order as the video track. Each child, clip or gap, lasts
    // source_length at the clip's rate, which keeps later sound in line with its picture.
    for (const TimelineClip& clip : t.clips) {
      if (clip.has_audio) {
        audio.push_back(OtioClip(clip));
      } else {
        // A clip without sound leaves a silent gap of its length.
        audio.push_back({{"OTIO_SCHEMA", "Gap.1"},
                         {"metadata", Json::object()},
                         {"name", ""},
                         {"source_range", TimeRange(0, clip.source_length, clip.rate)},
                         {"effects", Json::array()},
                         {"markers", Json::array()},
                         {"enabled", true}});
      }
    }
    tracks.push_back(OtioTrack("A1", "Audio", std::move(audio)));
  }
  Json stack = {{"OTIO_SCHEMA", "Stack.1"}, {"metadata", Json::object()}, {"name", "tracks"},
                {"source_range", nullptr},  {"effects", Json::array()},   {"markers", Json::array()},
                {"enabled", true},          {"children", std::move(tracks)}};
  Json timeline = {{"OTIO_SCHEMA", "Timeline.1"},
                   {"metadata", {{"width", t.width}, {"height", t.height}}},
                   {"name", t.name},
                   {"global_start_time", RationalTime(0, t.rate)},
                   {"tracks", std::move(stack)}};
  // Only finite numbers are built above, so the rendering cannot fail.
  return RenderJson(timeline, JsonStyle::kIndentedAsBuilt).value_or("") + "\n";
}

// ---------------------------------------------------------------------------
// FCPXML 1.9: a format per rate and size, an asset per clip's source, one
// project whose spine holds an asset-clip per clip. Times are rational
// seconds on each one's frame grid.

namespace {

// `frames` at `rate` as "N/Ds", reduced ("0s", "5s" for whole seconds).
std::string Seconds(int64_t frames, FrameRate rate) {
  // A frame lasts den/num seconds, so the product is exact before it is reduced: 48 frames at 24/1
  // are 48/24, or "2s"; 100 frames at 30000/1001 are 100100/30000, or "1001/300s".
  int64_t num = frames * rate.den, den = rate.num;
  int64_t g = std::gcd(num, den);
  if (g > 1) {
    num /= g;
    den /= g;
  }
  if (num == 0) return "0s";
  if (den == 1) return Format("%llds", static_cast<long long>(num));
  return Format("%lld/%llds", static_cast<long long>(num), static_cast<long long>(den));
}

// The rate turned over and not reduced: 30000/1001 gives "1001/30000s" and 25/1 gives "1/25s".
std::string FrameDuration(FrameRate rate) {
  return Format("%lld/%llds", static_cast<long long>(rate.den), static_cast<long long>(rate.num));
}

}  // namespace

std::string FcpxmlDocument(const Timeline& t) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.9\">\n";
  out += "  <resources>\n";
  out += Format("    <format id=\"r0\" frameDuration=\"%s\" width=\"%d\" height=\"%d\"/>\n",
                FrameDuration(t.rate).c_str(), t.width, t.height);
  // One format and one asset per source, however often it is cut.
  std::vector<size_t> asset_of(t.clips.size());
  // Points into t.clips, which stays unchanged during the call. The position in this list plus one
  // is the number in the ids "a1" and "f1"; "r0" is the timeline's own format.
  std::vector<const TimelineClip*> assets;
  for (size_t i = 0; i < t.clips.size(); ++i) {
    const TimelineClip& clip = t.clips[i];
    size_t n = 0;
    while (n < assets.size() && assets[n]->path != clip.path) ++n;
    // Recorded before the skip below, so a repeated source gets its number as well: paths A, B, A
    // give 1, 2, 1 and two assets. Rate, size, length and sound come from the first clip of a
    // path, so clips that share one must agree on them.
    asset_of[i] = n + 1;
    if (n < assets.size()) continue;
    assets.push_back(&clip);
    out += Format("    <format id=\"f%zu\" frameDuration=\"%s\" width=\"%d\" height=\"%d\"/>\n", n + 1,
                  FrameDuration(clip.rate).c_str(), clip.width, clip.height);
    out += Format("    <asset id=\"a%zu\" name=\"%s\" start=\"0s\" duration=\"%s\" hasVideo=\"1\" hasAudio=\"%d\" "
                  "format=\"f%zu\">\n",
                  n + 1, XmlEscape(FileName(clip)).c_str(), Seconds(clip.source_frames, clip.rate).c_str(),
                  clip.has_audio ? 1 : 0, n + 1);
    out += "      <media-rep kind=\"original-media\" src=\"" + XmlEscape(FileUri(clip.path)) + "\"/>\n";
    out += "    </asset>\n";
  }
  out += "  </resources>\n";
  out += "  <library>\n    <event name=\"" + XmlEscape(t.name) + "\">\n";
  out += "      <project name=\"" + XmlEscape(t.name) + "\">\n";
  out += Format("        <sequence format=\"r0\" duration=\"%s\" tcStart=\"0s\" tcFormat=\"%s\">\n",
                Seconds(t.Length(), t.rate).c_str(), DropFrame(t.rate) ? "DF" : "NDF");
  out += "          <spine>\n";
  for (size_t i = 0; i < t.clips.size(); ++i) {
    const TimelineClip& clip = t.clips[i];
    bool cropped = clip.crop_left || clip.crop_right || clip.crop_top || clip.crop_bottom;
    // Offset and duration lie on the timeline's grid, start on the source's. A clip at frame 60 of
    // a 30 fps timeline, cut from frame 24 of a 24 fps source, gets offset "2s" and start "1s".
    out += Format("            <asset-clip ref=\"a%zu\" name=\"%s\" offset=\"%s\" start=\"%s\" duration=\"%s\" "
                  "format=\"f%zu\" tcFormat=\"%s\">\n",
                  asset_of[i], XmlEscape(FileName(clip)).c_str(), Seconds(clip.at, t.rate).c_str(),
                  Seconds(clip.source_in, clip.rate).c_str(), Seconds(clip.length, t.rate).c_str(), asset_of[i],
                  DropFrame(clip.rate) ? "DF" : "NDF");
    // Filled (cut to the timeline's aspect) or fitted whole (bars).
    out += Format("              <adjust-conform type=\"%s\"/>\n", cropped ? "fill" : "fit");
    out += "            </asset-clip>\n";
  }
  out += "          </spine>\n        </sequence>\n      </project>\n    </event>\n  </library>\n</fcpxml>\n";
  return out;
}

std::string CaptionsSrt(const Timeline& t) {
  std::string out;
  // Adding half the divisor rounds to the nearest millisecond in integers: frame 100 at 30000/1001
  // starts at 3336.67 ms and gives 00:00:03,337.
  auto clock = [&](int64_t frames) {
    // Milliseconds of the frame's start, exact to the rounding.
    long long ms = static_cast<long long>((frames * 1000 * t.rate.den + t.rate.num / 2) / t.rate.num);
    return Format("%02lld:%02lld:%02lld,%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  };
  // SubRip numbers its cues from 1 and ends each with an empty line. Without captions the result
  // is an empty string.
  for (size_t i = 0; i < t.captions.size(); ++i) {
    const TimelineCaption& caption = t.captions[i];
    out += Format("%zu\n", i + 1) + clock(caption.start) + " --> " + clock(caption.end) + "\n" + caption.text +
           "\n\n";
  }
  return out;
}

// ---------------------------------------------------------------------------
// CMX 3600: one event per clip, picture and sound together where the source
// has sound, each named by a comment with the clip's file.

namespace {

// A line break in a name would end its comment and start a bogus event.
std::string OneLine(std::string text) {
  // Swaps one byte for another in its own copy, so the length stays the same and CRLF becomes two
  // blanks.
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

}  // namespace

std::string EdlDocument(const Timeline& t) {
  std::string out = "TITLE: " + OneLine(t.name) + "\n";
  // This line tells a reader how to count the timecodes below; it rests on the same DropFrame test
  // that makes Timecode skip numbers and write ';', so the two agree.
  out += std::string("FCM: ") + (DropFrame(t.rate) ? "DROP FRAME" : "NON-DROP FRAME") + "\n\n";
  for (size_t i = 0; i < t.clips.size(); ++i) {
    const TimelineClip& clip = t.clips[i];
    // Out points are the frame after the last, unlike in MLT: 30 frames from 0 at 30 fps run from
    // 00:00:00:00 to 00:00:01:00. The source pair also uses the timeline's rate, so both pairs
    // span the same number of frames. The padding to four characters keeps the columns aligned for
    // "V" and "AA/V".
    out += Format("%03zu  AX       %-4s  C        %s %s %s %s\n", i + 1, clip.has_audio ? "AA/V" : "V",
                  Timecode(clip.in, t.rate).c_str(), Timecode(clip.in + clip.length, t.rate).c_str(),
                  Timecode(clip.at, t.rate).c_str(), Timecode(clip.at + clip.length, t.rate).c_str());
    out += "* FROM CLIP NAME: " + OneLine(FileName(clip)) + "\n";
    out += "* SOURCE FILE: " + OneLine(clip.path) + "\n\n";
  }
  return out;
}

}  // namespace rw
