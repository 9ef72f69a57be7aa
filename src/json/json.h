#pragma once
// The JSON value type used everywhere. Objects keep the order in which they
// were built; the writer sorts keys where a rendering asks for it.
#include <nlohmann/json.hpp>

namespace rw {
using Json = nlohmann::ordered_json;
}  // namespace rw
