#include "support/media_checks.h"

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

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
    paths.insert(std::filesystem::relative(it->path(), dir).string());
  return paths;
}

}  // namespace rw::testing
