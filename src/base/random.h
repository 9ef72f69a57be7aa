#pragma once

namespace rw {

// One byte from the operating system's secure random source.
unsigned char SecureRandomByte();

}  // namespace rw
