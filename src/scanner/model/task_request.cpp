#include "scanner/model/task_request.h"

#include <algorithm>

#include "host/crash/critical_error.h"

namespace vqsm {

SharedDataView::SharedDataView(const SharedDataRef& ref) : ref_(ref) {
  if (ref.kind != SharedDataRef::Kind::FileMapping) return;
  CheckBool(ref.value != nullptr);
  mapping_.Reset(const_cast<HANDLE>(ref.value));
}

std::span<const char> SharedDataView::Data() {
  if (ref_.kind == SharedDataRef::Kind::Memory && ref_.value) {
    return {static_cast<const char*>(ref_.value), ref_.size};
  }
  if (!mapping_) return {};
  if (!view_) view_.Reset(MapViewOfFile(mapping_.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));

  // The stated size may be more than the mapping holds.
  MEMORY_BASIC_INFORMATION region{};
  if (!view_ || !VirtualQuery(view_.Get(), &region, sizeof(region))) return {};
  return {static_cast<const char*>(view_.Get()), std::min<size_t>(ref_.size, region.RegionSize)};
}

}  // namespace vqsm
