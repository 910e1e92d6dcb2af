/*
 * Checks the conversion of a quarantine blob into a tar image and back: the exact layout, the
 * padding, the masking of data and the refusal of bad input. Export and Import pass their input
 * through GuardedCopy, so a read past the end faults instead of going unnoticed, and they turn a
 * refusal into an empty optional. Bad input is a valid image patched at the offsets below or cut
 * short. The mutation test patches at random and lets IsWhole judge what was accepted.
 */
#include "scanner/quarantine/quarantine_tar.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "support/quarantine_blob.h"

namespace vqsm {
namespace {

using namespace std::string_literals;
using test::BlobEntry;
using test::BlobKey;
using test::MakeQuarantineBlob;

constexpr size_t kCountAt = 8;
constexpr size_t kFirstEntryAt = 1072;
constexpr size_t kNameLengthField = 12;
// A 512-byte member header and the 1072-byte blob header, padded to 1536, come first: 512 + 1536 =
// 2048.
constexpr size_t kSecondMemberAt = 2048;
constexpr size_t kSizeField = 124;

/// A copy whose last byte is followed by a page that cannot be read.
class GuardedCopy {
 public:
  explicit GuardedCopy(std::string_view bytes) {
    // Whole pages, and at least one even for empty input. With 1072 bytes the room is 4096 and the
    // copy starts at 3024, ending where the next page begins.
    const size_t room = (bytes.size() / kPage + 1) * kPage;
    base_ =
        static_cast<std::byte*>(VirtualAlloc(nullptr, room + kPage, MEM_RESERVE, PAGE_NOACCESS));
    // The page after the room stays reserved but uncommitted, so touching it raises an access
    // violation.
    VirtualAlloc(base_, room, MEM_COMMIT, PAGE_READWRITE);
    bytes_ = {base_ + room - bytes.size(), bytes.size()};
    bytes.copy(reinterpret_cast<char*>(bytes_.data()), bytes.size());
  }
  ~GuardedCopy() { VirtualFree(base_, 0, MEM_RELEASE); }

  std::span<const std::byte> Bytes() const { return bytes_; }

 private:
  static constexpr size_t kPage = 4096;

