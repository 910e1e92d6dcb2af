/*
 * Packs entries one behind the other into the caller's block, after the room left for the header.
 * The header is written by Finish alone, so that has to follow the last Append, when status and
 * count are final.
 */
#include "engines/database_entries.h"

#include <algorithm>

#include "host/util/record_bytes.h"

namespace vqsm {
namespace {

/// An entry needs this much more room than it takes.
constexpr size_t kSpareBytes = 4;

}  // namespace

void DatabaseEntryWriter::Append(uint32_t a, uint32_t b, std::string_view name) {
  if (header.status != DatabaseStatus::Done) return;
  const DatabaseEntryValues values{a, b};
  const size_t entrySize = name.size() + 1 + sizeof(values);
  // A name of 3 characters takes 3 + 1 + 16 = 20 bytes. As the first entry, behind the 16 bytes of
  // the header and with 4 to spare, it needs a block of 40.
  if (used + entrySize + kSpareBytes > block.size()) {
    header.status = DatabaseStatus::BlockFull;
    return;
  }
  auto out = std::ranges::copy(std::as_bytes(std::span(name)), block.subspan(used).begin()).out;
  *out++ = std::byte{0};
  std::ranges::copy(RecordBytes(values), out);
  used += entrySize;
  ++header.entryCount;
}

void DatabaseEntryWriter::Finish() const {
  const auto bytes = RecordBytes(header);
  std::ranges::copy(bytes.first(std::min(bytes.size(), block.size())), block.begin());
}

}  // namespace vqsm
