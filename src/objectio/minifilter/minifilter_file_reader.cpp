#include "objectio/minifilter/minifilter_file_reader.h"

#include "objectio/minifilter/shared_read_channel.h"

namespace vqsm {
namespace {

constexpr int64_t kOffsetLimit = 0x7FFFFFFF;
constexpr uint32_t kFirstLargeSizeClass = 128;
constexpr uint32_t kFallbackBlockSize = 4096;
constexpr uint32_t kSmallBlockSize = 0x20000;
constexpr uint32_t kLargeBlockSize = VQSM_PW_SLOT_DATA_SIZE;

}  // namespace

bool CMinifilterFileReader::Close() {
  if (!context_.IsValid()) return false;
  context_.isOpen = false;
  context_.isWritable = false;
  return true;
}

bool CMinifilterFileReader::Seek(int64_t offset, SeekOrigin origin) {
  return context_.IsValid() && offset < kOffsetLimit && context_.Seek(offset, origin);
}

std::optional<uint64_t> CMinifilterFileReader::GetPosition() {
  if (!context_.IsValid() || !context_.isOpen) return std::nullopt;
  return context_.position;
}

std::optional<uint32_t> CMinifilterFileReader::Read(std::span<std::byte> buffer) {
  if (!context_.IsValid()) return std::nullopt;
  const std::optional<uint32_t> slot = GetSharedReadChannel().GetSlotIndex(buffer.data());
  return slot ? context_.ReadShared(*slot, buffer) : context_.Read(buffer);
}

std::optional<uint32_t> CMinifilterFileReader::Write(std::span<const std::byte> data) {
  if (!context_.IsValid()) return std::nullopt;
  return context_.Write(data);
}

std::optional<uint64_t> CMinifilterFileReader::GetSize() {
  if (!context_.IsValid() || !context_.isOpen) return std::nullopt;
  return context_.size;
}

bool CMinifilterFileReader::SetEndOfFile(int64_t size) {
  return context_.IsValid() && size < kOffsetLimit && context_.SetEndOfFile(size);
}

uint32_t CMinifilterFileReader::GetReadHeaderSize() const {
  return context_.IsValid() ? MinifilterFileContext::kReadHeaderSize : 0;
}

uint64_t CMinifilterFileReader::AlignOffset(uint64_t offset) const {
  return context_.IsValid() ? offset - offset % context_.sectorSize : 0;
}

uint32_t CMinifilterFileReader::GetSectorSize() const {
  return context_.IsValid() ? context_.sectorSize : 0;
}

uint32_t CMinifilterFileReader::GetPreferredBlockSize(bool& allowDoubling) const {
  if (!context_.IsValid()) return kFallbackBlockSize;
  if (context_.sizeClass < kFirstLargeSizeClass) return kSmallBlockSize;
  if (GetSharedReadChannel().IsMapped()) allowDoubling = false;  // Two blocks would fit no slot.
  return kLargeBlockSize;
}

std::byte* CMinifilterFileReader::AcquireBuffer(uint32_t size) {
  return context_.IsValid() ? GetSharedReadChannel().AcquireSlot(size) : nullptr;
}

void CMinifilterFileReader::ReleaseBuffer(std::byte* buffer) {
  // Whatever became of the context: there are only four slots for the whole process.
  GetSharedReadChannel().ReleaseSlot(buffer);
}

}  // namespace vqsm
