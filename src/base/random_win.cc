#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>

#include "base/random.h"

namespace rw {

unsigned char SecureRandomByte() {
  unsigned char byte;
  if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, &byte, 1, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    std::abort();  // no secure source: nothing safe to hand out
  return byte;
}

}  // namespace rw
