#pragma once
// Path syntax. Paths are handled as text in one of two styles:
//
// POSIX: '/' is the separator; '\' also ends an element where a name is
// taken apart (BaseName, Extension: a client may send either).
//
// Windows: '\' and '/' both separate and cleaned paths use '\'. A path may
// begin with a volume, kept as its root (separators written as '\', letter
// case as given):
//   C:\x, C:/x     a drive, fully qualified (absolute)
//   D:clip.mp4     a drive without a root: relative to that drive's current
//                  directory, so not absolute
//   \x             rooted on the current drive: not absolute either
//   \\server\share\x   a UNC share; ".." cannot climb above \\server\share
//   \\?\C:\x, \\?\UNC\server\share\x   long-path forms, kept as the root
//                  (\\?\C:, \\?\UNC\server\share) and cleaned after it
//   \\.\COM1       the device namespace: kept as a root, never a file (see
//                  NamesDevice)
// The functions take the style last; it defaults to the style of the system
// the program is built for.
#include <initializer_list>
#include <string>
#include <string_view>

namespace rw {

enum class PathStyle { kPosix, kWindows };

#ifdef _WIN32
inline constexpr PathStyle kNativePathStyle = PathStyle::kWindows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::kPosix;
#endif

// Lexical clean-up: repeated separators collapse, "." elements disappear and
// ".." removes the element before it ("" becomes "."). ".." at a root stays
// at the root (C:\.. is C:\); a relative path keeps its leading ".."
// elements (a drive-relative one too: D:..\x).
std::string CleanPath(std::string_view path, PathStyle style = kNativePathStyle);

// Joins the non-empty parts with the separator and cleans the result. In the
// Windows style `b` is read as the system reads it with `a` as the current
// directory: a `b` with its own root or another volume (\x, C:\x, E:x,
// \\server\share\x) does not go below `a` (\x takes a's volume: C:\out and
// \x give C:\x), and D:x goes below a directory on D: (D:\out and D:x give
// D:\out\x).
std::string JoinPath(std::string_view a, std::string_view b, PathStyle style = kNativePathStyle);

// POSIX: begins with '/'. Windows: fully qualified, i.e. C:\x, C:/x, UNC and
// \\?\ paths; \x and D:x depend on the current drive or directory and are
// not absolute.
bool IsAbsPath(std::string_view path, PathStyle style = kNativePathStyle);

// The last element of `path`, trailing separators ignored ("/" and "\" both
// separate); "." for an empty path; a path of separators only gives one
// separator. In the Windows style the volume is not part of any element
// (D:clip.mp4 gives clip.mp4, C: gives ".", C:\ gives "\").
std::string BaseName(std::string_view path, PathStyle style = kNativePathStyle);

// The text from the last "." of the last element to the end, or "" when that
// element has no ".".
std::string Extension(std::string_view path, PathStyle style = kNativePathStyle);

// True when the Extension of `path`, in lower case, is one of `extensions`
// (".mp4", ".mkv").
bool ExtensionIn(std::string_view path, std::initializer_list<std::string_view> extensions);

// `path` without its Extension ("/a/clip.final.mp4" gives "/a/clip.final").
std::string WithoutExtension(std::string_view path, PathStyle style = kNativePathStyle);

// The directory part of `path`, cleaned ("." when there is none; a volume
// keeps its root: C:\x gives C:\, D:x gives D:).
std::string DirName(std::string_view path, PathStyle style = kNativePathStyle);

// A path that a program reads by position must not look like an option:
// one that begins with "-" is handed on as "./" followed by it (Windows
// reads "/" as a separator too, so the same form serves both styles).
std::string PositionalPath(std::string_view path);

// True for a name that Windows opens as a device rather than as a file:
// CON, PRN, AUX, NUL, COM0..COM9, LPT0..LPT9 (also with the superscript
// digits 1, 2 and 3), CONIN$ and CONOUT$, in any letter case, also followed
// by an extension or a stream (nul.mp4, com1.tar.gz, con:x) and with blanks
// before the extension or at the end (con .mp4, "nul ").
bool IsReservedDeviceName(std::string_view name);

// True when writing to `path` would reach a device instead of a file: in the
// Windows style an element that is a reserved device name (C:\out\nul.mp4,
// nul\x.mp4) or a path in the device namespace (\\.\COM1, and \\?\ followed
// by anything but a drive or UNC). Never in the POSIX style, where these are
// ordinary names.
bool NamesDevice(std::string_view path, PathStyle style = kNativePathStyle);

}  // namespace rw
