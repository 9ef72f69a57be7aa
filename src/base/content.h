#pragma once
// Content items a tool result carries beyond its text, kept by the jobs
// that carry results as well as by the protocol layer that renders them.
#include <string>

namespace rw {

// An image a tool shows the client, after its text.
struct ImageContent {
  std::string data;  // the image's bytes, Base64-encoded
  std::string mime_type;
};

}  // namespace rw