  std::byte* base_;
  std::span<std::byte> bytes_;
};

std::optional<std::string> ResultOf(bool converted, const std::vector<std::byte>& output) {
  // A refusal must leave the output empty, and a success must not.
  EXPECT_EQ(converted, !output.empty());
  if (!converted) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(output.data()), output.size());
}

std::optional<std::string> Export(std::string_view blob, bool obfuscate = true) {
  // Starts with one byte, so a refusal that forgets to clear the output is noticed.
  std::vector<std::byte> tar(1);
  return ResultOf(ExportQuarantineBlobToTar(GuardedCopy(blob).Bytes(), tar, obfuscate), tar);
}

std::optional<std::string> Import(std::string_view tar) {
  std::vector<std::byte> blob(1);
  return ResultOf(ImportQuarantineBlobFromTar(GuardedCopy(tar).Bytes(), blob), blob);
}

// Replaces as many bytes as it inserts, so later offsets keep their meaning.
std::string WithText(std::string bytes, size_t offset, std::string_view text) {
  return bytes.replace(offset, text.size(), text);
}

std::string WithWord(std::string bytes, size_t offset, uint32_t word) {
  std::memcpy(&bytes[offset], &word, sizeof word);
  return bytes;
}

uint32_t WordAt(const std::string& bytes, size_t offset) {
  uint32_t word = 0;
  bytes.copy(reinterpret_cast<char*>(&word), sizeof word, offset);
  return word;
}

/// True when an engine that walks the blob by its sizes ends exactly at its end.
bool IsWhole(const std::string& blob) {
  // 64 bits wide, so sizes close to 2^32 cannot wrap the sum back into range.
  uint64_t offset = kFirstEntryAt;
  for (uint32_t left = WordAt(blob, kCountAt); left != 0; --left) {
    if (offset + 52 > blob.size()) return false;
    // An entry has 52 fixed bytes, a name counted in two-byte units and its data: "name" with
    // "data" takes 52 + 8 + 4 = 64.
    offset += 52 + 2ULL * WordAt(blob, offset + kNameLengthField) + WordAt(blob, offset);
  }
  return offset == blob.size();
}

// Covers data longer than two blocks, an empty name, an odd size and empty data. The long run of
// one letter would stand out if it were left unmasked.
const std::vector<BlobEntry> kEntries = {
    {u"C:\\first", std::string(1100, 'a')}, {u"", "odd"}, {u"plain", "as it is", true}, {u"e", ""}};

TEST(QuarantineTar, BlobWithoutEntriesIsOneMemberAndTheEndBlocks) {
  const std::string blob = MakeQuarantineBlob({});
  const std::string tar = Export(blob).value();

  ASSERT_EQ(tar.size(), 3072U);
  EXPECT_EQ(tar.substr(0, 100), "00000000" + std::string(92, '\0'));
  // Sizes are octal: 2060 is 1072, the size of the blob header.
  EXPECT_EQ(tar.substr(100, 36), "   777 \0     0 \0     0 \0"s + "2060 \0\0\0\0\0\0\0"s);
  // The characters before this one hold the modification time, which varies and is not compared;
  // the checksum digits further on are skipped too.
  EXPECT_EQ(tar[147], ' ');
  EXPECT_EQ(tar.substr(148, 2), "  ");
  EXPECT_EQ(tar.substr(154, 3), (std::string{' ', '\0', '0'}));
  EXPECT_EQ(tar.substr(157, 355), std::string(355, '\0'));
  EXPECT_EQ(tar.substr(512), blob + std::string(464 + 1024, '\0'));
}

TEST(QuarantineTar, DataIsPaddedToWholeBlocks) {
  for (const auto& [size, padded] : {std::pair(0U, 0U), {1, 512}, {512, 512}, {513, 1024}}) {
    const std::string tar = Export(MakeQuarantineBlob({{u"n", std::string(size, 'x')}})).value();
    // The 3072 bytes of an empty image, 1024 for the entry's own member, then a 512-byte header
    // for the data, which is present even when the data is empty.
    EXPECT_EQ(tar.size(), 3072 + 1024 + 512 + padded) << size;
  }
}

TEST(QuarantineTar, ObfuscatedDataComesBackUnchanged) {
  const std::string blob = MakeQuarantineBlob(kEntries);
  const std::string tar = Export(blob, true).value();
  EXPECT_EQ(tar.find("aaaa"), std::string::npos);
  EXPECT_EQ(Import(tar), blob);
}

TEST(QuarantineTar, WithoutObfuscationTheKeyIsZeroAndTheDataPlain) {
  const std::string tar = Export(MakeQuarantineBlob(kEntries), false).value();
  // The result equals the same entries built with a zero key, not the blob that was exported.
  EXPECT_EQ(Import(tar), MakeQuarantineBlob(kEntries, BlobKey::Zero));
}

TEST(QuarantineTar, MalformedBlobsAreRefused) {
  const std::string blob = MakeQuarantineBlob({{u"name", "data"}});
  // Doubled in 32 bits, the name length 0x80000004 becomes 8, the right number of bytes for
  // "name", so just a check made before the doubling catches it.
  const struct {
    const char* what;
    size_t offset;
    uint32_t word;
  } cases[] = {
      {"magic", 0, 0x49194918},
      {"version", 4, 0x10002},
      {"more entries than there are", kCountAt, 2},
      {"data one byte too long", kFirstEntryAt, 5},
      {"data size that wraps the sum", kFirstEntryAt, 0xFFFFFFF0},
      {"name length that wraps when doubled", kFirstEntryAt + kNameLengthField, 0x80000004},
  };
  for (const auto& [what, offset, word] : cases) {
    EXPECT_FALSE(Export(WithWord(blob, offset, word))) << what;
  }
  for (size_t size = 0; size < blob.size(); ++size) {
    EXPECT_FALSE(Export(blob.substr(0, size))) << size;
  }
}

TEST(QuarantineTar, MalformedImagesAreRefused) {
  const std::string blob = MakeQuarantineBlob({{u"name", "data"}});
  const std::string tar = Export(blob).value();
  const size_t entryAt = kSecondMemberAt + 512;
  // Sizes are octal here. 74 is 60, the entry's 52 bytes and 8 of name, and 40000000074 adds 2^32
  // to it. 61 is 49, less than the fixed part. The one-byte texts replace the low byte of a
  // little-endian word.
  const struct {
    const char* what;
    size_t offset;
    const char* text;
  } cases[] = {
      {"member out of order", kSecondMemberAt, "00000002"},
      {"longer member name", kSecondMemberAt, "000000010"},
      {"blob header of another size", kSizeField, "2061 "},
      {"size that is no number", kSecondMemberAt + kSizeField, "xx "},
      {"size that wraps with its padding", kSecondMemberAt + kSizeField, "37777777777"},
      {"size that wraps to the right one", kSecondMemberAt + kSizeField, "40000000074 "},
      {"entry of 49 bytes", kSecondMemberAt + kSizeField, "61 "},
      {"entry that claims more data", entryAt, "\x05"},
      {"entry that claims a longer name", entryAt + kNameLengthField, "\x05"},
      {"more entries than members", 512 + kCountAt, "\x02"},
  };
  for (const auto& [what, offset, text] : cases) {
    EXPECT_FALSE(Import(WithText(tar, offset, text))) << what;
  }
  const size_t membersEnd = tar.size() - 1024;
  for (size_t size = 0; size < membersEnd; ++size) {
    EXPECT_FALSE(Import(tar.substr(0, size))) << size;
  }
  // The two end blocks are optional on import, whereas a cut anywhere before them is refused.
  EXPECT_EQ(Import(tar.substr(0, membersEnd)), blob);
}

/// Overwrites a few places, mostly those that hold something, with values that upset sums.
std::string Mutate(std::string bytes, std::mt19937& random) {
  constexpr uint32_t kWords[] = {0, 1, 511, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x37373737};
  for (uint32_t left = 1 + random() % 4; left != 0; --left) {
    const size_t start = random() % bytes.size();
    // With nothing but zeros after start the search gives npos, which the minimum turns into the
    // last place where four bytes fit.
    const size_t offset = std::min(bytes.find_first_not_of('\0', start), bytes.size() - 4);
    const uint32_t word = random() % 2 ? kWords[random() % std::size(kWords)] : random();
    std::memcpy(&bytes[offset], &word, 1 + random() % sizeof word);
  }
  return bytes;
}

TEST(QuarantineTar, MutatedInputIsRefusedOrGivesAWholeBlob) {
  const std::string blob =
      MakeQuarantineBlob({{u"one", "first"}, {u"", ""}, {u"three", "third", true}}, BlobKey::Zero);
  const std::string tar = Export(blob).value();
  // A fixed seed repeats the same mutations on each run, so a reported round can be reproduced.
  std::mt19937 random(20240611);
  constexpr int kRounds = 3000;
  int exported = 0;
  int imported = 0;
  for (int round = 0; round < kRounds; ++round) {
    if (const auto image = Export(Mutate(blob, random), round % 2 == 0)) {
      ++exported;
      // An image made from an accepted blob must import again; value() throws if it is refused.
      ASSERT_TRUE(IsWhole(Import(*image).value())) << round;
    }
    if (const auto result = Import(Mutate(tar, random))) {
      ++imported;
      ASSERT_TRUE(IsWhole(*result)) << round;
    }
  }
  // Both outcomes must be common, or the mutations prove little.
  EXPECT_NEAR(exported, kRounds / 2, kRounds * 0.48);
  // Allows 60 to 2940 of the 3000 rounds, so it fails only if nearly all or nearly none get
  // through.
  EXPECT_NEAR(imported, kRounds / 2, kRounds * 0.48);
}

// A conversion that moved the rest of the image for each member would copy a terabyte here.
TEST(QuarantineTar, ConvertsTensOfThousandsOfEntries) {
  const std::string blob = MakeQuarantineBlob(std::vector<BlobEntry>(25'000, {u"name", "data"}));
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both blobs of 1.6 million bytes on
  // failure.
  EXPECT_TRUE(Import(Export(blob).value()) == blob);
}

}  // namespace
}  // namespace vqsm
