/// Scripts an engine's sliding-buffer handler and keeps what it was shown. Any thread may call it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/scriptable_engine.h"

namespace vqsm::test {

inline constexpr size_t kKiB = 1024;

/// Bytes in which no window equals another.
inline std::string PatternOfSize(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = size;
  for (char& byte : bytes) byte = static_cast<char>((state = state * 1664525 + 1013904223) >> 24);
  return bytes;
}

class SlidingScript {
 public:
  /// A reply with which the call fails.
  static constexpr uint32_t kFail = 0x80000000;

  static EngineExports Exports() {
    return EngineExports::Usual().With({"VQE_SlidingBufferHandler"});
  }

  explicit SlidingScript(ScriptableEngine& engine) {
    engine.On<VQE_SlidingBufferHandler_t>(
        "VQE_SlidingBufferHandler",
        [this](const SlidingBufferRequest* request, SlidingBufferReply* reply) {
          return Handle(*request, *reply);
        });
  }

  /// The flags for each window of a file, the last one for all further windows. Forgets the calls.
  void Reply(std::vector<uint32_t> flags) {
    replies_ = std::move(flags);
    calls.clear();
  }

  uint32_t recheckFlags = 0;
  const char* typeText = nullptr;

  /// "first 0+64", "later 64+512", "final" and "recheck"; in KiB, rounded up.
  std::vector<std::string> calls;
  std::string shown;  ///< The windows of the last file, joined.
  SlidingBufferRequest lastRequest{};
  std::wstring lastName;

 private:
  bool Handle(const SlidingBufferRequest& request, SlidingBufferReply& reply) {
    const std::lock_guard lock(mutex_);
    lastRequest = request;
    lastName = request.name;
    if (request.phase == VQSM_SLIDING_PHASE_FINAL) {
      calls.emplace_back("final");
    } else if (request.phase == VQSM_SLIDING_PHASE_RECHECK) {
      const bool blank = !request.window && request.windowSize == 0 && request.windowOffset == 0;
      calls.emplace_back(blank && reply.flags == 0 ? "recheck" : "recheck with leftovers");
      reply.flags = recheckFlags;
    } else {
      TakeWindow(request);
      reply.flags = replies_[std::min(window_++, replies_.size() - 1)];
      reply.typeText = typeText;
      return (reply.flags & kFail) == 0;
    }
    return true;
  }

  void TakeWindow(const SlidingBufferRequest& request) {
    const bool first = request.phase == VQSM_SLIDING_PHASE_FIRST;
    if (first) {
      window_ = 0;
      shown.clear();
    }
    shown.append(static_cast<const char*>(request.window), request.windowSize);
    calls.push_back((first ? "first " : "later ") + std::to_string(request.windowOffset / kKiB) +
                    "+" + std::to_string((request.windowSize + kKiB - 1) / kKiB));
  }

  std::mutex mutex_;
  std::vector<uint32_t> replies_ = {0};
  size_t window_ = 0;
};

}  // namespace vqsm::test
