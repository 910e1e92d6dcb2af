/// A file as the minifilter driver knows it. Every operation but `Seek` is one request to the
/// driver. Threads must not share a context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "objectio/seek.h"
#include "vqsm/driver.h"

namespace vqsm {

struct MinifilterFileContext {
  static constexpr uint32_t kValidStamp = 0x49194919;
  static constexpr uint32_t kDefaultSectorSize = 512;
  static constexpr uint32_t kReadHeaderSize = sizeof(PwReadReply);

  bool IsValid() const { return stamp == kValidStamp && sectorSize != 0; }

  bool Open(bool forWriting);
  bool Seek(int64_t offset, SeekOrigin origin);
  /// Reads at a position that is a multiple of the sector size. The driver's reply overwrites the
  /// `kReadHeaderSize` bytes in front of `buffer`, which must be the caller's too.
  std::optional<uint32_t> Read(std::span<std::byte> buffer);
  /// The same into the start of a slot of the shared channel, with nothing written in front.
  std::optional<uint32_t> ReadShared(uint32_t slotIndex, std::span<std::byte> slot);
  std::optional<uint32_t> Write(std::span<const std::byte> data);
  bool SetEndOfFile(int64_t newSize);

  uint32_t fileId = 0;
  uint32_t sizeClass = 0;  ///< The higher it is, the larger the blocks that are worth reading.
  uint64_t size = 0;
  uint64_t position = 0;
  uint32_t sectorSize = kDefaultSectorSize;
  bool isOpen = false;
  bool isWritable = false;
  bool driverError = false;  ///< The driver refused a change to the file.
  bool wasReadShared = false;
  uint32_t stamp = kValidStamp;  ///< Cleared by the owner when the driver's id is no longer good.
};

}  // namespace vqsm
