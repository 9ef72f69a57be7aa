// The project-file writers, read back as an editor would: SMPTE timecodes
// (drop-frame included), the OpenTimelineIO and FCPXML structures, the EDL's
// events, and the escaping of names that hold XML's and URLs' characters.
#include "media/timeline.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/file_uri.h"
#include "json/json.h"

namespace rw {
namespace {

TEST(TimecodeTest, CountsFramesAsSmpteDoes) {
  struct Case {
    int64_t frames;
    FrameRate rate;
    const char* want;
  };
  const FrameRate k25{25, 1}, k30{30, 1}, k2997{30000, 1001}, k5994{60000, 1001};
  const Case cases[] = {
      {0, k25, "00:00:00:00"},
      {24, k25, "00:00:00:24"},
      {25, k25, "00:00:01:00"},
      {90000, k25, "01:00:00:00"},
      {1799, k30, "00:00:59:29"},
      {1800, k30, "00:01:00:00"},
      {108000, k30, "01:00:00:00"},
      // Drop-frame: numbers ;00 and ;01 are skipped at each minute...
      {1799, k2997, "00:00:59;29"},
      {1800, k2997, "00:01:00;02"},
      {1801, k2997, "00:01:00;03"},
      {3597, k2997, "00:01:59;29"},
      {3598, k2997, "00:02:00;02"},
      // ... but not at every tenth minute.
      {17981, k2997, "00:09:59;29"},
      {17982, k2997, "00:10:00;00"},
      {17983, k2997, "00:10:00;01"},
      {19781, k2997, "00:10:59;29"},
      {19782, k2997, "00:11:00;02"},
      {107892, k2997, "01:00:00;00"},
      // At 59.94 four numbers go each minute.
      {3599, k5994, "00:00:59;59"},
      {3600, k5994, "00:01:00;04"},
      {35964, k5994, "00:10:00;00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    EXPECT_EQ(Timecode(c.frames, c.rate), c.want);
  }
}

// Three clips from two sources of other rates and sizes, on a 29.97 grid,
// the second without sound.
Timeline Sample() {
  Timeline t;
  t.name = "talk & <cuts>";
  t.rate = {30000, 1001};
  t.width = 1080;
  t.height = 1920;
  TimelineClip a;
  a.path = "/media/it's \"wide\" & <é>.mp4";
  a.rate = {25, 1};
  a.width = 1280;
  a.height = 720;
  a.source_frames = 250;
  a.source_in = 25;  // 1 s
  a.source_length = 50;
  a.in = 30;
  a.length = 60;
  a.at = 0;
  a.crop_left = 437;
  a.crop_right = 438;
  TimelineClip b = a;
  b.path = "/media/phone.mov";
  b.rate = {30000, 1001};
  b.width = 1080;
  b.height = 1920;
  b.has_audio = false;
  b.source_frames = 300;
  b.source_in = 0;
  b.source_length = 90;
  b.in = 0;
  b.length = 90;
  b.at = 60;
  b.crop_left = b.crop_right = 0;
  TimelineClip c = a;
  c.at = 150;
  t.clips = {a, b, c};
  return t;
}

TEST(OtioDocumentTest, HoldsTheDocumentedTimelineStructure) {
  // The serialized schema of OpenTimelineIO (docs: "otio-serialized-schema"):
  // Timeline.1 -> tracks: Stack.1 -> children: Track.1 (kind "Video" or
  // "Audio") -> children: Clip.2 with source_range (TimeRange.1 of two
  // RationalTime.1 {rate, value}) and media_references keyed by
  // active_media_reference_key, an ExternalReference.1 with target_url.
  Timeline t = Sample();
  Json doc = Json::parse(OtioDocument(t));
  EXPECT_EQ(doc["OTIO_SCHEMA"], "Timeline.1");
  EXPECT_EQ(doc["name"], t.name);
  EXPECT_DOUBLE_EQ(doc["global_start_time"]["rate"].get<double>(), 30000.0 / 1001.0);
  const Json& stack = doc["tracks"];
  EXPECT_EQ(stack["OTIO_SCHEMA"], "Stack.1");
  ASSERT_EQ(stack["children"].size(), 2u);
  const Json& video = stack["children"][0];
  const Json& audio = stack["children"][1];
  EXPECT_EQ(video["OTIO_SCHEMA"], "Track.1");
  EXPECT_EQ(video["kind"], "Video");
  EXPECT_EQ(audio["kind"], "Audio");
  ASSERT_EQ(video["children"].size(), 3u);
  ASSERT_EQ(audio["children"].size(), 3u);
  // The silent clip leaves a gap of its length in the sound.
  EXPECT_EQ(audio["children"][1]["OTIO_SCHEMA"], "Gap.1");
  EXPECT_EQ(audio["children"][1]["source_range"]["duration"]["value"], 90.0);

  const Json& clip = video["children"][0];
  EXPECT_EQ(clip["OTIO_SCHEMA"], "Clip.2");
  const Json& range = clip["source_range"];
  EXPECT_EQ(range["OTIO_SCHEMA"], "TimeRange.1");
  EXPECT_EQ(range["start_time"]["OTIO_SCHEMA"], "RationalTime.1");
  EXPECT_EQ(range["start_time"]["rate"], 25.0);
  EXPECT_EQ(range["start_time"]["value"], 25.0);
  EXPECT_EQ(range["duration"]["value"], 50.0);
  std::string key = clip["active_media_reference_key"];
  const Json& reference = clip["media_references"][key];
  EXPECT_EQ(reference["OTIO_SCHEMA"], "ExternalReference.1");
  EXPECT_EQ(reference["target_url"], FileUri(t.clips[0].path));
  EXPECT_TRUE(reference["target_url"].get<std::string>().ends_with("/media/it%27s%20%22wide%22%20%26%20%3C%C3%A9%3E.mp4"))
      << reference["target_url"];
  EXPECT_EQ(reference["available_range"]["duration"]["value"], 250.0);
  // The 29.97 clip keeps its rate as the fraction's value.
  EXPECT_DOUBLE_EQ(video["children"][1]["source_range"]["duration"]["rate"].get<double>(), 30000.0 / 1001.0);
}

// The value of attribute `name` in the first element `tag` at or after `from`
// (XML entities decoded), and where that element starts.
std::string Attribute(const std::string& xml, const std::string& tag, const std::string& name, size_t* from) {
  size_t open = xml.find("<" + tag + " ", *from);
  if (open == std::string::npos) return "<none>";
  size_t close = xml.find('>', open);
  *from = open + 1;
  std::string element = xml.substr(open, close - open);
  size_t at = element.find(" " + name + "=\"");
  if (at == std::string::npos) return "<none>";
  at += name.size() + 3;
  std::string raw = element.substr(at, element.find('"', at) - at);
  std::string text;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      text += raw[i];
      continue;
    }
    size_t semi = raw.find(';', i);
    std::string entity = raw.substr(i + 1, semi - i - 1);
    text += entity == "amp" ? "&" : entity == "lt" ? "<" : entity == "gt" ? ">" : entity == "quot" ? "\"" : "'";
    i = semi;
  }
  return text;
}

TEST(FcpxmlDocumentTest, PlacesClipsOnTheSpineInRationalSeconds) {
  // The FCPXML DTD (Apple's "FCPXML Reference"): time attributes are rational
  // seconds ("1001/30000s", whole ones "5s"); resources hold format (with
  // frameDuration) and asset (with media-rep src, a URL); the library's
  // event -> project -> sequence (format, duration) -> spine holds
  // asset-clip elements with ref, offset (place in the timeline), start (in
  // the source) and duration.
  Timeline t = Sample();
  std::string xml = FcpxmlDocument(t);
  ASSERT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.9\">", 0), 0u);
  EXPECT_LT(xml.find("<resources>"), xml.find("<library>"));
  size_t from = 0;
  EXPECT_EQ(Attribute(xml, "format", "frameDuration", &from), "1001/30000s");
  from = 0;
  EXPECT_EQ(Attribute(xml, "asset", "name", &from), "it's \"wide\" & <é>.mp4");
  from = 0;
  EXPECT_EQ(Attribute(xml, "media-rep", "src", &from), FileUri(t.clips[0].path));
  from = 0;
  // 210 frames of 1001/30000 s, reduced.
  EXPECT_EQ(Attribute(xml, "sequence", "duration", &from), "7007/1000s");
  EXPECT_EQ(Attribute(xml, "sequence", "tcFormat", &(from = 0)), "DF");
  struct Want {
    const char* offset;
    const char* start;
    const char* duration;
  };
  const Want wants[] = {{"0s", "1s", "1001/500s"}, {"1001/500s", "0s", "3003/1000s"}, {"1001/200s", "1s", "1001/500s"}};
  from = 0;
  for (const Want& want : wants) {
    size_t at = from;
    EXPECT_EQ(Attribute(xml, "asset-clip", "offset", &(at = from)), want.offset);
    EXPECT_EQ(Attribute(xml, "asset-clip", "start", &(at = from)), want.start);
    EXPECT_EQ(Attribute(xml, "asset-clip", "duration", &from), want.duration);
  }
  EXPECT_EQ(xml.find("<asset-clip ", from), std::string::npos);
  // The first source, cut twice, is one asset.
  EXPECT_EQ(xml.find("<asset id=\"a3\""), std::string::npos);
  from = xml.rfind("<asset-clip ");
  EXPECT_EQ(Attribute(xml, "asset-clip", "ref", &from), "a1");
}

