#include "objectio/cached_file_handle.h"

#include <utility>

namespace vqsm {

bool CachedFileHandle::AttachReader(std::unique_ptr<ISourceReader> reader, CacheMode mode) {
  cache_ = CBlockReadCache::Attach(std::move(reader), mode);
  return cache_ != nullptr;
}

HANDLE CachedFileHandle::GetOSHandle() const {
  return cache_ ? cache_->Reader().GetOSHandle() : nullptr;
}

bool CachedFileHandle::Close() {
  cache_.reset();
  return true;
}

std::optional<uint32_t> CachedFileHandle::Read(std::span<std::byte> buffer) {
  return cache_ ? cache_->Read(buffer) : std::nullopt;
}

std::optional<uint32_t> CachedFileHandle::Write(std::span<const std::byte> data) {
  return cache_ ? cache_->Write(data) : std::nullopt;
}

bool CachedFileHandle::Seek(int64_t offset, SeekOrigin origin) {
  return cache_ && cache_->Seek(offset, origin);
}

std::optional<uint64_t> CachedFileHandle::Tell() {
  return cache_ ? cache_->GetPosition() : std::nullopt;
}

std::optional<uint64_t> CachedFileHandle::GetSize() {
  return cache_ ? cache_->Reader().GetSize() : std::nullopt;
}

bool CachedFileHandle::SetSize(int64_t size) { return cache_ && cache_->SetEndOfFile(size); }

}  // namespace vqsm
