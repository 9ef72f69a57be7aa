#include "support/media_checks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "support/media_corpus.h"
#include "support/test_support.h"

namespace rw::testing {

std::string PacketMd5(const std::string& path, const std::string& kind) {
  std::string out;
  if (RunCommand({"ffmpeg", "-v", "error", "-i", path, "-map", "0:" + kind + ":0", "-c", "copy", "-f", "md5", "-"},
                 &out) != 0)
    return "";
  return out;
}

std::vector<std::string> FrameHashes(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"-map", "0:v:0", "-f", "framemd5", "-"});
  std::string out, err;
  int rc = RunCommand(argv, &out, &err);
  EXPECT_EQ(rc, 0) << err;
  std::vector<std::string> hashes;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    size_t comma = line.rfind(',');
    hashes.push_back(line.substr(comma == std::string::npos ? 0 : comma + 1));
  }
  return hashes;
}

int FirstFrameLuma(const std::string& path) {
  std::string out;
  int rc = RunCommand({"ffmpeg", "-v", "error", "-i", path, "-frames:v", "1", "-vf", "scale=1:1", "-pix_fmt", "gray",
                       "-f", "rawvideo", "-"},
                      &out);
  if (rc != 0 || out.size() != 1) return -1;
  return static_cast<unsigned char>(out[0]);
}

std::vector<FrameValue> FrameValues(const std::string& path, const std::string& kind, const std::string& filter,
                                    const std::string& key) {
  std::string print = (kind == "a" ? ",ametadata" : ",metadata") + std::string("=print:key=") + key + ":file=-";
  std::string out, err;
  int rc = RunCommand({"ffmpeg", "-v", "error", "-i", path, "-map", "0:" + kind + ":0",
                       kind == "a" ? "-af" : "-vf", filter + print, "-f", "null", "-"},
                      &out, &err);
  EXPECT_EQ(rc, 0) << err;
  // Lines come in pairs: "frame:0 pts:0 pts_time:0", then "<key>=<value>".
  std::vector<FrameValue> values;
  double time = 0;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (size_t at = line.find("pts_time:"); at != std::string::npos) {
      time = std::stod(line.substr(at + 9));
    } else if (line.starts_with(key + "=")) {
      values.push_back({time, std::stod(line.substr(key.size() + 1))});
    }
  }
  return values;
}

std::set<std::string> ListTree(const std::string& dir) {
  std::set<std::string> paths;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    paths.insert(it->path().lexically_relative(dir).string());
  return paths;
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The number after the last `key` in `text` (NaN when there is none).
double NumberAfterLast(const std::string& text, const std::string& key) {
  size_t at = text.rfind(key);
  if (at == std::string::npos) return kNaN;
  const char* start = text.c_str() + at + key.size();
  char* end = nullptr;
  double value = std::strtod(start, &end);
  return end == start ? kNaN : value;
}

// What ffmpeg prints at the info level for `args` (inputs, filters), with the
// output discarded.
std::string InfoLog(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostats", "-v", "info"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"-f", "null", "-"});
  std::string err;
  RunCommand(argv, nullptr, &err);
  return err;
}

double Seconds(const Json& value) {
  if (value.is_string()) return std::atof(value.get<std::string>().c_str());
  if (value.is_number()) return value.get<double>();
  return 0;
}

}  // namespace

std::vector<std::map<std::string, std::string>> StreamMd5s(const std::vector<std::string>& paths) {
  std::vector<std::map<std::string, std::string>> hashes(paths.size());
  std::vector<std::string> argv = {"ffmpeg", "-v", "error"};
  for (const std::string& path : paths) argv.insert(argv.end(), {"-i", path});
  for (size_t i = 0; i < paths.size(); ++i)
    argv.insert(argv.end(), {"-map", std::to_string(i), "-c", "copy", "-f", "streamhash", "-hash", "md5", "-"});
  std::string out;
  if (RunCommand(argv, &out) != 0) return hashes;
  // "0,v,MD5=..." per stream; each output's lines come whole, in order, and
  // count their streams from 0.
  std::istringstream lines(out);
  int file = -1;
  for (std::string line; std::getline(lines, line);) {
    size_t first = line.find(','), second = line.find(',', first + 1);
    if (second == std::string::npos) continue;
    if (line.compare(0, first, "0") == 0) ++file;
    if (file < 0 || file >= static_cast<int>(paths.size())) break;
    hashes[file].emplace(line.substr(first + 1, second - first - 1), line.substr(second + 1));
  }
  return hashes;
}

Decoded DecodeFrames(const std::string& path) {
  Decoded decoded;
  std::string out;
  if (RunCommand({"ffprobe", "-v", "quiet", "-print_format", "json", "-show_entries",
                  "format=duration,start_time:stream=codec_type:frame=media_type,best_effort_timestamp_time,"
                  "pkt_duration_time",
                  path},
                 &out) != 0)
    return decoded;
  Json doc = Json::parse(out, nullptr, false);
  if (!doc.is_object() || !doc.contains("format")) return decoded;
  decoded.readable = true;
  const Json& format = doc["format"];
  decoded.duration = Seconds(format.value("duration", Json("-1")));
  double start = Seconds(format.value("start_time", Json("0")));
  for (const Json& stream : doc.value("streams", Json::array())) decoded.types.insert(stream.value("codec_type", ""));
  for (const Json& frame : doc.value("frames", Json::array())) {
    if (!frame.contains("best_effort_timestamp_time")) continue;
    Span& span = decoded.spans[frame.value("media_type", "")];
    double at = Seconds(frame["best_effort_timestamp_time"]) - start;
    if (span.frames == 0 || at < span.first) span.first = at;
    span.end = std::max(span.end, at + Seconds(frame.value("pkt_duration_time", Json("0"))));
    ++span.frames;
  }
  return decoded;
}

