#pragma once
// How an output path ends an ffmpeg command so that ffmpeg writes exactly
// that one file.
#include <string>
#include <vector>

#include "base/expected.h"

namespace rw {

// ffmpeg's image muxer (chosen for .jpg, .png and the like) reads a "%" in an
// output name as a frame-number pattern ("shot%03d.png") and writes numbered
// files beside the named one. For such a name this returns "-update", "1" and
// the path, which makes the muxer write the name as given; any other name is
// returned alone. Other muxers ignore the option.
std::vector<std::string> ExactOutputArgs(const std::string& output);

// Permission bits (less the umask) of the files the tools write: media as
// ffmpeg would create them, subtitle texts readable by all, writable by the
// owner only.
inline constexpr unsigned kMediaFileMode = 0666;
inline constexpr unsigned kSubtitleFileMode = 0644;

// A new, empty, hidden file beside `output` for a program to write before
// the result is moved over `output`: ".<name>.<8 random characters><ext>",
// where <ext> is `output`'s extension, so programs that choose a format by
// the extension choose the same one. A long name is shortened (at a whole
// character) so that the file's name stays within what systems allow. It is
// created with `mode` less the umask, which the renamed result keeps.
Expected<std::string> CreateTempBeside(const std::string& output, unsigned mode = kMediaFileMode);

// Writes `data` as the file `path` by way of a temporary file beside it, so
// that what was at `path` is replaced only by the whole new text; the file
// gets `mode` less the umask (by default that of the texts the tools write:
// subtitles, transcripts, caption scripts).
Expected<void> WriteFinished(const std::string& path, const std::string& data, unsigned mode = kSubtitleFileMode);

}  // namespace rw
