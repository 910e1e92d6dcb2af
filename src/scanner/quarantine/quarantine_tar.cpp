#include "scanner/quarantine/quarantine_tar.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "host/util/record_bytes.h"
#include "scanner/quarantine/tar_stream.h"
#include "vqsm/quarantine.h"

namespace vqsm {
namespace {

using Bytes = std::span<const std::byte>;

uint64_t SizeWithName(const QuarantineBlobEntry& entry) {
  return sizeof(entry) + uint64_t{entry.nameLength} * sizeof(char16_t);
}

std::vector<std::byte> XorWithKey(Bytes data, const QuarantineBlobHeader& header) {
  std::vector<std::byte> result(data.begin(), data.end());
  for (size_t i = 0; i < result.size(); ++i) {
    result[i] ^= std::byte{header.key[i % sizeof(header.key)]};
  }
  return result;
}

bool ExportHeader(TarStream& stream, QuarantineBlobHeader header, bool obfuscate) {
  if (!obfuscate) std::ranges::fill(header.key, 0);
  return TarWriteMember(stream, RecordBytes(header));
}

/// Takes one entry off the front of `entries`.
bool ExportEntry(TarStream& stream, Bytes& entries, const QuarantineBlobHeader& header,
                 bool obfuscate) {
  const auto entry = PeekRecord<QuarantineBlobEntry>(entries);
  if (!entry) return false;
  const auto headerAndName = TarTakeBytes(entries, SizeWithName(*entry));
  const auto data = TarTakeBytes(entries, entry->dataSize);
  if (!headerAndName || !data || !TarWriteMember(stream, *headerAndName)) return false;
  if (obfuscate || entry->isPlain) return TarWriteMember(stream, *data);
  return TarWriteMember(stream, XorWithKey(*data, header));
}

bool Export(Bytes blob, std::vector<std::byte>& tar, bool obfuscate) {
  const auto header = PeekRecord<QuarantineBlobHeader>(blob);
  if (!header || header->magic != VQSM_QUARANTINE_BLOB_MAGIC ||
      header->version != VQSM_QUARANTINE_BLOB_VERSION) {
    return false;
  }
  TarStream stream{.mode = TarStream::Mode::Writing};
  if (!ExportHeader(stream, *header, obfuscate)) return false;
  Bytes entries = blob.subspan(sizeof(*header));
  for (uint32_t i = 0; i < header->entryCount; ++i) {
    if (!ExportEntry(stream, entries, *header, obfuscate)) return false;
  }
  if (!TarWriteEnd(stream)) return false;
  tar = std::move(stream.written);
  return true;
}

bool ImportEntry(TarStream& stream, std::vector<std::byte>& blob) {
  Bytes headerAndName;
  Bytes data;
  if (!TarReadMember(stream, headerAndName) || !TarReadMember(stream, data)) return false;
  // The engine walks the blob by the entry's own sizes, so they must be those of the members.
  const auto entry = PeekRecord<QuarantineBlobEntry>(headerAndName);
  if (!entry || SizeWithName(*entry) != headerAndName.size() || entry->dataSize != data.size()) {
    return false;
  }
  AppendBytes(blob, headerAndName);
  AppendBytes(blob, data);
  return true;
}

bool Import(Bytes tar, std::vector<std::byte>& blob) {
  TarStream stream;
  Bytes headerBytes;
  if (!TarOpenForRead(stream, tar) || !TarReadMember(stream, headerBytes)) return false;
  const auto header = PeekRecord<QuarantineBlobHeader>(headerBytes);
  if (!header || headerBytes.size() != sizeof(*header)) return false;
  AppendBytes(blob, headerBytes);
  for (uint32_t i = 0; i < header->entryCount; ++i) {
    if (!ImportEntry(stream, blob)) return false;
  }
  return true;
}

/// Gives `output` the whole result of a conversion, or nothing.
template <typename Convert>
bool ConvertInto(std::vector<std::byte>& output, const Convert& convert) {
  std::vector<std::byte> result;
  try {
    if (!convert(result)) result.clear();
  } catch (const std::exception&) {
    result.clear();
  }
  output = std::move(result);
  return !output.empty();
}

}  // namespace

bool ExportQuarantineBlobToTar(Bytes blob, std::vector<std::byte>& tar, bool obfuscate) {
  return ConvertInto(tar, [&](auto& result) { return Export(blob, result, obfuscate); });
}

bool ImportQuarantineBlobFromTar(Bytes tar, std::vector<std::byte>& blob) {
  return ConvertInto(blob, [&](auto& result) { return Import(tar, result); });
}

}  // namespace vqsm
