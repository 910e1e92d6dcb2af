#include "zip_samples.h"

#include <zlib.h>

#include <array>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "measure.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint16_t kVersion = 20;  ///< 2.0, the first with deflate.
constexpr uint16_t kDeflated = 8;
constexpr uint16_t kDosTime = 0;
constexpr uint16_t kDosDate = (1 << 5) | 1;  ///< 1980-01-01.
/// Raw deflate, without zlib's own header and trailer.
constexpr int kRawWindowBits = -15;
constexpr int kMemoryLevel = 8;
constexpr wchar_t kZipFolder[] = L"zips";
constexpr wchar_t kBytesFile[] = L"bytes.txt";

#pragma pack(push, 1)
/// What the local header and the central directory both say of a member, in the same order.
struct MemberFields {
  uint16_t versionNeeded = kVersion;
  uint16_t flags = 0;
  uint16_t method = kDeflated;
  uint16_t time = kDosTime;
  uint16_t date = kDosDate;
  uint32_t crc;
  uint32_t packedSize;
  uint32_t size;
  uint16_t nameLength;
  uint16_t extraLength = 0;
};
static_assert(sizeof(MemberFields) == 26);

struct LocalHeader {
  uint32_t signature = kLocalSignature;
  MemberFields fields;
};
static_assert(sizeof(LocalHeader) == 30);

struct CentralHeader {
  uint32_t signature = kCentralSignature;
  uint16_t versionMadeBy = kVersion;
  MemberFields fields;
  uint16_t commentLength = 0;
  uint16_t firstDisk = 0;
  uint16_t internalAttributes = 0;
  uint32_t externalAttributes = 0;
  uint32_t localHeaderOffset;
};
static_assert(sizeof(CentralHeader) == 46);

struct EndRecord {
  uint32_t signature = kEndSignature;
  uint16_t disk = 0;
  uint16_t directoryDisk = 0;
  uint16_t entriesOnDisk;
  uint16_t entries;
  uint32_t directorySize;
  uint32_t directoryOffset;
  uint16_t commentLength = 0;
};
static_assert(sizeof(EndRecord) == 22);
#pragma pack(pop)

std::span<const uint8_t> BytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

template <typename Record>
void Put(std::string& out, const Record& record) {
  out.append(reinterpret_cast<const char*>(&record), sizeof(record));
}

std::string Deflate(std::string_view bytes) {
  z_stream stream{};
  Require(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kRawWindowBits, kMemoryLevel,
                       Z_DEFAULT_STRATEGY) == Z_OK,
          "zlib does not start");
  std::string packed(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = bytes.size();
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = packed.size();
  const int status = deflate(&stream, Z_FINISH);
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  Require(status == Z_STREAM_END, "zlib does not deflate");
  return packed;
}

/// Text of a few hundred bytes that deflates to about half.
std::string MemberText(std::mt19937& random) {
  static constexpr std::array<std::string_view, 16> kWords = {
      "scan", "file",    "member", "archive", "engine", "clean",  "report", "folder",
      "zip",  "deflate", "header", "record",  "thread", "buffer", "read",   "name"};
  std::string text;
  for (uint32_t word = 0; word < kWords.size() * 3; ++word) {
    text.append(kWords[random() % kWords.size()]).push_back(word % 12 == 11 ? '\n' : ' ');
  }
  return text;
}

/// Answers the bytes of the members.
uint64_t WriteZip(const fs::path& path, uint32_t members, std::mt19937& random) {
  std::string zip;
  std::string directory;
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < members; ++i) {
    const std::string name = "member-" + std::to_string(i) + ".txt";
    const std::string text = MemberText(random);
    const std::string packed = Deflate(text);
    const uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(text.data()), text.size());
    const MemberFields fields{.crc = crc,
                              .packedSize = static_cast<uint32_t>(packed.size()),
                              .size = static_cast<uint32_t>(text.size()),
                              .nameLength = static_cast<uint16_t>(name.size())};
    Put(directory,
        CentralHeader{.fields = fields, .localHeaderOffset = static_cast<uint32_t>(zip.size())});
    Put(zip, LocalHeader{.fields = fields});
    zip.append(name).append(packed);
    directory.append(name);
    bytes += text.size();
  }
  const EndRecord end{.entriesOnDisk = static_cast<uint16_t>(members),
                      .entries = static_cast<uint16_t>(members),
                      .directorySize = static_cast<uint32_t>(directory.size()),
                      .directoryOffset = static_cast<uint32_t>(zip.size())};
  zip.append(directory);
  Put(zip, end);

  WriteRepeated(path, BytesOf(zip), 1);
  return bytes + zip.size();
}

uint64_t ReadNumber(const fs::path& path) {
  uint64_t number = 0;
  Require(static_cast<bool>(std::ifstream(path) >> number), "cannot read " + path.string());
  return number;
}

}  // namespace

Sample ZipTreeSample(const fs::path& store, uint32_t zips, uint32_t members) {
  const fs::path path = store / ("zips-" + std::to_string(zips) + "x" + std::to_string(members));
  MakeOnce(path, [&](const fs::path& folder) {
    fs::create_directories(folder / kZipFolder);
    std::mt19937 random;
    uint64_t bytes = 0;
    for (uint32_t zip = 0; zip < zips; ++zip) {
      const fs::path name = "zip-" + std::to_string(zip) + ".zip";
      bytes += WriteZip(folder / kZipFolder / name, members, random);
    }
    const std::string text = std::to_string(bytes);
    WriteRepeated(folder / kBytesFile, BytesOf(text), 1);
  });
  return {.path = path / kZipFolder,
          .files = zips,
          .bytes = ReadNumber(path / kBytesFile),
          .archives = true};
}

}  // namespace bench
