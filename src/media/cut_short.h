#pragma once
// Whether a media file ends before the data its container announces (a
// recording cut off by a crash, a download stopped half way), told from the
// sizes the container writes in front of its parts: an MP4-family file's
// top-level boxes, a Matroska or WebM file's segment and the place its
// index begins. Only a few bytes at the start of each part are read, never
// the media data itself, so a whole two-hour file costs a handful of reads.
#include <optional>
#include <string>
#include <string_view>

namespace rw {

// For a file of `format_name` (ffprobe's "mov,mp4,m4a,3gp,3g2,mj2" or
// "matroska,webm") whose media data stops before the end its container
// announces: the share of that data the file holds, from 0 to 1. Nothing
// for a file that holds all of it (an index cut off after the data counts
// as whole), a container that does not say where its data ends (a live
// Matroska stream, fragmented MP4), another format or a file that cannot be
// read.
std::optional<double> PresentDataShare(const std::string& path, std::string_view format_name);

}  // namespace rw
