#include "objectio/minifilter/shared_view.h"

#include <cstring>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "host/settings/settings.h"
#include "host/util/record_bytes.h"
#include "objectio/minifilter/minifilter_connection.h"

namespace vqsm {
namespace {

constexpr uint32_t kAllSlotsSize = VQSM_PW_SLOT_COUNT * VQSM_PW_SLOT_STRIDE;
constexpr DWORD kStopWaitMs = 2000;

/// None when the log that the settings ask for cannot be mapped at all.
std::optional<PwChannelHeader> MakeHeader(bool withLog) {
  const EngineHostSettings& settings = GetSettings();
  PwChannelHeader header{
      .header = {.operation = VQSM_PW_OP_START_CHANNEL},
      .alignment = VQSM_PW_CHANNEL_ALIGNMENT,
      .slotCount = VQSM_PW_SLOT_COUNT,
      .slotStride = VQSM_PW_SLOT_STRIDE,
      .slotDataSize = VQSM_PW_SLOT_DATA_SIZE,
  };
  if (withLog) header.logSize = settings.HiveLogSize;
  if (settings.DisableAsynchScanning == 0) header.asyncSize = VQSM_PW_ASYNC_AREA_SIZE;
  const uint64_t dataSize = uint64_t{VQSM_PW_SLOT_REGION_SIZE} + header.logSize + header.asyncSize;
  if (sizeof(header) + dataSize > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  header.dataSize = static_cast<uint32_t>(dataSize);
  return header;
}

}  // namespace

MinifilterSharedView::~MinifilterSharedView() {
  if (!start_) return;
  PwStopChannel request{.header = {.operation = VQSM_PW_OP_STOP_CHANNEL}};
  PwStopChannel reply{};
  GetMinifilterConnection().SendFileAccess(RecordBytes(request), WritableRecordBytes(reply));
  if (start_->pending &&
      WaitForSingleObject(start_->completed.Get(), kStopWaitMs) != WAIT_OBJECT_0) {
    // The request may complete at any later time, and would then write to freed memory.
    std::ignore = start_.release();
  }
}

bool MinifilterSharedView::Share() { return Map() && SendStart() && PlaceAreas(start_->reply); }

bool MinifilterSharedView::Map() {
  const bool withLog = (GetSettings().ULFlags & kUlFileRecords) != 0;
  const std::optional<PwChannelHeader> header = MakeHeader(withLog);
  if (!header) return false;
  header_ = *header;

  mapping_.Reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                    sizeof(header_) + header_.dataSize, nullptr));
  if (!mapping_) return false;
  view_.Reset(MapViewOfFile(mapping_.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  semaphore_.Reset(CreateSemaphoreW(nullptr, 1, 1, nullptr));
  if (!view_ || !semaphore_) return false;

  if (withLog) header_.logSemaphore = HandleToULong(semaphore_.Get());
  std::memcpy(view_.Get(), &header_, sizeof(header_));
  return true;
}

bool MinifilterSharedView::SendStart() {
  HANDLE device = GetMinifilterConnection().FileAccessDevice();
  auto start = std::make_unique<StartRequest>();
  start->completed.Reset(CreateManualResetEvent());
  if (!device || !start->completed) return false;
  start->overlapped.hEvent = start->completed.Get();

  DWORD returned = 0;
  if (!DeviceIoControl(device, IOCTL_PW_FILE_ACCESS, view_.Get(),
                       sizeof(header_) + header_.dataSize, &start->reply, sizeof(start->reply),
                       &returned, &start->overlapped)) {
    if (GetLastError() != ERROR_IO_PENDING) return false;
    start->pending = true;
  }
  const bool accepted = start->reply.status == VQSM_PW_STATUS_SUCCESS;
  if (accepted || start->pending) start_ = std::move(start);
  return accepted;
}

bool MinifilterSharedView::PlaceAreas(PwStartChannelReply reply) {
  slots_ = Area(reply.firstSlotOffset, kAllSlotsSize);
  if (slots_.empty()) return false;

  const bool logIsBehindSlots = reply.logOffset >= reply.firstSlotOffset + kAllSlotsSize;
  if (logIsBehindSlots && uint64_t{reply.logOffset} + header_.logSize < header_.dataSize) {
    logArea_ = Area(reply.logOffset, header_.logSize);
  }
  if (reply.asyncOffset != 0) asyncArea_ = Area(reply.asyncOffset, VQSM_PW_ASYNC_AREA_SIZE);
  return true;
}

std::span<std::byte> MinifilterSharedView::Area(uint32_t offset, uint32_t size) const {
  if (size == 0 || uint64_t{offset} + size > header_.dataSize) return {};
  return {static_cast<std::byte*>(view_.Get()) + sizeof(header_) + offset, size};
}

}  // namespace vqsm
