#include "records/reputation/sliding_buffer.h"

#include <algorithm>
#include <boost/crc.hpp>
#include <span>
#include <utility>

#include "engines/file_name_handle.h"
#include "engines/plugin_dll_wrap.h"
#include "host/settings/settings.h"
#include "host/util/bounded_text.h"
#include "host/util/program_heap.h"
#include "host/util/text.h"

namespace vqsm {
namespace {

using Status = SlidingBufferResult::Status;

/// A file of up to this many bytes is known good without the engine.
constexpr uint64_t kLargestHarmlessSize = 5;
constexpr uint32_t kFirstWindowSize = 64 * 1024;
constexpr uint32_t kWindowSize = 512 * 1024;
constexpr uint32_t kLargeWindowSize = 1024 * 1024;

bool IsWithinUploadSizeLimit(uint64_t size, bool forced, FileState state) {
  return forced || state != FileState::Pipeline || size <= GetSettings().MaxULFileSize;
}

/// Reads a file front to back into one buffer, and feeds the builder with all that it reads. The
/// buffer comes from the program allocator: on a pool worker, a refusal must fail the file, not
/// the process.
class HashingReader : Pinned {
 public:
  HashingReader(const SlidingBufferJob& job, CFileHashBuilder& builder, uint64_t offset,
                uint32_t bufferSize)
      : job_(job),
        builder_(builder),
        offset_(offset),
        capacity_(static_cast<uint32_t>(std::min<uint64_t>(bufferSize, job.size))),
        buffer_(ProgramHeap::Allocate(capacity_)) {}

  uint64_t Offset() const { return offset_; }
  uint32_t Capacity() const { return capacity_; }
  bool AtEnd() const { return offset_ == job_.size; }

  /// The next `limit` bytes, or the rest of the file. Empty when the read fails or is short, and
  /// when there is no buffer.
  std::span<const std::byte> Next(uint32_t limit) {
    if (!buffer_) return {};
    auto* const bytes = static_cast<std::byte*>(buffer_.get());
    const auto amount = static_cast<uint32_t>(std::min<uint64_t>(limit, job_.size - offset_));
    uint32_t count = 0;
    if (!job_.handle.ReadAt(offset_, bytes, amount, count) || count != amount) return {};
    const std::span<const std::byte> data(bytes, amount);
    builder_.Update(data);
    offset_ += amount;
    return data;
  }

 private:
  const SlidingBufferJob& job_;
  CFileHashBuilder& builder_;
  uint64_t offset_;
  uint32_t capacity_;
  HeapBlock buffer_;
};

std::wstring WideNameOf(const CPluginFileNameHandle& handle) {
  return handle.GetWideName() ? handle.GetWideName() : AnsiToWide(handle.GetNarrowName());
}

/// All the calls of the engine for one file.
class SlidingBufferRun : Pinned {
 public:
  SlidingBufferRun(CPluginDllWrap& engine, const SlidingBufferJob& job, CFileHashBuilder& builder)
      : engine_(engine),
        job_(job),
        builder_(builder),
        name_(WideNameOf(job.handle)),
        request_{.size = sizeof(request_),
                 .file = job.handle.GetFileAccessHandle(),
                 .flags = job.requestFlags | (job.forced ? VQSM_SLIDING_REQUEST_FORCED : 0),
                 .fileSize = job.size,
                 .name = name_.c_str()},
        reader_(
            job, builder, 0,
            (request_.flags & VQSM_SLIDING_REQUEST_LARGE_WINDOWS) ? kLargeWindowSize : kWindowSize),
        hashing_((request_.flags & VQSM_SLIDING_REQUEST_HASH) &&
                 (job.forced || job.size <= GetSettings().MaxULFileSize)) {}

  SlidingBufferResult Run() {
    ReadWindows();
    result_.bytesRead = reader_.Offset();
    Call(VQSM_SLIDING_PHASE_FINAL);
    if (result_.status != Status::Done) return result_;
    if (result_.flags & VQSM_SLIDING_REPLY_RECHECK) Recheck();
    if (result_.flags & VQSM_SLIDING_REPLY_KNOWN_GOOD) return result_;
    if (hashing_ && reader_.AtEnd()) builder_.Finish();
    if (job_.forced) result_.flags |= VQSM_SLIDING_REPLY_ASK_REPUTATION;
    return result_;
  }

