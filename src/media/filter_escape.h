#pragma once
// Text placed inside a quoted option value of an ffmpeg filter graph (a
// watermark text, a subtitle path, a font name) goes through this one
// function, so it can neither end the value nor change the graph.
#include <string>
#include <string_view>

#include "base/paths.h"

namespace rw {

// Returns `value` escaped for use between single quotes as one option value
// of a filter inside a filter graph:
//   "drawtext=text='" + EscapeFilterValue(text) + "':fontsize=24"
//   "subtitles='" + EscapeFilterValue(path) + "'"
// ffmpeg unquotes such a value twice, first as part of the graph and then as
// part of the filter's option list; after both passes the filter receives
// exactly `value`, whatever it holds. For the option list, \ ' : = and the
// white space characters space, tab, LF and CR are preceded by a backslash
// ("=" so that a positional value such as a file name a=b.srt is not read as
// an option named a; white space so that it survives at either end). For the
// graph, each ' then closes the quote, is written as \' and reopens it.
// Characters of the graph syntax ([ ] , ;) need nothing inside the quotes.
// A NUL byte cannot travel in a program argument and is dropped.
//
// A filter's own expansion of the text it receives (drawtext's % and \) is
// not escaped here: use the filter's literal mode (drawtext's expansion=none).
std::string EscapeFilterValue(std::string_view value);

// A subtitle file's path, escaped as above, for the subtitles filter:
//   "subtitles='" + EscapeSubtitlesPath(path) + "'"
// In the Windows style every "\" becomes "/" first, which the system reads
// as the same separator, so D:\out\talk.vi.srt is written D\:/out/talk.vi.srt.
// In the POSIX style a "\" is an ordinary file-name character and is kept.
std::string EscapeSubtitlesPath(std::string_view path, PathStyle style = kNativePathStyle);

}  // namespace rw
