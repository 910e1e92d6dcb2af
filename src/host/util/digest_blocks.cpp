#include "host/util/digest_blocks.h"

#include <cstring>
#include <utility>

// Every round is a template instance, so that the working variables can change their roles from
// round to round instead of being moved.

namespace vqsm {
namespace {

using std::rotl, std::rotr;

/// The last sixteen words of the message schedule.
using Sha1Schedule = std::array<uint32_t, kDigestBlockWords>;
using Sha256Schedule = std::array<uint32_t, 64>;

constexpr size_t kSha1Rounds = 80;
constexpr size_t kSha1StageLength = 20;
constexpr uint32_t kSha1Constants[] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};

constexpr uint32_t kSha256Constants[] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2};

constexpr uint32_t kMd5Constants[] = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391};
constexpr int kMd5Shifts[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

uint32_t LoadLittleEndian(const uint8_t* block, size_t index) {
  uint32_t word = 0;
  std::memcpy(&word, block + index * sizeof(word), sizeof(word));
  return word;
}

uint32_t LoadBigEndian(const uint8_t* block, size_t index) {
  return __builtin_bswap32(LoadLittleEndian(block, index));
}

uint32_t Choose(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
uint32_t Majority(uint32_t x, uint32_t y, uint32_t z) { return y ^ ((x ^ y) & (y ^ z)); }

/// The working variable that has the role `kRole` (0 for a, 1 for b, ...) in a round.
template <size_t kRound, size_t kRole, size_t kCount>
uint32_t& Variable(std::array<uint32_t, kCount>& variables) {
  return std::get<(kRole + kCount - kRound % kCount) % kCount>(variables);
}

/// The schedule's word of `kAge` rounds ago.
template <size_t kRound, size_t kAge>
uint32_t& Word(Sha1Schedule& words) {
  return std::get<(kRound - kAge) % kDigestBlockWords>(words);
}

template <size_t kRound>
void Sha1Round(Sha1Blocks::State& v, Sha1Schedule& w, const uint8_t* block) {
  uint32_t& word = Word<kRound, 0>(w);
  if constexpr (kRound < kDigestBlockWords) {
    word = LoadBigEndian(block, kRound);
  } else {
    word = rotl(word ^ Word<kRound, 14>(w) ^ Word<kRound, 8>(w) ^ Word<kRound, 3>(w), 1);
  }
  constexpr size_t kStage = kRound / kSha1StageLength;
  uint32_t& b = Variable<kRound, 1>(v);
  const uint32_t c = Variable<kRound, 2>(v);
  const uint32_t d = Variable<kRound, 3>(v);
  const uint32_t mix = kStage == 0 ? Choose(b, c, d) : kStage == 2 ? Majority(b, c, d) : b ^ c ^ d;
  Variable<kRound, 4>(v) += word + kSha1Constants[kStage] + mix + rotl(Variable<kRound, 0>(v), 5);
  b = rotl(b, 30);
}

/// `rotr(x, kA) ^ rotr(x, kB) ^ rotr(x, kC)`, nested so that it needs a single spare register.
template <int kA, int kB, int kC>
uint32_t BigSigma(uint32_t x) {
  return rotr(x ^ rotr(x ^ rotr(x, kC - kB), kB - kA), kA);
}

/// `rotr(x, kA) ^ rotr(x, kB) ^ (x >> kShift)`.
template <int kA, int kB, int kShift>
uint32_t SmallSigma(uint32_t x) {
  return rotr(x ^ rotr(x, kB - kA), kA) ^ (x >> kShift);
}

void ExpandSha256Schedule(const uint8_t* block, Sha256Schedule& w) {
#pragma GCC unroll 16
  for (size_t i = 0; i < kDigestBlockWords; ++i) w[i] = LoadBigEndian(block, i);
#pragma GCC unroll 8
  for (size_t i = kDigestBlockWords; i < w.size(); ++i) {
    w[i] =
        w[i - 16] + SmallSigma<7, 18, 3>(w[i - 15]) + w[i - 7] + SmallSigma<17, 19, 10>(w[i - 2]);
  }
}

template <size_t kRound>
void Sha256Round(Sha256Blocks::State& v, uint32_t input) {
  const uint32_t a = Variable<kRound, 0>(v);
  const uint32_t e = Variable<kRound, 4>(v);
  uint32_t& h = Variable<kRound, 7>(v);
  h += input + BigSigma<6, 11, 25>(e) + Choose(e, Variable<kRound, 5>(v), Variable<kRound, 6>(v));
  Variable<kRound, 3>(v) += h;
  h += BigSigma<2, 13, 22>(a) + Majority(a, Variable<kRound, 1>(v), Variable<kRound, 2>(v));
}

template <size_t kRound>
void Md5Round(Md5Blocks::State& v, const uint8_t* block) {
  constexpr size_t kStage = kRound / kDigestBlockWords;
  constexpr size_t kWordIndex[] = {kRound, 5 * kRound + 1, 3 * kRound + 5, 7 * kRound};
  uint32_t& a = Variable<kRound, 0>(v);
  const uint32_t b = Variable<kRound, 1>(v);
  const uint32_t c = Variable<kRound, 2>(v);
  const uint32_t d = Variable<kRound, 3>(v);
  const uint32_t mixes[] = {Choose(b, c, d), Choose(d, b, c), b ^ c ^ d, c ^ (b | ~d)};
  a += mixes[kStage] + kMd5Constants[kRound] +
       LoadLittleEndian(block, kWordIndex[kStage] % kDigestBlockWords);
  a = b + rotl(a, kMd5Shifts[kStage][kRound % 4]);
}

/// Calls `round` with the numbers below `kRounds`, each as a compile-time constant.
template <size_t kRounds, typename Round>
void Unroll(const Round& round) {
  [&]<size_t... kRound>(std::index_sequence<kRound...>) {
    (round(std::integral_constant<size_t, kRound>()), ...);
  }(std::make_index_sequence<kRounds>());
}

template <size_t kCount>
void AddTo(std::array<uint32_t, kCount>& state, const std::array<uint32_t, kCount>& variables) {
  Unroll<kCount>([&](auto i) { state[i] += variables[i]; });
}

}  // namespace

[[gnu::flatten]] void Sha1Blocks::Compress(State& state, const uint8_t* block) {
  Sha1Schedule words;
  State variables = state;
  Unroll<kSha1Rounds>([&](auto round) { Sha1Round<round>(variables, words, block); });
  AddTo(state, variables);
}

// Measured: the rounds run faster in the order in which they are written.
[[gnu::flatten, gnu::optimize("no-schedule-insns2")]] void Sha256Blocks::Compress(
    State& state, const uint8_t* block) {
  Sha256Schedule words;
  ExpandSha256Schedule(block, words);
  State variables = state;
  // After this many rounds the variables have their first roles again. Unrolling further is slower.
  constexpr size_t kCycle = std::tuple_size_v<State>;
  for (size_t first = 0; first < words.size(); first += kCycle) {
    Unroll<kCycle>([&](auto round) {
      Sha256Round<round>(variables, words[first + round] + kSha256Constants[first + round]);
    });
  }
  AddTo(state, variables);
}

[[gnu::flatten]] void Md5Blocks::Compress(State& state, const uint8_t* block) {
  State variables = state;
  Unroll<std::size(kMd5Constants)>([&](auto round) { Md5Round<round>(variables, block); });
  AddTo(state, variables);
}

}  // namespace vqsm
