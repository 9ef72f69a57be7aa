#pragma once
// Text placed inside a quoted option value of an ffmpeg filter graph (a
// watermark text, a subtitle path, a font name) goes through this one
// function, so it can neither end the value nor change the graph.
#include <string>
#include <string_view>

namespace rw {

// Returns the value escaped for use between single quotes in a filter
// argument, as in "drawtext=text='" + EscapeFilterValue(text) + "':...".
std::string EscapeFilterValue(std::string_view value);

}  // namespace rw
