#pragma once
// Path syntax. Paths are handled as text with '/' as the separator; '\' also
// ends an element where a name is taken apart (a client may send either).
#include <string>
#include <string_view>

namespace rw {

// Lexical clean-up: repeated separators collapse, "." elements disappear and
// ".." removes the element before it ("" becomes ".").
std::string CleanPath(std::string_view path);

// Joins the non-empty parts with '/' and cleans the result.
std::string JoinPath(std::string_view a, std::string_view b);

bool IsAbsPath(std::string_view path);

// The last element of `path`, trailing separators ignored ("/" and "\" both
// separate); "." for an empty path.
std::string BaseName(std::string_view path);

// The text from the last "." of the last element to the end, or "" when that
// element has no ".".
std::string Extension(std::string_view path);

// The directory part of `path`, cleaned ("." when there is none).
std::string DirName(std::string_view path);

// A path that a program reads by position must not look like an option:
// one that begins with "-" is handed on as "./" followed by it.
std::string PositionalPath(std::string_view path);

}  // namespace rw