std::pair<int, int> DisplaySize(const std::string& path) { return DisplaySize(Probe(path)); }

std::pair<int, int> DisplaySize(const Json& probe) {
  if (!probe.is_object() || !probe.contains("streams")) return {0, 0};
  for (const Json& stream : probe["streams"]) {
    if (stream.value("codec_type", "") != "video") continue;
    int w = stream.value("width", 0), h = stream.value("height", 0);
    for (const Json& side : stream.value("side_data_list", Json::array()))
      if (side.contains("rotation") && std::abs(side["rotation"].get<int>()) % 180 == 90) std::swap(w, h);
    return {w, h};
  }
  return {0, 0};
}

std::string FramePixels(const std::string& path, double seconds, const std::string& filter, int w, int h,
                        const std::string& pix_fmt) {
  char select[64];
  std::snprintf(select, sizeof select, "select=gte(t\\,%.4f)", seconds);
  std::string chain = select + (filter.empty() ? "" : "," + filter) + ",scale=" + std::to_string(w) + ":" +
                      std::to_string(h) + ":flags=area,format=" + pix_fmt;
  std::string out;
  if (RunCommand({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-vf", chain, "-fps_mode", "passthrough",
                  "-frames:v", "1", "-f", "rawvideo", "-"},
                 &out) != 0)
    return "";
  return out;
}

double MeanLevel(const std::string& pixels, int channel, int channels) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = channel; i < pixels.size(); i += channels, ++n) sum += static_cast<unsigned char>(pixels[i]);
  return n ? sum / n : kNaN;
}

double MeanAbsDiff(const std::string& a, const std::string& b) {
  if (a.empty() || a.size() != b.size()) return -1;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i)
    sum += std::abs(static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]));
  return sum / a.size();
}

double IntegratedLoudness(const std::string& path) {
  return NumberAfterLast(InfoLog({"-i", path, "-vn", "-sn", "-af", "ebur128"}), " I:");
}

double MeanVolume(const std::string& path, double from, double to) {
  char filter[96];
  std::snprintf(filter, sizeof filter, "atrim=%.3f:%.3f,volumedetect", from, to);
  return NumberAfterLast(InfoLog({"-i", path, "-vn", "-sn", "-af", filter}), "mean_volume:");
}

std::vector<double> FlashTimes(const std::string& path) {
  std::istringstream lines(InfoLog({"-i", path, "-map", "0:v:0", "-vf", "showinfo"}));
  std::vector<double> times;
  bool bright = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("pts_time:") == std::string::npos) continue;
    double luma = NumberAfterLast(line, "mean:[");
    if (luma > 128 && !bright) times.push_back(NumberAfterLast(line, "pts_time:"));
    bright = luma > 128;
  }
  return times;
}

std::vector<double> BeepOnsets(const std::string& path) {
  std::vector<double> onsets;
  bool loud = false;
  for (const auto& [time, peak_db] : FrameValues(path, "a", "asetnsamples=n=48,astats=metadata=1:reset=1",
                                                 "lavfi.astats.Overall.Peak_level")) {
    if (peak_db > -20 && !loud) onsets.push_back(time);
    loud = peak_db > -20;
  }
  return onsets;
}

std::vector<double> SoundOnsets(const std::string& path) {
  Json probe = Probe(path);
  double length = 0;
  if (probe.is_object() && probe.contains("streams"))
    for (const Json& stream : probe["streams"])
      if (stream.value("codec_type", "") == "audio") length = Seconds(stream.value("duration", Json("0")));
  if (length <= 0 && probe.is_object() && probe.contains("format"))
    length = Seconds(probe["format"].value("duration", Json("0")));
  std::istringstream lines(InfoLog({"-i", path, "-map", "0:a:0", "-af", "silencedetect=noise=-30dB:d=0.1"}));
  std::vector<double> times;
  for (std::string line; std::getline(lines, line);) {
    double at = NumberAfterLast(line, "silence_end:");
    // silencedetect also ends a silence that lasts to the end of the stream.
    if (!std::isnan(at) && at < length - 0.05) times.push_back(at);
  }
  return times;
}

Json FillPlaceholders(const Json& value, const std::map<std::string, std::string>& places) {
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    if (text.rfind("$C:", 0) == 0) return CorpusFile(text.substr(3));
    auto place = places.find(text);
    return place == places.end() ? value : Json(place->second);
  }
  Json out = value;
  if (value.is_structured())
    for (auto it = out.begin(); it != out.end(); ++it) *it = FillPlaceholders(*it, places);
  return out;
}

std::string MakeLogo(const std::string& dir) {
  std::string logo = dir + "/logo.png";
  std::string err;
  EXPECT_EQ(RunCommand({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=64x64", "-frames:v", "1",
                        logo},
                       nullptr, &err),
            0)
      << err;
  return logo;
}

}  // namespace rw::testing
