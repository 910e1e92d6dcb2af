/// The source reader on a Win32 file handle. Used by one thread at a time.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "host/util/handles.h"
#include "objectio/source_reader.h"
#include "vqsm/file_access.h"

namespace vqsm {

/// A file below this size is read in one block when the open expects a small one.
inline constexpr uint64_t kSmallFileLimit = 0x100000;

struct DiskOpenOptions {
  uint32_t mode = VQSM_XIO_MODE_READ;
  uint32_t attributes = VQSM_XIO_CREATE_NORMAL;
  uint32_t share = VQSM_XIO_SHARE_READ_WRITE;
  bool smallFileHint = false;
};

class CDiskFileReader final : public ISourceReader {
 public:
  ~CDiskFileReader() override { Close(); }

  /// These two give the system's error code, 0 on success. Only the wide one heeds the hint, and
  /// reads a locked file from an alternate copy when the thread's task wants that.
  DWORD Open(const char* name, const DiskOpenOptions& options);
  DWORD Open(const wchar_t* name, const DiskOpenOptions& options);

  bool Close() override;
  /// An offset from the end is added to the end.
  bool Seek(int64_t offset, SeekOrigin origin) override;
  std::optional<uint64_t> GetPosition() override;
  std::optional<uint32_t> Read(std::span<std::byte> buffer) override;
  std::optional<uint32_t> Write(std::span<const std::byte> data) override;
  /// Also tells the thread's scan request the file's link count.
  std::optional<uint64_t> GetSize() override;
  bool SetEndOfFile(int64_t size) override;

  uint32_t GetReadHeaderSize() const override { return 0; }
  uint64_t AlignOffset(uint64_t offset) const override { return offset; }
  uint32_t GetSectorSize() const override { return kSectorSize; }
  HANDLE GetOSHandle() const override { return file_.Get(); }
  uint32_t GetPreferredBlockSize(bool& allowDoubling) const override;
  std::byte* AcquireBuffer(uint32_t /*size*/) override { return nullptr; }
  void ReleaseBuffer(std::byte* /*buffer*/) override {}

 private:
  static constexpr uint32_t kSectorSize = 512;

  bool OpenAlternateCopy(const std::wstring& name, DWORD access);
  void ReleaseAlternateCopy();
  bool MovePointer(int64_t offset, DWORD method);
  std::optional<uint32_t> Advance(bool succeeded, DWORD count);

  CheckedHandle file_;
  std::wstring alternateCopy_;
  bool wholeFile_ = false;
  bool readOnly_ = false;
  bool useFileInformation_ = false;
  std::optional<uint64_t> cachedSize_;
  /// Where the file pointer is known to stand. It spares a sequential read its seek.
  std::optional<uint64_t> position_ = 0;
};

}  // namespace vqsm
