/*
 * Turns the text ffmpeg prints on standard error into figures, in two independent ways.
 * FfmpegStatusReader works while the run goes on: Feed cuts the arriving chunks into lines, and
 * Line passes the input's length and the time reached to the meter. ReadFfmpegFigures goes over a
 * complete text in one pass and keeps the length, the last time written and the first line about
 * damage. Both read times with ParseClock, and they share no state.
 */
#include "media/ffmpeg_status.h"

namespace rw {

namespace {

// A status line is a few hundred bytes; anything longer without an end is
// not one, and is not kept.
constexpr size_t kMaxLine = 4096;

// The digits are taken off the front of `text`, so the caller goes on at whatever follows them.
// Summing in a double makes a long run of digits lose precision instead of overflowing an integer.
bool ReadDigits(std::string_view& text, double* value, size_t* count) {
  *value = 0;
  *count = 0;
  while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
    *value = *value * 10 + (text.front() - '0');
    text.remove_prefix(1);
    ++*count;
  }
  return *count > 0;
}

}  // namespace

// `*seconds` is written only on success. What follows the clock is ignored, so the rest of a
// status line may stand behind it.
bool ParseClock(std::string_view text, double* seconds) {
  double h, m, s;
  size_t n;
  if (!ReadDigits(text, &h, &n) || text.empty() || text.front() != ':') return false;
  text.remove_prefix(1);
  if (!ReadDigits(text, &m, &n) || text.empty() || text.front() != ':') return false;
  text.remove_prefix(1);
  if (!ReadDigits(text, &s, &n)) return false;
  double fraction = 0;
  if (!text.empty() && text.front() == '.') {
    text.remove_prefix(1);
    double digits;
    if (!ReadDigits(text, &digits, &n)) return false;
    // The number of digits sets the scale, so leading zeros count: "05" gives 5 / 100 = 0.05. As a
    // whole, "00:01:02.50" gives 60 + 2 + 0.5 = 62.5.
    double scale = 1;
    for (size_t i = 0; i < n; ++i) scale *= 10;
    fraction = digits / scale;
  }
  *seconds = h * 3600 + m * 60 + s + fraction;
  return true;
}

void FfmpegStatusReader::Feed(std::string_view chunk) {
  for (;;) {
    size_t end = chunk.find_first_of("\r\n");
    if (end == std::string_view::npos) {
      if (partial_.size() + chunk.size() <= kMaxLine) partial_.append(chunk);
      else partial_.clear();
      return;
    }
    if (partial_.empty()) {
      Line(chunk.substr(0, end));
    } else {
      if (partial_.size() + end <= kMaxLine) {
        partial_.append(chunk.substr(0, end));
        Line(partial_);
      }
      partial_.clear();
    }
    // Of a "\r\n" pair the "\n" ends a second, empty line, in which Line finds nothing.
    chunk.remove_prefix(end + 1);
  }
}

void FfmpegStatusReader::Line(std::string_view line) {
  double seconds;
  if (!duration_seen_) {
    constexpr std::string_view kDuration = "Duration: ";
    size_t at = line.find(kDuration);
    if (at != std::string_view::npos) {
      // Set even when no time follows ("N/A"), so that the length of a later input is not reported
      // as the first one's.
      duration_seen_ = true;
      if (ParseClock(line.substr(at + kDuration.size()), &seconds)) meter_.RunInputDuration(seconds);
      return;
    }
  }
  constexpr std::string_view kTime = "time=";
  size_t at = line.rfind(kTime);
  if (at != std::string_view::npos && ParseClock(line.substr(at + kTime.size()), &seconds))
    meter_.RunReached(seconds);
}

std::string_view WithoutLogContext(std::string_view line) {
  size_t close = line.find("] ");
  if (line.starts_with("[") && close != std::string_view::npos &&
      line.substr(0, close).find(" @ 0x") != std::string_view::npos)
    line.remove_prefix(close + 2);
  return line;
}

bool ReportsDamage(std::string_view line) {
  // What the demuxers and decoders print for a file cut short or spoilt;
  // the muxer's complaints about what it writes are not among them.
  static constexpr std::string_view kSigns[] = {
      "Invalid data found when processing input",
      "partial file",
      "error while decoding",
      "Error while decoding",
      "corrupt",
      "Truncat",
      "truncat",
      "invalid NAL unit",
      "Invalid NAL unit",
      "missing picture in access unit",
      "Packet mismatch",
      "decode_slice_header error",
      "concealing",
      "Error splitting the input into NAL units",
      "Invalid frame dimensions",
      "Header missing",
      "channel element",
      "Reserved bit set",
      "Number of bands",
      "Prediction is not allowed",
      "moov atom not found",
      "EBML header parsing failed",
      "Element at 0x",
  };
  for (std::string_view sign : kSigns)
    if (line.find(sign) != std::string_view::npos) return true;
  return false;
}

FfmpegFigures ReadFfmpegFigures(std::string_view err) {
  FfmpegFigures figures;
  while (!err.empty()) {
    size_t end = err.find_first_of("\r\n");
    std::string_view line = err.substr(0, end);
    err = end == std::string_view::npos ? std::string_view() : err.substr(end + 1);
    if (line.empty()) continue;
    double seconds;
    constexpr std::string_view kDuration = "Duration: ";
    if (size_t at = line.find(kDuration); at != std::string_view::npos) {
      // Unlike Line, this passes over a "Duration: " without a time and lets a later one fill the
      // field.
      if (!figures.input_seconds && ParseClock(line.substr(at + kDuration.size()), &seconds))
        figures.input_seconds = seconds;
      continue;
    }
    constexpr std::string_view kTime = "time=";
    // "bitrate=" marks a real status line; a line with "time=" alone goes on to the damage test
    // below.
    if (size_t at = line.rfind(kTime); at != std::string_view::npos && line.find("bitrate=") != std::string_view::npos) {
      // Each status line overwrites the figure before it, while "time=N/A" leaves the earlier one
      // standing.
      if (ParseClock(line.substr(at + kTime.size()), &seconds)) figures.written_seconds = seconds;
      continue;
    }
    if (figures.damage.empty() && ReportsDamage(line)) figures.damage = std::string(WithoutLogContext(line));
  }
  return figures;
}

}  // namespace rw
