#include "host/util/digest.h"

#include <climits>
#include <memory>

#include "host/util/digest_blocks.h"
#include "host/util/program_heap.h"

namespace vqsm {
namespace {

/// The buffering and padding that the three algorithms have in common.
template <typename Blocks>
class RunningDigest {
 public:
  void Update(std::span<const uint8_t> data) {
    const auto buffered = static_cast<size_t>(length_ % kDigestBlockSize);
    length_ += data.size();
    if (buffered != 0) {
      const size_t taken = std::min(data.size(), kDigestBlockSize - buffered);
      std::ranges::copy(data.first(taken), buffer_.begin() + buffered);
      if (buffered + taken < kDigestBlockSize) return;
      Blocks::Compress(state_, buffer_.data());
      data = data.subspan(taken);
    }
    for (; data.size() >= kDigestBlockSize; data = data.subspan(kDigestBlockSize)) {
      Blocks::Compress(state_, data.data());
    }
    std::ranges::copy(data, buffer_.begin());
  }

  /// Leaves the running state alone, so that asking twice gives the same digest.
  void Finish(uint8_t* digest) const {
    static constexpr uint8_t kPadding[kDigestBlockSize] = {0x80};
    const auto bitCount = Serialize(length_ * CHAR_BIT);
    RunningDigest padded = *this;
    const auto used = static_cast<size_t>((length_ + bitCount.size()) % kDigestBlockSize);
    padded.Update(std::span(kPadding).first(kDigestBlockSize - used));
    padded.Update(bitCount);
    for (const uint32_t word : padded.state_)
      digest = std::ranges::copy(Serialize(word), digest).out;
  }

 private:
  template <typename Number>
  static std::array<uint8_t, sizeof(Number)> Serialize(Number number) {
    auto bytes = std::bit_cast<std::array<uint8_t, sizeof(Number)>>(number);
    if (Blocks::kByteOrder != std::endian::native) std::ranges::reverse(bytes);
    return bytes;
  }

  typename Blocks::State state_ = Blocks::kInitialState;
  uint64_t length_ = 0;
  std::array<uint8_t, kDigestBlockSize> buffer_{};
};

template <typename Blocks>
HashAlgorithm Describe() {
  using Context = RunningDigest<Blocks>;
  HashAlgorithm algorithm{.size = sizeof(HashAlgorithm),
                          .digestLength = sizeof(typename Blocks::State)};
  algorithm.create = [](void* (*allocate)(size_t)) -> void* {
    void* memory = allocate(sizeof(Context));
    return memory ? std::construct_at(static_cast<Context*>(memory)) : nullptr;
  };
  algorithm.update = [](void* context, const void* data, size_t length) {
    static_cast<Context*>(context)->Update({static_cast<const uint8_t*>(data), length});
    return true;
  };
  algorithm.final = [](void* context, uint8_t* digest) {
    static_cast<const Context*>(context)->Finish(digest);
    return true;
  };
  return algorithm;
}

bool GetBuiltInHashAlgorithm(HashId id, HashAlgorithm* algorithm) {
  if (!algorithm) return false;
  switch (id) {
    case HashId::Sha1:
      *algorithm = Describe<Sha1Blocks>();
      return true;
    case HashId::Md5:
      *algorithm = Describe<Md5Blocks>();
      return true;
    case HashId::Sha256:
      *algorithm = Describe<Sha256Blocks>();
      return true;
  }
  return false;
}

std::wstring FormatWideHex(std::span<const uint8_t> bytes) {
  const std::string digits = FormatHex(bytes);
  return {digits.begin(), digits.end()};
}

}  // namespace

bool (*GetHashAlgorithm)(HashId id, HashAlgorithm* algorithm) = GetBuiltInHashAlgorithm;

CHashContext::CHashContext(HashId id) {
  if (GetHashAlgorithm(id, &algorithm_)) context_.reset(algorithm_.create(ProgramHeap::Allocate));
}

void CHashContext::Update(std::span<const std::byte> data) {
  // A digest that missed some of the data must never become valid.
  if (context_ && !algorithm_.update(context_.get(), data.data(), data.size())) context_.reset();
}

bool CHashContext::FinishInto(std::span<uint8_t> digest) {
  return context_ && digest.size() == algorithm_.digestLength &&
         algorithm_.final(context_.get(), digest.data());
}

std::string FormatHex(std::span<const uint8_t> bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (const uint8_t byte : bytes) {
    text += kDigits[byte / kDigits.size()];
    text += kDigits[byte % kDigits.size()];
  }
  return text;
}

std::wstring Sha1ToHexW(const Sha1Digest& digest) { return FormatWideHex(digest.bytes); }

std::wstring FormatSha256Hex(const Sha256Digest& digest) { return FormatWideHex(digest.bytes); }

}  // namespace vqsm
