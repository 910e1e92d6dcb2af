#include "host/util/page_file_section.h"

#include <windows.h>

#include <algorithm>

namespace vqsm {

PageFileSection::PageFileSection(uint32_t size)
    : section_(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, nullptr)),
      size_(size) {
  if (section_) view_.Reset(MapViewOfFile(section_.Get(), FILE_MAP_WRITE, 0, 0, size));
  if (!view_) section_.Reset();
}

CheckedHandle CopyToPageFileSection(std::span<const std::byte> data) {
  PageFileSection section(data.size() + 1);
  if (section) std::ranges::copy(data, section.Bytes().begin());
  return section.Unmap();
}

}  // namespace vqsm
