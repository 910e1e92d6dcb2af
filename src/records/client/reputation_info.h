/// What the reputation service says about a file. Plain values.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "host/util/digest.h"

namespace vqsm {

inline constexpr int32_t kUnknownRating = -1;

/// The ratings of a reply, named for its keys. File records store it as it is.
struct TivaReputationInfo {
  int32_t genR = kUnknownRating;
  int32_t hiR = kUnknownRating;
  int32_t hyR = kUnknownRating;
  int32_t aqR = kUnknownRating;
  int32_t nhR = kUnknownRating;
  int32_t umi = kUnknownRating;
  int32_t pR = kUnknownRating;
  std::array<int32_t, 8> reserved = {kUnknownRating, kUnknownRating, kUnknownRating,
                                     kUnknownRating, kUnknownRating, kUnknownRating,
                                     kUnknownRating, kUnknownRating};

  bool operator==(const TivaReputationInfo&) const = default;
};
static_assert(sizeof(TivaReputationInfo) == 60);

inline constexpr int32_t kWorstCleanRating = 9;

/// "gen_r" decides; "nh_r" only when that is unknown.
inline bool IsReputationClean(const TivaReputationInfo& info) {
  const int32_t rating = info.genR != kUnknownRating ? info.genR : info.nhR;
  return rating != kUnknownRating && rating <= kWorstCleanRating;
}

/// True when "gen_r" or "nh_r" lies in the malicious range.
inline bool IsReputationMalicious(const TivaReputationInfo& info) {
  constexpr int32_t kLowest = 90;
  constexpr int32_t kHighest = 100;
  const auto isMalicious = [](int32_t rating) { return rating >= kLowest && rating <= kHighest; };
  return isMalicious(info.genR) || isMalicious(info.nhR);
}

/// A parsed reply.
struct TivaReply {
  TivaReputationInfo info;
  std::string requestedFields;  ///< "upstr", as JSON text.
  std::string infectionName;    ///< "infname".
  uint32_t timeToLive = 0;      ///< "ttls", in seconds; 0 for ever.
};

/// A reply with the digests that were asked about.
struct TivaReputationRecord : TivaReply {
  HiveFileHashes hashes;
};

}  // namespace vqsm
