#pragma once
#include <string>
#include <string_view>

#include "base/expected.h"

namespace rw {

// Standard Base64 with padding. Fails with "illegal base64 data at input byte N".
Expected<std::string> DecodeBase64(std::string_view in);
std::string EncodeBase64(std::string_view in);

}  // namespace rw
