#pragma once
// Value-or-error returns used across every layer. The error is a message that
// already carries its cause; callers put their own context in front of it.
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace rw {

template <class T>
using Expected = tl::expected<T, std::string>;

inline tl::unexpected<std::string> Fail(std::string message) {
  return tl::unexpected<std::string>(std::move(message));
}

}  // namespace rw
