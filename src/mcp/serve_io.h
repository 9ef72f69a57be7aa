#pragma once
// What serving needs of the operating system: reading standard input while
// watching a context, and writing standard output in full. The serving loop
// (serve.cc) is the same everywhere; these are its system twins.
#include <cstddef>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/expected.h"

namespace rw {

// The input side of one session, on a descriptor (a C runtime descriptor on
// Windows). Used by one thread.
class ServeInput {
 public:
  explicit ServeInput(int fd);
  ~ServeInput();
  ServeInput(const ServeInput&) = delete;
  ServeInput& operator=(const ServeInput&) = delete;

  struct Chunk {
    enum class Kind { kData, kEnd, kCancelled, kError };
    Kind kind = Kind::kData;
    size_t size = 0;    // bytes placed in the buffer (kData)
    std::string error;  // what failed (kError), e.g. "read /dev/stdin: ..."
  };
  // Waits for input and reads what there is, at most `size` bytes, into
  // `buf`. Returns at once with kCancelled when `ctx` is cancelled while it
  // waits; kEnd at the end of input.
  Chunk Read(char* buf, size_t size, const Context& ctx);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The output side of one session. Used by one thread.
class ServeOutput {
 public:
  explicit ServeOutput(int fd);
  ~ServeOutput();
  ServeOutput(const ServeOutput&) = delete;
  ServeOutput& operator=(const ServeOutput&) = delete;

  // Writes all of `data`. A write that cannot go on because the client does
  // not read fails with "context canceled" once `ctx` is cancelled, where
  // the system lets a stop end it.
  Expected<void> WriteAll(const std::string& data, const Context& ctx);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rw
