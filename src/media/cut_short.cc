#include "media/cut_short.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "base/fs.h"

namespace rw {

namespace {

// The layouts these readers know have a handful of parts before their data;
// a file with many more is of a kind they leave alone.
constexpr int kMaxParts = 256;

class FileBytes {
 public:
  explicit FileBytes(const std::string& path) : in_(FsPath(path), std::ios::binary) {
    std::error_code ec;
    size_ = std::filesystem::file_size(FsPath(path), ec);
    if (ec) in_.close();
  }
  bool ok() const { return in_.is_open(); }
  uint64_t size() const { return size_; }
  // Up to `count` bytes from `offset`: fewer where the file ends first.
  std::string At(uint64_t offset, size_t count) {
    std::string bytes;
    if (offset >= size_) return bytes;
    bytes.resize(static_cast<size_t>(std::min<uint64_t>(count, size_ - offset)));
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in_.gcount(), 0)));
    return bytes;
  }

 private:
  std::ifstream in_;
  uint64_t size_ = 0;
};

uint64_t BigEndian(std::string_view bytes) {
  uint64_t value = 0;
  for (char c : bytes) value = value << 8 | static_cast<unsigned char>(c);
  return value;
}

double Share(uint64_t present, uint64_t whole) {
  if (whole == 0) return 0;
  return std::clamp(static_cast<double>(present) / static_cast<double>(whole), 0.0, 1.0);
}

// MP4 and QuickTime: a row of boxes, each a 32-bit size (1: a 64-bit size
// follows the type; 0: up to the end of the file) and a four-letter type.
// The classic layout holds one media data box ("mdat"), its index ("moov")
// before or after it; a cut file whose index comes after its data has none
// and ffprobe cannot open it.
std::optional<double> IsoShare(FileBytes& file) {
  bool index_seen = false, data_seen = false;
  uint64_t at = 0;
  for (int part = 0; part < kMaxParts; ++part) {
    if (at >= file.size()) break;
    std::string head = file.At(at, 16);
    if (head.size() < 8) return index_seen && !data_seen ? std::optional(0.0) : std::nullopt;
    uint64_t size = BigEndian(std::string_view(head).substr(0, 4));
    std::string_view type = std::string_view(head).substr(4, 4);
    uint64_t header = 8;
    if (size == 1) {
      if (head.size() < 16) return index_seen && !data_seen ? std::optional(0.0) : std::nullopt;
      size = BigEndian(std::string_view(head).substr(8, 8));
      header = 16;
    }
    // A fragmented file announces no end for its data; a box "to the end of
    // the file" says nothing either.
    if (type == "moof" || size == 0 || size < header) return std::nullopt;
    if (size > file.size() - at) {
      if (type == "mdat") return Share(file.size() - at - std::min(header, file.size() - at), size - header);
      return index_seen && !data_seen ? std::optional(0.0) : std::nullopt;
    }
    if (type == "moov") index_seen = true;
    if (type == "mdat") data_seen = true;
    at += size;
  }
  // An index that announces samples with no data box after it: the file
  // stops right after its index.
  if (at == file.size() && index_seen && !data_seen) return 0.0;
  return std::nullopt;
}

// Matroska and WebM: EBML elements, each an ID and a size written as
// variable-length numbers (the leading zero bits of the first byte count
// the bytes that follow), the size's value bits all ones for "unknown".
struct Element {
  uint32_t id = 0;
  uint64_t size = 0;
  bool unknown_size = false;
  uint64_t data = 0;  // offset of its data, counted as `bytes` was
};

constexpr uint32_t kEbmlHeader = 0x1A45DFA3, kSegment = 0x18538067, kCluster = 0x1F43B675,
                   kSeekHead = 0x114D9B74, kSeek = 0x4DBB, kSeekPosition = 0x53AC;

// The variable-length number at `*at`, its length marker kept (IDs) or not
// (sizes); nothing where the bytes end first or the first byte is zero.
std::optional<uint64_t> VarInt(std::string_view bytes, uint64_t* at, bool keep_marker, bool* all_ones = nullptr) {
  if (*at >= bytes.size()) return std::nullopt;
  auto first = static_cast<unsigned char>(bytes[*at]);
  if (first == 0) return std::nullopt;
  size_t length = 1;
  unsigned mask = 0x80;
  while (!(first & mask)) {
    mask >>= 1;
    ++length;
  }
  if (*at + length > bytes.size()) return std::nullopt;
  uint64_t value = keep_marker ? first : first & (mask - 1);
  bool ones = (first & (mask - 1)) == mask - 1;
  for (size_t i = 1; i < length; ++i) {
    auto byte = static_cast<unsigned char>(bytes[*at + i]);
    value = value << 8 | byte;
    ones = ones && byte == 0xFF;
  }
  if (all_ones) *all_ones = ones;
  *at += length;
  return value;
}

