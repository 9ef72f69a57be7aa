#include "support/media_corpus.h"

#include <unistd.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace rw::testing {

namespace {

using Args = std::vector<std::string>;

// x264 as cameras, phones and downloads produce it: High profile, B-frames,
// a fixed keyframe interval of `gop` frames.
Args X264(int gop) {
  return {"-c:v", "libx264", "-profile:v", "high", "-preset", "veryfast", "-bf", "3", "-g", std::to_string(gop),
          "-keyint_min", std::to_string(gop), "-sc_threshold", "0", "-pix_fmt", "yuv420p"};
}

Args Concat(std::initializer_list<Args> parts) {
  Args all;
  for (const Args& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Args Video(const std::string& source) { return {"-f", "lavfi", "-i", source}; }
Args Tone(int freq, int rate, const std::string& layout, double seconds) {
  return {"-f", "lavfi", "-i",
          "sine=frequency=" + std::to_string(freq) + ":sample_rate=" + std::to_string(rate) +
              ":duration=" + std::to_string(seconds) + ",aformat=channel_layouts=" + layout};
}

struct Recipe {
  CorpusEntry entry;
  Args args;  // ffmpeg arguments between "-y -v error" and the output path
  // When not empty, a second stream-copy pass with these output options:
  // ffmpeg 5.1 turns "rotate" metadata into a display matrix only when copying.
  Args copy_with = {};
  // A file with a cover picture: it stays out of CorpusEntries (see CoverEntries).
  bool cover = false;
};

const std::vector<Recipe>& Recipes() {
  static const std::vector<Recipe> recipes = {
      {{"h264_gop2.mp4", "H.264 High with B-frames, 2-s keyframes, AAC 48 kHz stereo", 6, true, true, false, 640,
        360, 2},
       Concat({Video("testsrc2=size=640x360:rate=30:duration=6"), Tone(440, 48000, "stereo", 6), X264(60),
               {"-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"}})},
      {{"h264_gop10.mp4", "H.264 High with B-frames, 10-s keyframes, AAC 48 kHz stereo", 12, true, true, false, 320,
        180, 10},
       Concat({Video("smptehdbars=size=320x180:rate=25:duration=12,drawtext=fontfile=/usr/share/fonts/truetype/"
                     "dejavu/DejaVuSans.ttf:text='%{pts}':x=10:y=10:fontsize=24:fontcolor=white"),
               Tone(660, 48000, "stereo", 12), X264(250), {"-c:a", "aac"}})},
      // Closed groups of pictures, as phones and cameras write HEVC.
      {{"hevc.mp4", "HEVC + AAC", 3, true, true, false, 320, 180, 1},
       Concat({Video("mandelbrot=size=320x180:rate=25,trim=duration=3"), Tone(550, 48000, "stereo", 3),
               {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "keyint=25:min-keyint=25:open-gop=0:log-level=error",
                "-tag:v", "hvc1", "-pix_fmt", "yuv420p", "-c:a", "aac"}})},
      {{"vp9.webm", "VP9 + Opus", 3, true, true, false, 320, 180, 1},
       Concat({Video("rgbtestsrc=size=320x180:rate=25:duration=3"), Tone(330, 48000, "stereo", 3),
               {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-g", "25", "-b:v", "300k",
                "-c:a", "libopus"}})},
      // Coded landscape, shown portrait (rotation metadata), frames at
      // irregular times, as a phone records it.
      // A keyframe every 30 frames, which at about 22.5 frames a second is every 1.33 s.
      {{"portrait.mp4", "phone clip 1080x1920 (rotated), variable frame rate", 2, true, true, false, 1920, 1080,
        1.34},
       Concat({Video("testsrc2=size=1920x1080:rate=30:duration=2,select='not(eq(mod(n\\,4)\\,1))'"),
               Tone(880, 48000, "stereo", 2), {"-fps_mode", "vfr"}, X264(30), {"-preset", "ultrafast", "-c:a", "aac"}}),
       {"-metadata:s:v:0", "rotate=90"}},
      {{"screen.mp4", "screen recording without sound", 4, true, false, false, 640, 400, 5},
       Concat({Video("testsrc=size=640x400:rate=15:duration=4"), X264(75)})},
      {{"mpeg4.avi", "MPEG-4 Part 2 + MP3 in AVI", 3, true, true, false, 320, 240, 0.5},
       Concat({Video("smptebars=size=320x240:rate=24:duration=3"), Tone(500, 44100, "stereo", 3),
               {"-c:v", "mpeg4", "-q:v", "5", "-g", "12", "-c:a", "libmp3lame", "-b:a", "96k"}})},
      {{"mono44.mp4", "H.264 320x240 25 fps with mono 44.1 kHz AAC", 3, true, true, false, 320, 240, 2},
       Concat({Video("testsrc=size=320x240:rate=25:duration=3"), Tone(700, 44100, "mono", 3), X264(50),
               {"-c:a", "aac"}})},
      {{"mono44.mp3", "audio only: MP3 mono 44.1 kHz", 3, false, true, false},
       Concat({Tone(600, 44100, "mono", 3), {"-c:a", "libmp3lame", "-b:a", "64k"}})},
      {{"stereo48.m4a", "audio only: AAC 48 kHz stereo in M4A", 3, false, true, false},
       Concat({Tone(520, 48000, "stereo", 3), {"-c:a", "aac"}})},
      {{"subs.mkv", "H.264 + AAC + SRT subtitle track in MKV", 4, true, true, true, 320, 240, 2},
       Concat({Video("testsrc2=size=320x240:rate=25:duration=4"), Tone(480, 48000, "stereo", 4),
               {"-i", std::string(REELWRIGHT_FIXTURES) + "/corpus.srt", "-map", "0:v", "-map", "1:a", "-map", "2:s"},
               X264(50), {"-c:a", "aac", "-c:s", "srt"}})},
      // A white flash with a 1 kHz beep at the start of every second: the
      // fixture for sound-against-picture timing.
      {{"flash_beep.mp4", "flash and beep every second (sync fixture)", 4, true, true, false, 320, 240, 1},
       Concat({Video("color=c=black:size=320x240:rate=30:duration=4,"
                     "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='lt(mod(n\\,30)\\,1)'"),
               {"-f", "lavfi", "-i",
                "aevalsrc='if(lt(mod(t\\,1)\\,0.04)\\,sin(2*PI*1000*t)\\,0)':s=48000:d=4,"
                "aformat=channel_layouts=stereo"},
               X264(30), {"-c:a", "aac"}})},
      // Two sound tracks with their languages, as a screen recorder keeps
      // the microphone apart from the desktop, or a film its dubs.
      {{"two_tracks.mp4", "H.264 + two AAC tracks: eng 440 Hz, fra 880 Hz", 3, true, true, false, 320, 240, 1, 2},
       Concat({Video("testsrc2=size=320x240:rate=25:duration=3"), Tone(440, 48000, "stereo", 3),
               Tone(880, 48000, "stereo", 3), {"-map", "0:v", "-map", "1:a", "-map", "2:a"}, X264(25),
               {"-c:a", "aac", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=fra"}})},
      // A screen recording of a window 321x241: odd sizes, full-colour
      // (4:4:4) H.264, which x264 can code at any size.
      {{"odd_321x241.mp4", "screen recording 321x241 (odd size), H.264 4:4:4 + AAC", 2, true, true, false, 321, 241,
        1},
       Concat({Video("testsrc=size=321x241:rate=25:duration=2"), Tone(600, 48000, "stereo", 2),
               {"-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-pix_fmt", "yuv444p", "-c:a", "aac"}})},
      // The same window recorded in a browser: VP9 4:2:0 at an odd size,
      // which an H.264 encoder refuses as it stands.
      {{"odd_321x241.webm", "browser screen recording 321x241 (odd size), VP9 4:2:0 + Opus", 2, true, true, false,
        321, 241, 1},
       Concat({Video("testsrc=size=321x241:rate=25:duration=2"), Tone(600, 48000, "stereo", 2),
               {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-g", "25", "-pix_fmt", "yuv420p",
                "-c:a", "libopus"}})},
      // Coded landscape, shown portrait (240x320), with a white square in the
      // coded top-right corner: upright, it is in the top-left one.
      {{"rotated_marker.mp4", "phone clip 320x240 shown 240x320 (rotated), white square at the top-left", 2, true,
        true, false, 320, 240, 1},
       Concat({Video("color=c=gray:size=320x240:rate=25:duration=2,drawbox=x=256:y=0:w=64:h=64:color=white:t=fill"),
               Tone(520, 48000, "stereo", 2), X264(25), {"-c:a", "aac"}}),
       {"-metadata:s:v:0", "rotate=90"}},
      // As newer phones and cameras record HDR-ready video: 10-bit 4:2:0.
      {{"hevc_10bit.mp4", "HEVC Main 10 (yuv420p10le) + AAC", 2, true, true, false, 320, 240, 1},
       Concat({Video("testsrc2=size=320x240:rate=25:duration=2"), Tone(660, 48000, "stereo", 2),
               {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                "keyint=25:min-keyint=25:open-gop=0:log-level=error", "-tag:v", "hvc1", "-pix_fmt", "yuv420p10le",
                "-c:a", "aac"}})},
      // Two sound tracks that differ (440 Hz in English, 880 Hz in
      // Vietnamese) and a subtitle track, each with its language.
      {{"two_audio.mkv", "H.264 + two AAC tracks (eng 440 Hz, vie 880 Hz) + SRT track in MKV", 4, true, true, true,
        320, 240, 2, 2},
       Concat({Video("testsrc2=size=320x240:rate=25:duration=4"), Tone(440, 48000, "stereo", 4),
               Tone(880, 48000, "stereo", 4),
               {"-i", std::string(REELWRIGHT_FIXTURES) + "/corpus.srt", "-map", "0:v", "-map", "1:a", "-map", "2:a",
                "-map", "3:s"},
               X264(50),
               {"-c:a", "aac", "-c:s", "srt", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=vie",
                "-metadata:s:s:0", "language=eng"}})},
      // Songs as music downloads and podcasts come: the sound and a cover
      // picture (a stream marked attached_pic), JPEG in the M4A, PNG in the
      // MP3's ID3 tag.
      {{"song_cover.m4a", "audio with its cover: AAC 44.1 kHz + JPEG cover in M4A", 5, false, true, false},
       Concat({Tone(520, 44100, "stereo", 5), Video("color=c=red:size=300x300:rate=1:duration=1,format=yuvj420p"),
               {"-map", "0:a", "-map", "1:v", "-c:a", "aac", "-c:v", "mjpeg", "-disposition:v:0", "attached_pic"}}),
       {}, true},
      {{"song_cover.mp3", "audio with its cover: MP3 44.1 kHz + PNG cover in the ID3 tag", 5, false, true, false},
       Concat({Tone(600, 44100, "stereo", 5), Video("color=c=blue:size=300x300:rate=1:duration=1,format=rgb24"),
               {"-map", "0:a", "-map", "1:v", "-c:a", "libmp3lame", "-b:a", "96k", "-c:v", "png", "-disposition:v:0",
                "attached_pic", "-id3v2_version", "3"}}),
       {}, true},
      // What is left of a song whose sound is lost: its cover alone.
      {{"cover_only.m4a", "a cover picture alone (PNG, attached_pic) in M4A", 0, false, false, false},
       Concat({Video("color=c=green:size=300x300:rate=1:duration=1,format=rgb24"),
               {"-c:v", "png", "-disposition:v:0", "attached_pic"}}),
       {}, true},
  };
  return recipes;
}

const Recipe* FindRecipe(const std::string& name) {
  for (const Recipe& recipe : Recipes())
    if (recipe.entry.name == name) return &recipe;
  return nullptr;
}

}  // namespace

const std::vector<CorpusEntry>& CorpusEntries() {
  static const std::vector<CorpusEntry> entries = [] {
    std::vector<CorpusEntry> all;
    for (const Recipe& recipe : Recipes())
      if (!recipe.cover) all.push_back(recipe.entry);
    return all;
  }();
  return entries;
}

const std::vector<CorpusEntry>& CoverEntries() {
  static const std::vector<CorpusEntry> entries = [] {
    std::vector<CorpusEntry> all;
    for (const Recipe& recipe : Recipes())
      if (recipe.cover) all.push_back(recipe.entry);
    return all;
  }();
  return entries;
}

const CorpusEntry& CorpusInfo(const std::string& name) {
  const Recipe* recipe = FindRecipe(name);
  if (!recipe) {
    ADD_FAILURE() << "no corpus file " << name;
    return Recipes().front().entry;
  }
  return recipe->entry;
}

std::string CorpusFile(const std::string& name) {
  std::string dir = REELWRIGHT_CORPUS_DIR;
  std::string path = dir + "/" + name;
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return path;
  const Recipe* recipe = FindRecipe(name);
  if (!recipe) {
    ADD_FAILURE() << "no corpus file " << name;
    return path;
  }
  std::filesystem::create_directories(dir, ec);
  // Made under a private name with the same extension, then renamed in one step.
  std::string part = dir + "/.part-" + std::to_string(::getpid()) + "-" + name;
  Args argv = {"ffmpeg", "-y", "-v", "error"};
  argv.insert(argv.end(), recipe->args.begin(), recipe->args.end());
  argv.push_back(part);
  std::string err;
  int rc = RunCommand(argv, nullptr, &err);
  if (rc != 0) {
    std::filesystem::remove(part, ec);
    ADD_FAILURE() << "making corpus file " << name << " failed: " << err;
    return path;
  }
  if (!recipe->copy_with.empty()) {
    std::string copied = dir + "/.copy-" + std::to_string(::getpid()) + "-" + name;
    argv = {"ffmpeg", "-y", "-v", "error", "-i", part, "-map", "0", "-c", "copy"};
    argv.insert(argv.end(), recipe->copy_with.begin(), recipe->copy_with.end());
    argv.push_back(copied);
    rc = RunCommand(argv, nullptr, &err);
    std::filesystem::remove(part, ec);
    if (rc != 0) {
      std::filesystem::remove(copied, ec);
      ADD_FAILURE() << "making corpus file " << name << " failed: " << err;
      return path;
    }
    part = copied;
  }
  std::filesystem::rename(part, path, ec);
  if (ec) ADD_FAILURE() << "renaming " << part << ": " << ec.message();
  return path;
}

std::string DecodeErrors(const std::string& path) {
  std::string out, err;
  int rc = RunCommand({"ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"}, &out, &err);
  if (rc != 0 && err.empty()) err = "ffmpeg exited with status " + std::to_string(rc);
  return err;
}

}  // namespace rw::testing
