#include "media/concat_list.h"

#include "base/fs.h"

namespace rw {

bool ConcatListSafe(const std::string& path) { return path.find_first_of(std::string("\n\r\0", 3)) == std::string::npos; }

std::string ConcatListText(const std::vector<std::string>& clips) {
  std::string text;
  for (const std::string& clip : clips) {
    text += "file '";
    for (char c : clip) {
      // Inside single quotes everything is literal up to the next quote, so a
      // quote closes, is written escaped, and the quoting reopens.
      if (c == '\'')
        text += "'\\''";
      else
        text += c;
    }
    text += "'\n";
  }
  return text;
}

Expected<void> WriteConcatList(const std::string& list_path, const std::vector<std::string>& clips) {
  for (const std::string& clip : clips) {
    // A line break would start a directive of its own in the list.
    if (!ConcatListSafe(clip))
      return Fail("cannot write concat list " + list_path +
                  ": a clip path holds a line feed, carriage return or NUL byte");
  }
  return WriteFile(list_path, ConcatListText(clips), 0644);
}

}  // namespace rw
