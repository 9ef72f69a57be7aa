#pragma once
// The one command line a Windows child receives. A Windows program gets its
// arguments as a single text and splits it itself (CommandLineToArgvW, or the
// C runtime before main); this writes an argument list so that both readers
// recover every argument exactly. Plain string work, so it is tested anywhere.
#include <string>
#include <vector>

namespace rw {

// Joins `argv` with single blanks. An argument without blanks, tabs, line
// breaks or double quotes is written as it is; any other (and the empty one)
// is put in double quotes, each quote inside written as \" and backslashes
// doubled only where they precede a quote or the closing quote. "" is never
// used as an escape. argv[0] is quoted the same way; a program's path holds
// no quote and ends in no backslash, so the special reading of the first
// word gives it back as well.
std::string BuildCommandLine(const std::vector<std::string>& argv);

}  // namespace rw
