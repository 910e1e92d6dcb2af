/// The callback handle of a file that is read through the minifilter driver. Whoever has the
/// driver's context for a file appends one to the callback list, and removes it after the scan; an
/// open of the very pointer `name` then yields it. Used under the handle's lock.
#pragma once

#include <cstdint>
#include <memory>

#include "objectio/cached_file_handle.h"
#include "objectio/minifilter/minifilter_file_context.h"

namespace vqsm {

class MinifilterFileHandle final : public CachedFileHandle {
 public:
  MinifilterFileHandle(const void* name, std::shared_ptr<MinifilterFileContext> context);
  ~MinifilterFileHandle() override;

  bool Reopen(uint32_t mode) override { return AttachMinifilterReader(mode); }

 private:
  /// After a failure the handle has no context any more, and cannot be opened again.
  bool AttachMinifilterReader(uint32_t mode);

  std::shared_ptr<MinifilterFileContext> context_;
};

}  // namespace vqsm
