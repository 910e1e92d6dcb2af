/// Shows a file to the sliding-buffer engine window by window, and hashes it from the same reads.
/// The thread that scans the file calls these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/util/file_hash_builder.h"
#include "records/reputation/reputation_checker.h"
#include "scanner/model/task.h"
#include "vqsm/engine.h"

namespace vqsm {

/// An open file, and the terms of its evaluation.
struct SlidingBufferJob {
  CPluginFileNameHandle& handle;
  uint64_t size;
  FileState state;
  bool forced;
  TaskType taskType;
  uint32_t requestFlags = VQSM_SLIDING_REQUEST_DEFAULT;
};

struct SlidingBufferResult {
  enum class Status { Done, EngineFailed, ReadFailed };

  Status status = Status::Done;
  /// `VQSM_SLIDING_REPLY_*`. The reputation is asked unless the engine decides otherwise.
  uint32_t flags = VQSM_SLIDING_REPLY_ASK_REPUTATION;
  std::string typeText;
  uint64_t bytesRead = 0;  ///< What the builder has been fed.
};

/// Either flag asks for the file's reputation.
inline constexpr uint32_t kReplyAsksReputation =
    VQSM_SLIDING_REPLY_ASK_REPUTATION | VQSM_SLIDING_REPLY_ASK_REPUTATION2;

/// Finishes the digest when the whole file was read for it.
SlidingBufferResult EvaluateWithSlidingBuffer(CPluginDllWrap& engine, const SlidingBufferJob& job,
                                              CFileHashBuilder& builder);

/// Feeds the builder from `offset` on and finishes the digest. False when no digest came of it.
bool HashRemainder(const SlidingBufferJob& job, CFileHashBuilder& builder, uint64_t offset);

uint32_t Crc32OfString(std::string_view text);

}  // namespace vqsm
