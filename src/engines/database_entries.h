/// The list of an engine's databases, as `CPluginDllWrap::ValidateDatabases` leaves it in its
/// caller's block. A writer belongs to one validation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vqsm {

enum class DatabaseStatus : uint32_t { Done = 0, NotAvailable = 2, BlockFull = 6 };

/// The entries follow it unaligned: each a terminated name and a `DatabaseEntryValues`.
struct DatabaseBlockHeader {
  DatabaseStatus status;
  uint32_t entryCount;
  uint32_t reserved[2];
};
static_assert(sizeof(DatabaseBlockHeader) == 16);

struct DatabaseEntryValues {
  uint32_t a;
  uint32_t b;
  uint32_t reserved[2];
};
static_assert(sizeof(DatabaseEntryValues) == 16);

struct DatabaseEntryWriter {
  std::span<std::byte> block;
  DatabaseBlockHeader header{};
  size_t used = sizeof(DatabaseBlockHeader);

  /// Once an entry has not fitted, no further one is taken.
  void Append(uint32_t a, uint32_t b, std::string_view name);
  /// Writes as much of the header as the block holds.
  void Finish() const;
};

}  // namespace vqsm