TEST(MltDocumentTest, EscapesNamesAndCountsProfileFrames) {
  Timeline t = Sample();
  std::string xml = MltDocument(t);
  EXPECT_NE(xml.find("<property name=\"resource\">/media/it&apos;s &quot;wide&quot; &amp; &lt;é&gt;.mp4</property>"),
            std::string::npos);
  EXPECT_NE(xml.find("frame_rate_num=\"30000\" frame_rate_den=\"1001\""), std::string::npos);
  EXPECT_NE(xml.find("<entry producer=\"producer0\" in=\"30\" out=\"89\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<entry producer=\"producer1\" in=\"0\" out=\"89\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<tractor id=\"tractor0\" title=\"talk &amp; &lt;cuts&gt;\" in=\"0\" out=\"209\">"),
            std::string::npos);
  EXPECT_NE(xml.find("<property name=\"left\">437</property>"), std::string::npos);
}

TEST(EdlDocumentTest, WritesOneEventPerClipInDropFrame) {
  Timeline t = Sample();
  std::string edl = EdlDocument(t);
  EXPECT_EQ(edl,
            "TITLE: talk & <cuts>\n"
            "FCM: DROP FRAME\n"
            "\n"
            "001  AX       AA/V  C        00:00:01;00 00:00:03;00 00:00:00;00 00:00:02;00\n"
            "* FROM CLIP NAME: it's \"wide\" & <é>.mp4\n"
            "* SOURCE FILE: /media/it's \"wide\" & <é>.mp4\n"
            "\n"
            "002  AX       V     C        00:00:00;00 00:00:03;00 00:00:02;00 00:00:05;00\n"
            "* FROM CLIP NAME: phone.mov\n"
            "* SOURCE FILE: /media/phone.mov\n"
            "\n"
            "003  AX       AA/V  C        00:00:01;00 00:00:03;00 00:00:05;00 00:00:07;00\n"
            "* FROM CLIP NAME: it's \"wide\" & <é>.mp4\n"
            "* SOURCE FILE: /media/it's \"wide\" & <é>.mp4\n"
            "\n");
  // A line break in a name stays inside its comment.
  t.clips.resize(1);
  t.clips[0].path = "/media/two\nlines.mp4";
  EXPECT_NE(EdlDocument(t).find("* SOURCE FILE: /media/two lines.mp4\n\n"), std::string::npos);
}

}  // namespace
}  // namespace rw
