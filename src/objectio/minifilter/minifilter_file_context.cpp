#include "objectio/minifilter/minifilter_file_context.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "host/util/perf_timer.h"
#include "host/util/record_bytes.h"
#include "objectio/minifilter/minifilter_connection.h"

namespace vqsm {
namespace {

template <typename Request, typename Reply>
bool Send(const Request& request, Reply& reply) {
  return GetMinifilterConnection().SendFileAccess(RecordBytes(request), WritableRecordBytes(reply));
}

bool WasServed(const PwReplyHeader& reply) {
  return reply.status == VQSM_PW_STATUS_SUCCESS && reply.error == 0;
}

uint64_t ClampFileSize(uint64_t size) {
  return std::min<uint64_t>(size, std::numeric_limits<int64_t>::max());
}

}  // namespace

bool MinifilterFileContext::Open(bool forWriting) {
  const PerfTimer timer;
  const PwOpenRequest request{{fileId, VQSM_PW_OP_OPEN},
                              forWriting ? VQSM_PW_ACCESS_WRITE : VQSM_PW_ACCESS_READ};
  PwOpenReply reply{};
  if (!Send(request, reply) || !WasServed(reply.header)) return false;
  // The cache's buffers are whole sectors, so a wild size must not get that far.
  if (reply.sectorSize > VQSM_PW_SLOT_DATA_SIZE) return false;
  sectorSize = reply.sectorSize != 0 ? reply.sectorSize : kDefaultSectorSize;
  size = ClampFileSize(reply.fileSize);
  isOpen = true;
  isWritable = forWriting;
  return true;
}

bool MinifilterFileContext::Seek(int64_t offset, SeekOrigin origin) {
  const std::optional<uint64_t> target = ResolveSeek(offset, origin, position, size);
  if (!isOpen || !target) return false;
  position = *target;
  return true;
}

std::optional<uint32_t> MinifilterFileContext::Read(std::span<std::byte> buffer) {
  const PerfTimer timer;
  if (position % sectorSize != 0) return std::nullopt;
  const PwTransferRequest request{{fileId, VQSM_PW_OP_READ}, buffer.size(), position};
  const std::span replyAndData(buffer.data() - kReadHeaderSize, kReadHeaderSize + buffer.size());
  std::ranges::fill(replyAndData, std::byte{});
  if (!GetMinifilterConnection().SendFileAccess(RecordBytes(request), replyAndData)) {
    return std::nullopt;
  }
  PwReadReply reply;
  std::memcpy(&reply, replyAndData.data(), sizeof(reply));
  const uint32_t count = reply.bytesRead;
  if (!WasServed(reply.header) || count > buffer.size()) return std::nullopt;
  position += count;
  return count;
}

std::optional<uint32_t> MinifilterFileContext::ReadShared(uint32_t slotIndex,
                                                          std::span<std::byte> slot) {
  if (position % sectorSize != 0) return std::nullopt;
  const PwSharedReadRequest request{
      {fileId, VQSM_PW_OP_READ_SHARED}, slotIndex, slot.size(), position};
  PwSharedReadReply reply{};
  if (!Send(request, reply) || !WasServed(reply.header)) return std::nullopt;
  const uint32_t count = reply.bytesRead;
  const uint32_t firstWord = reply.firstWord;
  if (count > slot.size()) return std::nullopt;
  if (count > sizeof(firstWord) && std::memcmp(slot.data(), &firstWord, sizeof(firstWord)) != 0) {
    return std::nullopt;
  }
  if ((reply.flags & VQSM_PW_READ_WAS_SHARED) != 0) wasReadShared = true;
  position += count;
  return count;
}

std::optional<uint32_t> MinifilterFileContext::Write(std::span<const std::byte> data) {
  if (!isOpen) return std::nullopt;
  if (data.empty()) return 0;
  const PwTransferRequest header{{fileId, VQSM_PW_OP_WRITE}, data.size(), position};
  std::vector<std::byte> request(sizeof(header) + data.size());
  std::memcpy(request.data(), &header, sizeof(header));
  std::ranges::copy(data, &request[sizeof(header)]);

  PwWriteReply reply{};
  if (!GetMinifilterConnection().SendFileAccess(request, WritableRecordBytes(reply))) {
    return std::nullopt;
  }
  const uint32_t count = reply.bytesWritten;
  if (!WasServed(reply.header) || count > data.size()) {
    driverError = true;
    return std::nullopt;
  }
  position += count;
  size = ClampFileSize(reply.fileSize);
  return count;
}

bool MinifilterFileContext::SetEndOfFile(int64_t newSize) {
  const PwSetEndOfFileRequest request{{fileId, VQSM_PW_OP_SET_END_OF_FILE}, newSize};
  PwReplyHeader reply{};
  if (newSize < 0 || !Send(request, reply)) return false;
  if (!WasServed(reply)) {
    driverError = true;
    return false;
  }
  position = size = newSize;
  return true;
}

}  // namespace vqsm
