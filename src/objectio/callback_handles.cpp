/*
 * Keeps the open callback handles in a vector under one lock and publishes the list through a
 * global pointer, by which the two free functions reach it. The registry learns of a handle before
 * the vector holds it, and forgets it after the vector has let it go. Lookups return shared
 * pointers, so a handle that is removed just after it was found stays alive for its finder.
 */
#include "objectio/callback_handles.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace vqsm {
namespace {

std::atomic<CXiolibCallbackList*> g_callbackList = nullptr;

}  // namespace

CXiolibCallbackList::CXiolibCallbackList(CallbackIdRegistry& ids) : ids_(ids) {
  g_callbackList = this;
}

CXiolibCallbackList::~CXiolibCallbackList() {
  g_callbackList = nullptr;
  for (const CallbackHandlePtr& handle : handles_) ids_.Unregister(handle->Id());
}

CXiolibCallbackList* CXiolibCallbackList::Current() { return g_callbackList; }

uint32_t CXiolibCallbackList::Append(const CallbackHandlePtr& handle) {
  handle->id_ = ids_.Register(handle.get());
  // If push_back throws, the id is given back, so the registry keeps no entry for a handle that
  // the list does not hold.
  ScopeExit withdraw([&] { ids_.Unregister(handle->id_); });
  const std::lock_guard lock(lock_);
  handles_.push_back(handle);
  withdraw.Dismiss();
  return handle->id_;
}

void CXiolibCallbackList::RemoveAndDelete(const CXiolib_callback_handle& handle) {
  CallbackHandlePtr removed;  // Deleted outside the lock, as that may close a file.
  {
    const std::lock_guard lock(lock_);
    const auto found = std::ranges::find(handles_, handle.Id(), &CXiolib_callback_handle::Id);
    if (found == handles_.end()) return;
    removed = std::move(*found);
    handles_.erase(found);
  }
  ids_.Unregister(removed->Id());
}

CallbackHandlePtr CXiolibCallbackList::FindById(uint32_t id) {
  const std::lock_guard lock(lock_);
  const auto found = std::ranges::find(handles_, id, &CXiolib_callback_handle::Id);
  return found == handles_.end() ? nullptr : *found;
}

CallbackHandlePtr CXiolibCallbackList::FindByName(const void* name) {
  // Disk files have a null name, so a search for null would otherwise match the first of them.
  if (!name) return nullptr;
  const std::lock_guard lock(lock_);
  const auto found = std::ranges::find(handles_, name, &CXiolib_callback_handle::Name);
  return found == handles_.end() ? nullptr : *found;
}

CallbackHandlePtr FindXiolibCallbackHandleById(uint32_t id) {
  CXiolibCallbackList* list = CXiolibCallbackList::Current();
  return list ? list->FindById(id) : nullptr;
}

CallbackHandlePtr FindXiolibCallbackHandleByName(const void* name) {
  CXiolibCallbackList* list = CXiolibCallbackList::Current();
  return list ? list->FindByName(name) : nullptr;
}

}  // namespace vqsm
