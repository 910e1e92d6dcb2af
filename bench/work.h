/// What is done with each file. The engine and the floor both do it, with the same code.
#pragma once

#include <array>
#include <cstdint>

#include "vqsm/abi.h"

namespace bench {

inline constexpr uint32_t kLargestRead = 64 * 1024;

struct Work {
  uint32_t readSize = kLargestRead;
  uint32_t computeRounds = 0;
};

/// Calls `read(buffer, size)` until it gives less than it was asked for; answers the bytes in all.
template <typename Read>
uint64_t ReadThrough(const Work& work, const Read& read) {
  std::array<char, kLargestRead> buffer;
  uint64_t total = 0;
  for (uint32_t count = work.readSize; count == work.readSize; total += count) {
    count = read(buffer.data(), work.readSize);
  }
  return total;
}

// The engine's exports for the benchmark.
extern "C" {
/// Only while no scan runs.
void VQSM_CDECL BenchSetWork(const Work* work);
/// The bytes that the engine has read since the last call.
uint64_t VQSM_CDECL BenchTakeBytesRead();
/// Keeps the processor busy for a time in proportion to `rounds`.
void VQSM_CDECL BenchCompute(uint32_t rounds);
}

}  // namespace bench
