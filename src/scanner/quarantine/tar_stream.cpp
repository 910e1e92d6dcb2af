#include "scanner/quarantine/tar_stream.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <exception>
#include <string>
#include <string_view>

#include "host/util/bounded_text.h"
#include "host/util/record_bytes.h"
#include "host/util/text.h"

namespace vqsm {
namespace {

/// The oldest form of the header, without a magic text or owner names.
struct TarHeader {
  char name[100];
  char mode[8];
  char owner[8];
  char group[8];
  char size[12];
  char modified[12];
  char checksum[8];
  char type;
  char unused[355];
};
static_assert(sizeof(TarHeader) == kTarBlockSize);

constexpr char kRegularFile = '0';
constexpr int kOctal = 8;
constexpr size_t kEndSize = 2 * kTarBlockSize;

size_t TarPaddingFor(size_t size) { return (kTarBlockSize - size % kTarBlockSize) % kTarBlockSize; }

std::string MemberName(uint32_t number) { return FormatString("%08u", number); }

/// The header's checksum field must still be zero; it counts as blanks.
uint32_t TarHeaderChecksum(const TarHeader& header) {
  uint32_t sum = sizeof(header.checksum) * ' ';
  for (const std::byte byte : RecordBytes(header)) {
    sum += std::to_integer<uint32_t>(byte);
  }
  return sum;
}

TarHeader MakeHeader(uint32_t number, size_t size) {
  TarHeader header{.mode = "   777 ", .owner = "     0 ", .group = "     0 ", .type = kRegularFile};
  CopyTruncated(header.name, MemberName(number));
  CopyTruncated(header.size, FormatString("%o ", size));
  // The time fills its field, without a terminator.
  FormatString("%I64o ", _time64(nullptr)).copy(header.modified, sizeof(header.modified));
  CopyTruncated(header.checksum, FormatString("%6o ", TarHeaderChecksum(header)));
  return header;
}

std::optional<uint32_t> ParseOctal(std::string_view text) {
  text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
  uint32_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value, kOctal);
  if (result.ec != std::errc{}) return std::nullopt;
  return value;
}

void AppendZeros(std::vector<std::byte>& buffer, size_t count) {
  buffer.insert(buffer.end(), count, std::byte{});
}

template <typename Write>
bool WriteOrRollBack(TarStream& stream, const Write& write) {
  if (stream.mode != TarStream::Mode::Writing) return false;
  const size_t rollbackSize = stream.written.size();
  try {
    write();
    return true;
  } catch (const std::exception&) {
    stream.written.resize(rollbackSize);
    return false;
  }
}

}  // namespace

bool TarWriteMember(TarStream& stream, std::span<const std::byte> data) {
  return WriteOrRollBack(stream, [&] {
    const TarHeader header = MakeHeader(stream.memberNumber, data.size());
    AppendBytes(stream.written, RecordBytes(header));
    AppendBytes(stream.written, data);
    AppendZeros(stream.written, TarPaddingFor(data.size()));
    ++stream.memberNumber;
  });
}

bool TarWriteEnd(TarStream& stream) {
  return WriteOrRollBack(stream, [&] { AppendZeros(stream.written, kEndSize); });
}

bool TarOpenForRead(TarStream& stream, std::span<const std::byte> image) {
  if (image.empty() || stream.mode != TarStream::Mode::Idle) return false;
  stream.mode = TarStream::Mode::Reading;
  stream.unread = image;
  return true;
}

bool TarReadMember(TarStream& stream, std::span<const std::byte>& data) {
  data = {};
  if (stream.mode != TarStream::Mode::Reading) return false;
  const auto header = PeekRecord<TarHeader>(stream.unread);
  if (!header) return false;
  stream.unread = stream.unread.subspan(sizeof(TarHeader));
  if (FieldText(header->name) != MemberName(stream.memberNumber)) return false;
  ++stream.memberNumber;

  const std::optional<uint32_t> size = ParseOctal(FieldText(header->size));
  if (!size) return false;
  const auto padded = TarTakeBytes(stream.unread, uint64_t{*size} + TarPaddingFor(*size));
  if (!padded) return false;
  data = padded->first(*size);
  return true;
}

std::optional<std::span<const std::byte>> TarTakeBytes(std::span<const std::byte>& bytes,
                                                       uint64_t count) {
  if (count > bytes.size()) return std::nullopt;
  const auto taken = bytes.first(static_cast<size_t>(count));
  bytes = bytes.subspan(taken.size());
  return taken;
}

void AppendBytes(std::vector<std::byte>& buffer, std::span<const std::byte> bytes) {
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
}

}  // namespace vqsm
