#pragma once
// Content items of a tool result beyond its text.
#include <string>

namespace rw {

// An image a tool shows the client, after its text.
struct ImageContent {
  std::string data;  // the image's bytes, Base64-encoded
  std::string mime_type;
};

}  // namespace rw