std::optional<Element> ElementIn(std::string_view bytes, uint64_t at) {
  auto id = VarInt(bytes, &at, /*keep_marker=*/true);
  if (!id || *id > 0xFFFFFFFF) return std::nullopt;
  bool unknown = false;
  auto size = VarInt(bytes, &at, /*keep_marker=*/false, &unknown);
  if (!size) return std::nullopt;
  return Element{static_cast<uint32_t>(*id), *size, unknown, at};
}

// The element at `offset` of the file; its data offset counted in the file.
std::optional<Element> ElementAt(FileBytes& file, uint64_t offset) {
  auto element = ElementIn(file.At(offset, 12), 0);
  if (element) element->data += offset;
  return element;
}

// The positions (counted from the segment's data) a SeekHead's data gives.
std::vector<uint64_t> SeekPositions(std::string_view head) {
  std::vector<uint64_t> positions;
  for (uint64_t at = 0; auto seek = ElementIn(head, at);) {
    if (seek->unknown_size || seek->size > head.size() - seek->data) break;
    if (seek->id == kSeek) {
      std::string_view entry = head.substr(seek->data, seek->size);
      for (uint64_t in = 0; auto field = ElementIn(entry, in);) {
        if (field->unknown_size || field->size > entry.size() - field->data) break;
        if (field->id == kSeekPosition && field->size <= 8)
          positions.push_back(BigEndian(entry.substr(field->data, field->size)));
        in = field->data + field->size;
      }
    }
    at = seek->data + seek->size;
  }
  return positions;
}

// The segment's size announces its end; the clusters (the media data) run
// from the first one to the first part the SeekHead places after them (the
// index, written once the data is complete) or to that end.
std::optional<double> MatroskaShare(FileBytes& file) {
  auto header = ElementAt(file, 0);
  if (!header || header->id != kEbmlHeader || header->unknown_size) return std::nullopt;
  auto segment = ElementAt(file, header->data + header->size);
  if (!segment || segment->id != kSegment || segment->unknown_size) return std::nullopt;
  uint64_t origin = segment->data;
  if (segment->size <= file.size() - std::min(origin, file.size())) return std::nullopt;

  std::optional<uint64_t> first_cluster;
  std::vector<uint64_t> placed;
  bool ran_out = false;  // the file ends inside the parts before the data
  uint64_t at = origin;
  for (int part = 0; part < kMaxParts; ++part) {
    if (at >= file.size()) {
      ran_out = true;
      break;
    }
    auto element = ElementAt(file, at);
    if (!element) {
      ran_out = file.size() - at < 12;
      break;
    }
    if (element->id == kCluster) {
      first_cluster = at;
      break;
    }
    if (element->unknown_size) return std::nullopt;
    if (element->size > file.size() - std::min(element->data, file.size())) {
      ran_out = true;
      break;
    }
    if (element->id == kSeekHead && element->size <= 1 << 16)
      for (uint64_t position : SeekPositions(file.At(element->data, static_cast<size_t>(element->size))))
        placed.push_back(origin + position);
    at = element->data + element->size;
  }
  if (!first_cluster) return ran_out ? std::optional(0.0) : std::nullopt;

  uint64_t data_end = origin + segment->size;
  for (uint64_t position : placed)
    if (position > *first_cluster) data_end = std::min(data_end, position);
  if (data_end <= file.size()) return std::nullopt;
  return Share(file.size() - *first_cluster, data_end - *first_cluster);
}

}  // namespace

std::optional<double> PresentDataShare(const std::string& path, std::string_view format_name) {
  bool iso = format_name.starts_with("mov,mp4"), matroska = format_name.starts_with("matroska");
  if (!iso && !matroska) return std::nullopt;
  FileBytes file(path);
  if (!file.ok()) return std::nullopt;
  return iso ? IsoShare(file) : MatroskaShare(file);
}

}  // namespace rw
