/// Where a seek lands, for the objects that keep their own position. No state is kept.
#pragma once

#include <cstdint>
#include <optional>

#include "vqsm/file_access.h"

namespace vqsm {

/// Callers pass on other binaries' words, so every user refuses any other value.
enum class SeekOrigin : uint32_t {
  Begin = VQSM_XIO_SEEK_BEGIN,
  Current = VQSM_XIO_SEEK_CURRENT,
  End = VQSM_XIO_SEEK_END,
};

/// From the end, the offset is a distance back. None for an unknown origin and for a position that
/// is negative or does not fit 63 bits.
inline std::optional<uint64_t> ResolveSeek(int64_t offset, SeekOrigin origin, uint64_t position,
                                           uint64_t size) {
  int64_t target = -1;
  bool overflow = false;
  if (origin == SeekOrigin::Begin) target = offset;
  if (origin == SeekOrigin::Current) overflow = __builtin_add_overflow(position, offset, &target);
  if (origin == SeekOrigin::End) overflow = __builtin_sub_overflow(size, offset, &target);
  if (overflow || target < 0) return std::nullopt;
  return target;
}

}  // namespace vqsm
