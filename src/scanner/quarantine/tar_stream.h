/// TAR data in memory, whose members are named by their running number. A stream is used by one
/// thread, either for writing or for reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vqsm {

inline constexpr size_t kTarBlockSize = 512;

struct TarStream {
  enum class Mode { Idle, Reading, Writing };

  Mode mode = Mode::Idle;
  uint32_t memberNumber = 0;
  std::vector<std::byte> written;
  /// A view of the caller's image. Reading narrows it and moves nothing, so its time is linear.
  std::span<const std::byte> unread;
};

// When memory runs out, these two answer false and leave the stream as it was.
bool TarWriteMember(TarStream& stream, std::span<const std::byte> data);
bool TarWriteEnd(TarStream& stream);

/// False for an empty image or a stream in use. The image must outlive the stream.
bool TarOpenForRead(TarStream& stream, std::span<const std::byte> image);
/// `data` becomes a view into the image. Only the member's name and size are checked.
bool TarReadMember(TarStream& stream, std::span<const std::byte>& data);

/// Takes `count` bytes off the front; none, taking nothing, when there are fewer.
std::optional<std::span<const std::byte>> TarTakeBytes(std::span<const std::byte>& bytes,
                                                       uint64_t count);
void AppendBytes(std::vector<std::byte>& buffer, std::span<const std::byte> bytes);

}  // namespace vqsm
