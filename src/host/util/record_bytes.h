/// A record seen as its bytes, and read from bytes. No state is kept.
#pragma once

#include <cstddef>
#include <cstring>
#include <optional>
#include <span>

namespace vqsm {

template <typename Record>
std::span<const std::byte> RecordBytes(const Record& record) {
  return std::as_bytes(std::span(&record, 1));
}

template <typename Record>
std::span<std::byte> WritableRecordBytes(Record& record) {
  return std::as_writable_bytes(std::span(&record, 1));
}

/// A copy of the record at the start of `bytes`, which need not be aligned; none for too few.
template <typename Record>
std::optional<Record> PeekRecord(std::span<const std::byte> bytes) {
  if (bytes.size() < sizeof(Record)) return std::nullopt;
  Record record;
  std::memcpy(&record, bytes.data(), sizeof(record));
  return record;
}

}  // namespace vqsm
