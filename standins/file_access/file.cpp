/*
 * Gives one interface to two kinds of bytes: files that the host opens, reached through its
 * callbacks, and unpacked members, read from a scratch buffer. OpenDiskFile and OpenContent make
 * them. Readers of containers use ReadAt, which borrows the position and puts it back, so that
 * their reading does not disturb the caller's. Content holds a member's bytes while they are
 * unpacked and moves them to another buffer on request.
 */
#include "file_access/file.h"

#include <windows.h>

#include <algorithm>
#include <limits>

namespace xio {
namespace {

// `otherwise` is the caller's error for its kind of operation. It also covers ERROR_SUCCESS, which
// is what remains when the host refuses without setting an error.
Error FromWin32(DWORD error, Error otherwise) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return VQSM_XIO_ERROR_FILE_NOT_FOUND;
    case ERROR_PATH_NOT_FOUND:
      return VQSM_XIO_ERROR_PATH_NOT_FOUND;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return VQSM_XIO_ERROR_ACCESS_DENIED;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return VQSM_XIO_ERROR_SHARING_VIOLATION;
    case ERROR_DISK_FULL:
      return VQSM_XIO_ERROR_DISK_FULL;
    default:
      return otherwise;
  }
}

// The id is present only while the file is open. Call tests it first, so after Close nothing more
// reaches the host, and the destructor's own Close does not close the id twice.
class DiskFile final : public File {
 public:
  DiskFile(const XioFileCallbacks& host, uint32_t id) : host_(host), id_(id) {}
  ~DiskFile() override { Close(); }

  Error Read(std::span<std::byte> buffer, uint32_t& read) override {
    return Call(VQSM_XIO_ERROR_READ, host_.Read, buffer.data(), buffer.size(), &read);
  }
  Error Write(std::span<const std::byte> data, uint32_t& written) override {
    return Call(VQSM_XIO_ERROR_WRITE, host_.Write, data.data(), data.size(), &written);
  }
  Error Seek(int64_t offset, uint32_t origin) override {
    return Call(VQSM_XIO_ERROR_SEEK, host_.Seek64, offset, origin);
  }
  Error Tell(uint64_t& position) override {
    return Call(VQSM_XIO_ERROR_SEEK, host_.Tell64, &position);
  }
  Error GetSize(uint64_t& size) override {
    return Call(VQSM_XIO_ERROR_READ, host_.GetSize64, &size);
  }
  Error SetSize(int64_t size) override { return Call(VQSM_XIO_ERROR_WRITE, host_.SetSize64, size); }

  Error GetOSHandle(uint32_t& handle) override {
    handle = id_.value_or(0);
    return kOk;
  }

  Error Close() override {
    const Error error = Call(VQSM_XIO_ERROR_FAILED, host_.Close);
    // Dropped even when the host reports a failure, so that the id is not closed again.
    id_.reset();
    return error;
  }

 private:
  template <typename Callback, typename... Args>
  Error Call(Error failure, Callback* callback, Args... args) {
    if (!id_) return VQSM_XIO_ERROR_INVALID_HANDLE;
    SetLastError(ERROR_SUCCESS);  // Not every refusal of the host sets one.
    return callback(*id_, args...) ? kOk : FromWin32(host_.GetLastError(), failure);
  }

  const XioFileCallbacks& host_;
  std::optional<uint32_t> id_;
};

class MemberFile final : public File {
 public:
  explicit MemberFile(std::shared_ptr<const Content> content) : content_(std::move(content)) {}

  Error Read(std::span<std::byte> buffer, uint32_t& read) override {
    if (!content_) return VQSM_XIO_ERROR_INVALID_HANDLE;
    // Standing exactly at the end is no error: in a member of 10 bytes, position 10 reads 0 bytes
    // and position 11 fails.
    if (static_cast<uint64_t>(position_) > Size()) return VQSM_XIO_ERROR_END_OF_FILE;
    const auto rest = content_->Bytes().subspan(static_cast<size_t>(position_));
    read = std::min(rest.size(), buffer.size());
    std::ranges::copy(rest.first(read), buffer.begin());
    position_ += read;
    return kOk;
  }