 private:
  void ReadWindows() {
    for (uint32_t limit = std::min(reader_.Capacity(), kFirstWindowSize);;
         limit = reader_.Capacity()) {
      // A failure of the engine counts only while nothing else has been read after it.
      result_.status = Status::Done;
      if (reader_.AtEnd()) return;
      const uint64_t offset = reader_.Offset();
      const std::span<const std::byte> window = reader_.Next(limit);
      if (window.empty()) {
        result_.status = Status::ReadFailed;
        return;
      }
      if (engineWantsData_ && !ShowWindow(offset, window)) return;
      if ((!engineWantsData_ && !hashing_) || window.size() != limit) return;
    }
  }

  /// False when the engine has decided that nothing more is to be read.
  bool ShowWindow(uint64_t offset, std::span<const std::byte> window) {
    request_.windowOffset = offset;
    request_.windowSize = window.size();
    request_.window = window.data();
    engineWantsData_ = false;
    if (!Call(offset == 0 ? VQSM_SLIDING_PHASE_FIRST : VQSM_SLIDING_PHASE_LATER)) {
      result_.status = Status::EngineFailed;
      return true;
    }
    const uint32_t flags = reply_.flags;
    if (flags & VQSM_SLIDING_REPLY_DECIDED) {
      result_.flags = flags;
      result_.typeText = TextOrEmpty(reply_.typeText);
      if (!(flags & kReplyAsksReputation) && !job_.forced) hashing_ = false;
      if (flags & (VQSM_SLIDING_REPLY_KNOWN_GOOD | VQSM_SLIDING_REPLY_STOP_READING)) return false;
    } else {
      engineWantsData_ = (flags & VQSM_SLIDING_REPLY_MORE) != 0;
    }
    if (SizeRuleApplies() && (flags & VQSM_SLIDING_REPLY_STOP_HASHING)) hashing_ = false;
    return true;
  }

  /// Where someone waits for the answer, the engine may spare a file the hashing.
  bool SizeRuleApplies() const {
    return job_.taskType != TaskType::OnDemand && job_.state == FileState::Pipeline && !job_.forced;
  }

  void Recheck() {
    job_.handle.Seek(0);
    request_.windowOffset = 0;
    request_.windowSize = 0;
    request_.window = nullptr;
    reply_.flags = 0;
    if (Call(VQSM_SLIDING_PHASE_RECHECK)) result_.flags |= reply_.flags;
  }

  bool Call(uint32_t phase) {
    request_.phase = phase;
    return engine_.SlidingBufferHandler(request_, reply_);
  }

  CPluginDllWrap& engine_;
  const SlidingBufferJob& job_;
  CFileHashBuilder& builder_;
  const std::wstring name_;
  SlidingBufferRequest request_;
  SlidingBufferReply reply_{.size = sizeof(reply_)};
  HashingReader reader_;
  bool hashing_;
  bool engineWantsData_ = true;
  SlidingBufferResult result_;
};

}  // namespace

SlidingBufferResult EvaluateWithSlidingBuffer(CPluginDllWrap& engine, const SlidingBufferJob& job,
                                              CFileHashBuilder& builder) {
  if (job.size > kLargestHarmlessSize) return SlidingBufferRun(engine, job, builder).Run();
  SlidingBufferResult result{.bytesRead = job.size};
  result.flags |= VQSM_SLIDING_REPLY_KNOWN_GOOD;
  return result;
}

bool HashRemainder(const SlidingBufferJob& job, CFileHashBuilder& builder, uint64_t offset) {
  if (!builder.IsNeeded() || !IsWithinUploadSizeLimit(job.size, job.forced, job.state)) {
    return false;
  }
  HashingReader reader(job, builder, offset, kLargeWindowSize);
  while (!reader.AtEnd()) {
    if (reader.Next(reader.Capacity()).empty()) return false;
  }
  builder.Finish();
  return true;
}

uint32_t Crc32OfString(std::string_view text) {
  boost::crc_32_type crc;
  crc.process_bytes(text.data(), text.size());
  return crc.checksum();
}

}  // namespace vqsm
