// Configuration-file text through the decoder: never crashes, never throws.
#include <cstdint>
#include <string_view>

#include "config/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rw::Config config;
  rw::ApplyConfigFile(config, std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