  Error Seek(int64_t offset, uint32_t origin) override {
    // The -1 remains for an origin that is none of the three, and is refused below like any
    // negative target. From the end the offset counts backwards: 10 in a member of 100 bytes leads
    // to 90. A target past the end is accepted, and a refused seek leaves the position as it was.
    int64_t target = origin == VQSM_XIO_SEEK_BEGIN ? offset : -1;
    const bool overflow =
        (origin == VQSM_XIO_SEEK_CURRENT && __builtin_add_overflow(position_, offset, &target)) ||
        (origin == VQSM_XIO_SEEK_END && __builtin_sub_overflow(Size(), offset, &target));
    if (overflow || target < 0) return VQSM_XIO_ERROR_SEEK;
    position_ = target;
    return kOk;
  }

  Error Tell(uint64_t& position) override {
    position = position_;
    return kOk;
  }
  Error GetSize(uint64_t& size) override {
    size = Size();
    return kOk;
  }
  Error Close() override {
    content_.reset();
    return kOk;
  }

  Error Write(std::span<const std::byte> /*data*/, uint32_t& /*written*/) override {
    return VQSM_XIO_ERROR_ACCESS_DENIED;
  }
  Error SetSize(int64_t /*size*/) override { return VQSM_XIO_ERROR_ACCESS_DENIED; }
  Error GetOSHandle(uint32_t& /*handle*/) override { return VQSM_XIO_ERROR_NOT_SUPPORTED; }

 private:
  size_t Size() const { return content_ ? content_->Bytes().size() : 0; }

  std::shared_ptr<const Content> content_;
  int64_t position_ = 0;
};

}  // namespace

std::optional<uint32_t> File::ReadAt(uint64_t offset, std::span<std::byte> buffer) {
  uint64_t position = 0;
  if (Tell(position) != kOk) return std::nullopt;
  uint32_t read = 0;
  const bool succeeded =
      Seek(static_cast<int64_t>(offset), VQSM_XIO_SEEK_BEGIN) == kOk && Read(buffer, read) == kOk;
  // Done after a failed seek or read as well.
  Seek(static_cast<int64_t>(position), VQSM_XIO_SEEK_BEGIN);
  return succeeded ? std::optional(read) : std::nullopt;
}

Content::~Content() {
  if (buffer_.data()) host_.ReleaseScratchBuffer(buffer_.data(), 0);
}

Error Content::Reserve(uint64_t needed, uint64_t wanted) {
  constexpr uint64_t kLargestRequest = std::numeric_limits<int32_t>::max();
  if (needed > kLargestRequest) return VQSM_XIO_ERROR_TOO_LARGE;
  void* data = nullptr;
  uint32_t granted = 0;
  const auto request = static_cast<uint32_t>(std::min(wanted, kLargestRequest));
  if (!host_.GetScratchBuffer(&data, request, &granted)) return VQSM_XIO_ERROR_OUT_OF_MEMORY;

  // `other` owns the grant at once, so that a buffer that is too small is released on return.
  // After the swap it owns the old buffer and releases that instead.
  Content other(host_);
  other.buffer_ = {static_cast<std::byte*>(data), granted};
  if (granted < needed) return VQSM_XIO_ERROR_TOO_LARGE;
  // `needed` must not be less than what is held, or the copy might not fit. FillContent keeps to
  // this: with 65536 bytes held and no larger stated size, it needs 65537 and wants 262144.
  std::ranges::copy(Bytes(), other.buffer_.begin());
  std::swap(buffer_, other.buffer_);
  return kOk;
}

Error OpenDiskFile(const XioFileCallbacks& host, DiskName name, uint32_t mode, uint32_t attributes,
                   uint32_t share, std::unique_ptr<File>& file) {
  uint32_t id = 0;
  if (host.Open(&id, name.text, name.isWide, mode, attributes, share)) {
    file = std::make_unique<DiskFile>(host, id);
    return kOk;
  }
  const Error error = FromWin32(host.GetLastError(), VQSM_XIO_ERROR_FAILED);
  // Refusing a mode other than reading gets an error of its own, so that the caller can tell it
  // from a file that cannot even be read.
  const bool refused =
      error == VQSM_XIO_ERROR_ACCESS_DENIED || error == VQSM_XIO_ERROR_SHARING_VIOLATION;
  return refused && mode != VQSM_XIO_MODE_READ ? Error{VQSM_XIO_ERROR_NOT_WRITABLE} : error;
}

std::unique_ptr<File> OpenContent(std::shared_ptr<const Content> content) {
  return std::make_unique<MemberFile>(std::move(content));
}

}  // namespace xio
