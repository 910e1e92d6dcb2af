#include "file_access/zip_data_descriptor.h"

#include <cstring>

namespace xio {
namespace {

constexpr uint32_t kDescriptorSignature = 0x08074B50;

/// The value of that type at the start of `bytes`, which it takes off them.
template <typename Value>
std::optional<Value> Take(std::span<const std::byte>& bytes) {
  if (bytes.size() < sizeof(Value)) return std::nullopt;
  Value value{};
  std::memcpy(&value, bytes.data(), sizeof value);
  bytes = bytes.subspan(sizeof value);
  return value;
}

template <typename Size>
std::optional<ZipDataDescriptor> TakeSizes(uint32_t crc, std::span<const std::byte> rest) {
  const auto compressedSize = Take<Size>(rest);
  const auto size = Take<Size>(rest);
  if (!compressedSize || !size) return std::nullopt;
  return ZipDataDescriptor{.crc = crc, .compressedSize = *compressedSize, .size = *size};
}

}  // namespace

std::optional<ZipDataDescriptor> ReadZipDataDescriptor(std::span<const std::byte> bytes, bool zip64,
                                                       ZipDescriptorSignature signature) {
  // Where the signature may be left out, four bytes that read as it are taken for it, as zip
  // readers take them.
  std::span<const std::byte> rest = bytes;
  if (Take<uint32_t>(rest) != kDescriptorSignature) {
    if (signature == ZipDescriptorSignature::Required) return std::nullopt;
    rest = bytes;
  }
  const auto crc = Take<uint32_t>(rest);
  if (!crc) return std::nullopt;
  return zip64 ? TakeSizes<uint64_t>(*crc, rest) : TakeSizes<uint32_t>(*crc, rest);
}

}  // namespace xio
