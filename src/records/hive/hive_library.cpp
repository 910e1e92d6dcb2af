/*
 * Binds the DLL's functions to typed pointers and builds the value blocks that are passed to it. A
 * block is one contiguous vector whose first element is the head and whose other elements are raw
 * room for the data, the layout that `DataOf` reads. The public constructors choose the type and
 * flags, and the private one does the copying.
 */
#include "records/hive/hive_library.h"

#include <algorithm>

#include "host/util/libraries.h"
#include "host/util/record_bytes.h"

namespace vqsm {
namespace {

/// Zeros after the data, so that the DLL finds any text terminated.
constexpr size_t kSpareBytes = 8;

// Rounds up to whole elements and adds one for the head. If an element took 24 bytes, 20 bytes of
// data would need 28 with the spare ones, hence 2 elements, 3 with the head.
size_t ElementsFor(size_t dataSize) {
  constexpr size_t kElement = sizeof(HivePropertyValue);
  return 1 + ((dataSize + kSpareBytes + kElement - 1) / kElement);
}

}  // namespace

bool HiveApi::Bind(const std::wstring& path) {
  const ExportTableEntry table[] = {
      {HIVE_Init, "HIVE_Init"},
      {HIVE_SetIncrementBuffer, "HIVE_SetIncrementBuffer"},
      {HIVE_InitiateFileRecord, "HIVE_InitiateFileRecord"},
      {HIVE_InitiateContentRecord, "HIVE_InitiateContentRecord"},
      {HIVE_FindContentRecords, "HIVE_FindContentRecords"},
      {HIVE_FindNextContentRecord, "HIVE_FindNextContentRecord"},
      {HIVE_FindCloseContent, "HIVE_FindCloseContent"},
      {HIVE_QueryRecordProperty, "HIVE_QueryRecordProperty"},
      {HIVE_SetRecordProperty, "HIVE_SetRecordProperty"},
      {HIVE_SetRuntimeSetting, "HIVE_SetRuntimeSetting"},
      {HIVE_CompleteRecord, "HIVE_CompleteRecord"},
      {HIVE_Shutdown, "HIVE_Shutdown"},
      {HIVE_Free, "HIVE_Free"},
      {HIVE_DropRecord, "HIVE_DropRecord"},
      {HIVE_FindFileRecords, "HIVE_FindFileRecords"},
      {HIVE_FindNextFileRecord, "HIVE_FindNextFileRecord"},
  };
  // Giving up ownership keeps the DLL loaded, as the bound pointers are called until the process
  // ends.
  return BindLibrary(path, table).Release() != nullptr;
}

ValueBlock::ValueBlock(uint32_t type, uint32_t flags, std::span<const std::byte> data)
    : storage_(ElementsFor(data.size())) {
  storage_.front() = {.type = type, .flags = flags, .size = data.size()};
  // The elements start out zeroed and `size` counts the data alone, so the spare bytes behind it
  // stay zero.
  std::ranges::copy(data, std::as_writable_bytes(std::span(storage_).subspan(1)).begin());
}

ValueBlock::ValueBlock(std::span<const std::byte> data, uint64_t expiry)
    : ValueBlock(VQSM_HIVE_VALUE_BYTES, 0, data) {
  storage_.front().expiry = expiry;
}

ValueBlock::ValueBlock(const Sha1Digest& digest)
    : ValueBlock(VQSM_HIVE_VALUE_SHA1, VQSM_HIVE_VALUE_IS_DIGEST,
                 std::as_bytes(std::span(digest.bytes))) {}

ValueBlock::ValueBlock(const Sha256Digest& digest)
    : ValueBlock(VQSM_HIVE_VALUE_SHA256, VQSM_HIVE_VALUE_IS_DIGEST,
                 std::as_bytes(std::span(digest.bytes))) {}

ValueBlock::ValueBlock(uint64_t key) : ValueBlock(VQSM_HIVE_VALUE_KEY, 0, RecordBytes(key)) {}

}  // namespace vqsm
