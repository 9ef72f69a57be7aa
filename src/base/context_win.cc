#include <windows.h>

#include "base/context.h"

namespace rw {

void Context::Open() {
  // Manual reset: once set it stays signalled for every waiter.
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event) wake_read_ = reinterpret_cast<intptr_t>(event);
}

void Context::Close() {
  if (wake_read_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(wake_read_));
}

void Context::Wake() {
  if (wake_read_ != -1) ::SetEvent(reinterpret_cast<HANDLE>(wake_read_));
}

}  // namespace rw
