/// Reads and writes a file through the minifilter driver. It is made to stand under a read-ahead
/// cache, which keeps to its alignment and leaves room in front of its buffers. One thread at a
/// time.
#pragma once

#include "objectio/minifilter/minifilter_file_context.h"
#include "objectio/source_reader.h"

namespace vqsm {

/// Every operation fails once the context is no longer valid.
class CMinifilterFileReader final : public ISourceReader {
 public:
  /// The context must outlive the reader.
  explicit CMinifilterFileReader(MinifilterFileContext& context) : context_(context) {}

  bool Close() override;
  /// From the end, the offset is a distance back.
  bool Seek(int64_t offset, SeekOrigin origin) override;
  std::optional<uint64_t> GetPosition() override;
  std::optional<uint32_t> Read(std::span<std::byte> buffer) override;
  std::optional<uint32_t> Write(std::span<const std::byte> data) override;
  std::optional<uint64_t> GetSize() override;
  bool SetEndOfFile(int64_t size) override;

  uint32_t GetReadHeaderSize() const override;
  uint64_t AlignOffset(uint64_t offset) const override;
  uint32_t GetSectorSize() const override;
  HANDLE GetOSHandle() const override { return nullptr; }
  uint32_t GetPreferredBlockSize(bool& allowDoubling) const override;
  std::byte* AcquireBuffer(uint32_t size) override;
  void ReleaseBuffer(std::byte* buffer) override;

 private:
  MinifilterFileContext& context_;
};

}  // namespace vqsm
