#include "base/context.h"

#include <algorithm>

namespace rw {

Context::Context() { Open(); }

Context::Context(const Context& parent, CallScope* scope) : parent_(&parent), scope_(scope) {
  Open();
  std::lock_guard lock(parent.children_mu_);
  parent.children_.push_back(this);
  // Checked under the parent's lock: a Cancel of the parent either saw this
  // context in its list or had set its flag before we looked.
  if (parent.Cancelled()) Cancel();
}

Context::~Context() {
  if (parent_) {
    std::lock_guard lock(parent_->children_mu_);
    auto& list = parent_->children_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
  Close();
}

void Context::Cancel() {
  std::lock_guard lock(children_mu_);
  if (!cancelled_.exchange(true, std::memory_order_acq_rel)) Wake();
  for (Context* child : children_) child->Cancel();
}

}  // namespace rw
