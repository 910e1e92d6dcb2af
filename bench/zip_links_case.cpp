// A zip of links costs as much to scan as a zip of as many files: each member is found from its
// record in the central directory, whatever its type.

#include <windows.h>

#include <cstring>
#include <string>

#include "cases.h"
#include "measure.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMembers = 5000;
constexpr uint32_t kLinkMode = 0120777;
constexpr uint32_t kFileMode = 0100644;
constexpr uint8_t kUnixSystem = 3;

#pragma pack(push, 1)
struct MemberFields {
  uint16_t versionNeeded = 10;
  uint16_t flags = 0;
  uint16_t method = 0;  // Stored, as zip stores a link.
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t crc = 0;
  uint32_t compressedSize = 0;
  uint32_t size = 0;
  uint16_t nameLength = 0;
  uint16_t extraLength = 0;
};
struct LocalHeader {
  uint32_t signature = 0x04034B50;
  MemberFields fields;
};
struct DirectoryRecord {
  uint32_t signature = 0x02014B50;
  uint8_t version = 10;
  uint8_t system = kUnixSystem;
  MemberFields fields;
  uint16_t commentLength = 0;
  uint16_t firstDisk = 0;
  uint16_t internalAttributes = 0;
  uint32_t externalAttributes = 0;
  uint32_t localHeaderOffset = 0;
};
struct EndRecord {
  uint32_t signature = 0x06054B50;
  uint16_t disk = 0;
  uint16_t directoryDisk = 0;
  uint16_t entriesOnDisk = 0;
  uint16_t entries = 0;
  uint32_t directorySize = 0;
  uint32_t directoryOffset = 0;
  uint16_t commentLength = 0;
};
#pragma pack(pop)

template <typename Record>
void Append(std::string& out, const Record& record) {
  out.append(reinterpret_cast<const char*>(&record), sizeof record);
}

uint32_t Crc32(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (const char value : bytes) {
    crc ^= static_cast<uint8_t>(value);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

/// As `zip -y` writes one file and then `links` links to it, or `links` more files.
Sample ZipSample(const fs::path& store, uint32_t links, bool asLinks) {
  const fs::path path = store / ((asLinks ? "links-" : "files-") + std::to_string(links) + ".zip");
  std::string zip;
  std::string directory;
  uint64_t bytes = 0;
  const auto add = [&](const std::string& name, const std::string& content, uint32_t mode) {
    const MemberFields fields{.crc = Crc32(content),
                              .compressedSize = static_cast<uint32_t>(content.size()),
                              .size = static_cast<uint32_t>(content.size()),
                              .nameLength = static_cast<uint16_t>(name.size())};
    Append(directory, DirectoryRecord{.fields = fields,
                                      .externalAttributes = mode << 16,
                                      .localHeaderOffset = static_cast<uint32_t>(zip.size())});
    directory += name;
    Append(zip, LocalHeader{.fields = fields});
    zip += name + content;
    bytes += content.size();
  };
  add("target.txt", "the file that the links name", kFileMode);
  for (uint32_t i = 0; i < links; ++i) {
    add("member-" + std::to_string(i), "target.txt", asLinks ? kLinkMode : kFileMode);
  }
  const auto entries = static_cast<uint16_t>(links + 1);
  const EndRecord end{.entriesOnDisk = entries,
                      .entries = entries,
                      .directorySize = static_cast<uint32_t>(directory.size()),
                      .directoryOffset = static_cast<uint32_t>(zip.size())};
  zip += directory;
  Append(zip, end);

  fs::create_directories(store);
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  const bool wrote = file != INVALID_HANDLE_VALUE &&
                     WriteFile(file, zip.data(), zip.size(), &written, nullptr) &&
                     written == zip.size();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  Require(wrote, "cannot write " + path.string());
  // The engine reads the zip itself, and each member.
  return {.path = path, .files = 1, .bytes = zip.size() + bytes, .archives = true};
}

}  // namespace

Rows ZipLinksCase(const Setup& setup) {
  const uint32_t links = kMembers / setup.divisor;
  const Sample linkZip = ZipSample(setup.store, links, /*asLinks=*/true);
  const Sample fileZip = ZipSample(setup.store, links, /*asLinks=*/false);
  const auto scan = [&](const Sample& sample) {
    return [&] { setup.library.Scan(sample, {}, Threads::One); };
  };
  scan(linkZip)();
  const Pair pair = MedianPair(setup.pairs, scan(linkZip), scan(fileZip));
  return {{.name = "a zip of " + std::to_string(links) + " links / of as many files",
           .measured = pair.Ratio(),
           .mustReach = 1.5,
           .aim = 1.1,
           .basis = Against(pair.subject * 1000, pair.floor * 1000, "ms")}};
}

}  // namespace bench
