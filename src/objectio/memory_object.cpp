#include "objectio/memory_object.h"

#include <algorithm>

#include "objectio/callback_handles.h"

namespace vqsm {

class MemoryObjectHandle final : public CXiolib_callback_handle {
 public:
  MemoryObjectHandle(const void* name, std::span<const std::byte> buffer, size_t size)
      : CXiolib_callback_handle(name), buffer_(buffer), size_(std::min(size, buffer.size())) {}

  bool Close() override {
    position_ = 0;
    return true;
  }

  std::optional<uint32_t> Read(std::span<std::byte> out) override {
    if (position_ > size_) return std::nullopt;
    const auto bytes = buffer_.subspan(position_, std::min(out.size(), size_ - position_));
    std::ranges::copy(bytes, out.begin());
    position_ += bytes.size();
    return bytes.size();
  }

  std::optional<uint32_t> Write(std::span<const std::byte> /*data*/) override {
    return std::nullopt;
  }

  bool Seek(int64_t offset, SeekOrigin origin) override {
    const auto target = ResolveSeek(offset, origin, position_, size_);
    if (!target || *target > buffer_.size()) return false;
    position_ = static_cast<size_t>(*target);
    return true;
  }

  std::optional<uint64_t> Tell() override { return position_; }
  std::optional<uint64_t> GetSize() override { return size_; }

  bool SetSize(int64_t size) override {
    if (static_cast<uint64_t>(size) > buffer_.size()) return false;
    size_ = static_cast<size_t>(size);
    return true;
  }

  /// A call that found the handle just before its removal must not reach the owner's buffer.
  void ForgetBuffer() {
    buffer_ = {};
    size_ = 0;
    position_ = 0;
  }

 private:
  std::span<const std::byte> buffer_;
  size_t size_;
  size_t position_ = 0;
};

ScopedMemoryObject::ScopedMemoryObject(const void* name, std::span<const std::byte> buffer,
                                       size_t size)
    : handle_(std::make_shared<MemoryObjectHandle>(name, buffer, size)) {
  if (CXiolibCallbackList* list = CXiolibCallbackList::Current()) list->Append(handle_);
}

ScopedMemoryObject::~ScopedMemoryObject() {
  if (CXiolibCallbackList* list = CXiolibCallbackList::Current()) list->RemoveAndDelete(*handle_);
  const std::lock_guard lock(handle_->Lock());
  handle_->ForgetBuffer();
}

}  // namespace vqsm
