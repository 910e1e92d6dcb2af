/*
 * Fills benchmark sample folders below a store folder and answers how many files and bytes a scan
 * of each covers. Both builders pass `MakeOnce` a function that writes the folder, then take their
 * byte counts from the disk, so the answer does not depend on that function having run in this
 * call. Member texts come from a default-seeded `std::mt19937`, whose sequence the standard fixes,
 * so the same counts give the same contents on each machine.
 */
#include "zip_samples.h"

#include <array>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "measure.h"
#include "support/raw_zip.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kZipFolder[] = L"zips";
// Lies beside the folder of zips, not in it, so that the sample's path holds nothing but zips.
constexpr wchar_t kBytesFile[] = L"bytes.txt";
constexpr wchar_t kPackedFolder[] = L"packed";
constexpr wchar_t kUnpackedFolder[] = L"unpacked";
/// Of `deflateInit2`: a gzip header and trailer around the deflated data.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemoryLevel = 8;

std::span<const uint8_t> BytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

/// Text of a few hundred bytes that deflates to about half.
std::string MemberText(std::mt19937& random) {
  static constexpr std::array<std::string_view, 16> kWords = {
      "scan", "file",    "member", "archive", "engine", "clean",  "report", "folder",
      "zip",  "deflate", "header", "record",  "thread", "buffer", "read",   "name"};
  std::string text;
  // 16 * 3 = 48 words, with a line break after each twelfth, so four lines. The words average 5.4
  // letters, which with their separators makes about 306 bytes.
  for (uint32_t word = 0; word < kWords.size() * 3; ++word) {
    text.append(kWords[random() % kWords.size()]).push_back(word % 12 == 11 ? '\n' : ' ');
  }
  return text;
}

/// Answers the bytes of the members and of the zip.
uint64_t WriteZip(const fs::path& path, uint32_t members, std::mt19937& random) {
  std::vector<vqsm::test::RawZipMember> contents;
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < members; ++i) {
    contents.push_back({.name = "member-" + std::to_string(i) + ".txt",
                        .content = MemberText(random),
                        .method = vqsm::test::ZipMethod::Deflated});
    // Counts the unpacked text; the deflated size is already part of `zip.size()` below.
    bytes += contents.back().content.size();
  }
  const std::string zip = vqsm::test::WriteRawZip(contents);
  WriteRepeated(path, BytesOf(zip), 1);
  return bytes + zip.size();
}

std::string Gzipped(const std::string& text) {
  z_stream stream{};
  Require(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kMemoryLevel,
                       Z_DEFAULT_STRATEGY) == Z_OK,
          "zlib does not start");
  // `deflateBound` needs the initialised stream, since the bound depends on its settings. A buffer
  // of that size lets the single `Z_FINISH` call below reach the end of the stream.
  std::string packed(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = text.size();
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = packed.size();
  const bool finished = deflate(&stream, Z_FINISH) == Z_STREAM_END;
  packed.resize(stream.total_out);
  // Comes before the check, so that zlib's state is freed when deflating failed too.
  deflateEnd(&stream);
  Require(finished, "zlib does not finish");
  return packed;
}

uint64_t ReadNumber(const fs::path& path) {
  uint64_t number = 0;
  // Extraction also fails for an empty file or one that does not begin with a number, not just for
  // a missing one.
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
    // Keeps the total with the zips: the unpacked sizes could not be had later from the sizes of
    // the zip files.
    const std::string text = std::to_string(bytes);
    WriteRepeated(folder / kBytesFile, BytesOf(text), 1);
  });
  return {.path = path / kZipFolder,
          .files = zips,
          .bytes = ReadNumber(path / kBytesFile),
          .archives = true};
}

GzipSamples GzipFolderSamples(const fs::path& store, uint32_t files) {
  const fs::path path = store / ("gzips-" + std::to_string(files));
  uint64_t packedBytes = 0;
  uint64_t unpackedBytes = 0;
  std::mt19937 random;
  MakeOnce(path, [&](const fs::path& folder) {
    fs::create_directories(folder / kPackedFolder);
    fs::create_directories(folder / kUnpackedFolder);
    for (uint32_t file = 0; file < files; ++file) {
      const std::string name = "file-" + std::to_string(file) + ".txt";
      // One text is written in both forms, so the two folders hold the same content.
      const std::string text = MemberText(random);
      WriteRepeated(folder / kUnpackedFolder / name, BytesOf(text), 1);
      WriteRepeated(folder / kPackedFolder / (name + ".gz"), BytesOf(Gzipped(text)), 1);
    }
  });
  // The engine reads each gzip file and what it holds, and each unpacked file.
  for (const auto& entry : fs::directory_iterator(path / kPackedFolder)) {
    packedBytes += entry.file_size();
  }
  for (const auto& entry : fs::directory_iterator(path / kUnpackedFolder)) {
    unpackedBytes += entry.file_size();
  }
  // The packed sample counts both forms: if the gzip files come to 18,000 bytes and their texts to
  // 30,000, it has 48,000 bytes and the unpacked sample 30,000.
  return {.packed = {.path = path / kPackedFolder,
                     .files = files,
                     .bytes = packedBytes + unpackedBytes,
                     .archives = true},
          .unpacked = {.path = path / kUnpackedFolder,
                       .files = files,
                       .bytes = unpackedBytes,
                       .archives = true}};
}

}  // namespace bench
