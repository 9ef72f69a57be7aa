#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

#include "base/random.h"

namespace rw {

unsigned char SecureRandomByte() {
  unsigned char byte;
  for (;;) {
    ssize_t n = ::getrandom(&byte, 1, 0);
    if (n == 1) return byte;
    if (n < 0 && errno != EINTR) std::abort();  // no secure source: nothing safe to hand out
  }
}

}  // namespace rw
