// The library's digests against the system's, over frames of the size in which files are hashed.

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <random>
#include <span>
#include <vector>

#include "cases.h"
#include "host/util/digest.h"
#include "measure.h"

namespace bench {
namespace {

constexpr size_t kFrameSize = 512 * 1024;
constexpr int kFrames = 16;
// 16 frames of 512 KiB make 8 MiB for each run. The divisor is a double, so sizes that are not
// whole mebibytes would keep their fraction.
constexpr double kMebibytes = kFrames * kFrameSize / (1024.0 * 1024);
/// These runs are short, so it takes more of them.
constexpr unsigned kPairsFactor = 9;

void SystemDigest(const wchar_t* name, std::span<uint8_t> frame, std::span<uint8_t> digest) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // Takes the handles by reference, so it sees the values they get below. The hash has to go
  // before the provider it was created from.
  const vqsm::ScopeExit close([&] {
    BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
  });
  BCryptOpenAlgorithmProvider(&algorithm, name, nullptr, 0);
  BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
  for (int i = 0; i < kFrames; ++i) BCryptHashData(hash, frame.data(), frame.size(), 0);
  // bcrypt wants the output size to equal the digest's length, so `Digest::bytes` must have
  // exactly the size that belongs to `name`.
  BCryptFinishHash(hash, digest.data(), digest.size(), 0);
}

template <typename Digest>
Row Compare(const Setup& setup, const std::string& name, vqsm::HashId id,
            const wchar_t* systemName) {
  std::vector<uint8_t> frame(kFrameSize);
  // A generator with its default seed gives the same frame in every run, and both sides hash that
  // one buffer.
  std::ranges::generate(frame, std::mt19937());
  Digest ours;
  Digest theirs;
  const auto hash = [&] {
    vqsm::CHashContext context(id);
    for (int i = 0; i < kFrames; ++i) context.Update(std::as_bytes(std::span(frame)));
    context.Finish(ours);
  };
  const Pair pair = MedianPair(setup.pairs * kPairsFactor, hash,
                               [&] { SystemDigest(systemName, frame, theirs.bytes); });
  // Checked after the timing, on what the last run of each side left. A fast but wrong digest thus
  // ends the case and gives no row.
  Require(ours.valid && ours.bytes == theirs.bytes, "the digests differ: " + name);
  // Speed is the inverse of time: 4 ms against 6 ms is a ratio of 0.67, shown as 1.5, with 2000
  // against 1333 MiB/s as its basis.
  return {.name = name + " speed / bcrypt's",
          .measured = 1 / pair.Ratio(),
          .mustReach = 1,
          .aim = 1.3,
          .basis = Against(kMebibytes / pair.subject, kMebibytes / pair.floor, "MiB/s"),
          .moreIsBetter = true};
}

}  // namespace

// Uses no files and ignores `divisor`. The quick form only lowers the number of pairs, from 45 to
// 27.
Rows DigestCase(const Setup& setup) {
  return {
      Compare<vqsm::Sha1Digest>(setup, "SHA-1", vqsm::HashId::Sha1, BCRYPT_SHA1_ALGORITHM),
      Compare<vqsm::Sha256Digest>(setup, "SHA-256", vqsm::HashId::Sha256, BCRYPT_SHA256_ALGORITHM)};
}

}  // namespace bench
