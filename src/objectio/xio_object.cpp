#include "objectio/xio_object.h"

#include <limits>

#include "host/util/bounded_text.h"

namespace vqsm {
namespace {

/// Calls a function whose last argument receives its answer.
template <typename Value, typename Function, typename... Args>
std::optional<Value> Fetch(Function* function, Args... args) {
  Value value = 0;
  if (!function(args..., &value)) return std::nullopt;
  return value;
}

bool FitsNarrowFunction(int64_t value) {
  return value >= std::numeric_limits<int32_t>::min() &&
         value < std::numeric_limits<int32_t>::max();
}

}  // namespace

LocalXioObject::~LocalXioObject() {
  if (closeWhenDestroyed_) Close();
}

bool LocalXioObject::Close() { return callbacks_.Close(id_) != 0; }

std::optional<uint64_t> LocalXioObject::GetSize() {
  return Fetch<uint64_t>(callbacks_.GetSize64, id_);
}

bool LocalXioObject::SetSize(int64_t size) { return callbacks_.SetSize64(id_, size) != 0; }

bool LocalXioObject::Seek(int64_t offset, SeekOrigin origin) {
  return callbacks_.Seek64(id_, offset, static_cast<uint32_t>(origin)) != 0;
}

std::optional<uint64_t> LocalXioObject::Tell() { return Fetch<uint64_t>(callbacks_.Tell64, id_); }

std::optional<uint32_t> LocalXioObject::Read(void* buffer, uint32_t size) {
  return Fetch<uint32_t>(callbacks_.Read, id_, buffer, size);
}

std::optional<uint32_t> LocalXioObject::Write(const void* buffer, uint32_t size) {
  return Fetch<uint32_t>(callbacks_.Write, id_, buffer, size);
}

bool LocalXioObject::GetFullName(std::span<char> name) {
  if (name_.size() >= name.size()) return false;
  CopyTruncated(name, name_);
  return true;
}

LibraryXioObject::~LibraryXioObject() {
  if (closeWhenDestroyed_) Close();
}

bool LibraryXioObject::Close() { return functions_.xioCloseFile(handle_) != 0; }

std::optional<uint64_t> LibraryXioObject::GetSize() {
  if (functions_.xioGetFileSizeEx) return Fetch<uint64_t>(functions_.xioGetFileSizeEx, handle_);
  return Fetch<int32_t>(functions_.xioGetFileSize, handle_);
}

bool LibraryXioObject::SetSize(int64_t size) {
  if (functions_.xioSetFileSizeEx) return functions_.xioSetFileSizeEx(handle_, size) != 0;
  return FitsNarrowFunction(size) &&
         functions_.xioSetFileSize(handle_, static_cast<int32_t>(size)) != 0;
}

bool LibraryXioObject::Seek(int64_t offset, SeekOrigin origin) {
  const auto from = static_cast<uint32_t>(origin);
  if (functions_.xioSeekFileEx) return functions_.xioSeekFileEx(handle_, offset, from) != 0;
  return FitsNarrowFunction(offset) &&
         functions_.xioSeekFile(handle_, static_cast<int32_t>(offset), from) != 0;
}

std::optional<uint64_t> LibraryXioObject::Tell() {
  if (functions_.xioTellFileEx) return Fetch<uint64_t>(functions_.xioTellFileEx, handle_);
  return Fetch<int32_t>(functions_.xioTellFile, handle_);
}

std::optional<uint32_t> LibraryXioObject::Read(void* buffer, uint32_t size) {
  return Fetch<uint32_t>(functions_.xioReadFile, handle_, buffer, size);
}

std::optional<uint32_t> LibraryXioObject::Write(const void* buffer, uint32_t size) {
  return Fetch<uint32_t>(functions_.xioWriteFile, handle_, buffer, size);
}

bool LibraryXioObject::GetFullName(std::span<char> name) {
  // The library is told no size, so it never gets the caller's buffer.
  char fullName[VQSM_XIO_FULL_NAME_SIZE] = {};
  if (name.empty() || !functions_.xioGetFullFileName(handle_, fullName)) return false;
  CopyTruncated(name, FieldText(fullName));
  return true;
}

std::optional<uint32_t> LibraryXioObject::GetOSHandle() {
  return Fetch<uint32_t>(functions_.xioGetOSFileHandle, handle_);
}

}  // namespace vqsm
