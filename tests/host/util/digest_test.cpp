#include "host/util/digest.h"

#include <numeric>
#include <string>

#include <gtest/gtest.h>

#include "host/util/file_hash_builder.h"

namespace vqsm::test {
namespace {

std::span<const std::byte> Bytes(std::string_view text) { return std::as_bytes(std::span(text)); }

std::string EveryByte() {
  std::string bytes(256, 0);
  std::iota(bytes.begin(), bytes.end(), 0);
  return bytes;
}

template <typename Result>
std::string HashInPieces(HashId id, std::string_view text, size_t pieceSize) {
  CHashContext context(id);
  context.Update({});
  for (size_t at = 0; at < text.size(); at += pieceSize)
    context.Update(Bytes(text.substr(at, pieceSize)));
  Result digest;
  return context.Finish(digest) ? FormatHex(digest.bytes) : "no digest";
}

TEST(Digest, GivesTheStandardVectorsHoweverItIsFed) {
  const struct {
    std::string text;
    const char *md5, *sha1, *sha256;
  } vectors[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "8215ef0796a20bcaaae116d3876c664a", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65",
       "c1c8bbdc22796e28c0e15163d20899b65621d65a",
       "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(64, 'a'), "014842d480b571495a4a0363793f7367",
       "0098ba824b5c16427bd7a1122a5a442a25ec644d",
       "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21",
       "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {EveryByte(), "e2c865db4162bed963bfaa9ef6ac18f0", "4916d6bdb7f78e6803698cab32d1586ea457dfc8",
       "40aff2e9d2d8922e47afd4648e6967497158785fbd1da870e7110266bf944880"},
  };
  for (const auto& vector : vectors) {
    for (const size_t piece : {3, 63, 64, 131, 1000000}) {
      SCOPED_TRACE(std::to_string(vector.text.size()) + " bytes by " + std::to_string(piece));
      EXPECT_EQ(HashInPieces<Md5Digest>(HashId::Md5, vector.text, piece), vector.md5);
      EXPECT_EQ(HashInPieces<Sha1Digest>(HashId::Sha1, vector.text, piece), vector.sha1);
      EXPECT_EQ(HashInPieces<Sha256Digest>(HashId::Sha256, vector.text, piece), vector.sha256);
    }
  }
}

TEST(Digest, RefusesUnknownAlgorithmsAndWrongLengths) {
  HashAlgorithm algorithm;
  EXPECT_FALSE(GetHashAlgorithm(HashId{3}, &algorithm));
  EXPECT_EQ(algorithm.size, 0u);
  EXPECT_FALSE(GetHashAlgorithm(HashId::Sha1, nullptr));
  EXPECT_EQ(HashInPieces<Sha1Digest>(HashId{3}, "abc", 1), "no digest");
  EXPECT_EQ(HashInPieces<Sha1Digest>(HashId::Sha256, "abc", 1), "no digest");

  Sha1Digest digest;
  EXPECT_FALSE(digest.Assign(Sha256Digest().bytes));
  EXPECT_FALSE(digest.valid);
}

TEST(FileHashBuilder, ComputesOnlyAMissingSha1) {
  HiveFileHashes hashes;
  for (const bool missing : {true, false}) {
    CFileHashBuilder builder(hashes);
    EXPECT_EQ(builder.IsNeeded(), missing);
    builder.Update(Bytes("a"));
    builder.Update(Bytes(missing ? "bc" : "other"));
    builder.Finish();
    EXPECT_EQ(Sha1ToHexW(hashes.sha1), L"a9993e364706816aba3e25717850c26c9cd0d89d");
  }
  EXPECT_FALSE(hashes.sha256.valid);
  EXPECT_EQ(FormatSha256Hex(hashes.sha256), std::wstring(64, L'0'));
  EXPECT_EQ(hashes.status, HashStatus::NotComputed);
}

}  // namespace
}  // namespace vqsm::test
