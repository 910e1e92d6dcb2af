/*
 * Draws ids for objects and finds them again by id and type under one lock; the objects themselves
 * are neither used nor freed.
 */
#include "scanner/model/callback_ids.h"

namespace vqsm {

uint32_t CallbackIdRegistry::Insert(Entry entry) {
  const std::lock_guard lock(lock_);
  while (true) {
    const uint32_t id = ++lastId_;
    // Passes over 0 to 3, also after the counter wraps, and over ids still in use.
    if (id >= kFirstCallbackId && entries_.emplace(id, entry).second) return id;
  }
}

void* CallbackIdRegistry::Lookup(uint32_t id, const std::type_info& type) const {
  const std::lock_guard lock(lock_);
  const auto found = entries_.find(id);
  return found != entries_.end() && *found->second.type == type ? found->second.object : nullptr;
}

void CallbackIdRegistry::Unregister(uint32_t id) {
  const std::lock_guard lock(lock_);
  entries_.erase(id);
}

void CallbackIdRegistry::Clear() {
  const std::lock_guard lock(lock_);
  entries_.clear();
}

}  // namespace vqsm
