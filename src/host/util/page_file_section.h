/// Memory that is handed to the host or the driver as an unnamed section of the page file. An
/// object belongs to one thread at a time.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "host/util/handles.h"

namespace vqsm {

/// A section together with a writable view of all of it.
class PageFileSection {
 public:
  /// No section.
  PageFileSection() = default;
  /// `size` zeroed bytes; no section when they cannot be had.
  explicit PageFileSection(uint32_t size);

  explicit operator bool() const { return static_cast<bool>(view_); }
  HANDLE Handle() const { return section_.Get(); }
  std::span<std::byte> Bytes() const {
    return {static_cast<std::byte*>(view_.Get()), view_ ? size_ : 0};
  }

  /// Gives up the view and hands out the section.
  CheckedHandle Unmap() {
    view_.Reset();
    return std::move(section_);
  }

 private:
  CheckedHandle section_;
  MappedView view_;
  uint32_t size_ = 0;
};

/// A section that holds `data` and one zero byte after it; none on failure.
CheckedHandle CopyToPageFileSection(std::span<const std::byte> data);

}  // namespace vqsm
