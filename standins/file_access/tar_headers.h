/// The headers that stand before a tar member's own, as libarchive goes through them on its way to
/// the member: some of them GNU tar and Python's tarfile write out as files of their own, which
/// libarchive gives no data of. No state is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace xio {

/// Where the data of a member that libarchive passed over lies in the tar.
struct PassedOverMember {
  std::string name;  ///< As its header gives it, with '/' between folders.
  uint64_t offset = 0;
  uint64_t size = 0;
};

/// Reads these bytes of the tar, as far as they are still at hand.
using TarBytes = std::function<bool(uint64_t offset, std::span<std::byte> bytes)>;

/// The members that libarchive passed over among the headers from `begin` on, up to the first
/// that it reads as a member's, or to `end`. None where a header cannot be read back.
std::optional<std::vector<PassedOverMember>> FindPassedOverMembers(uint64_t begin, uint64_t end,
                                                                   const TarBytes& read);

}  // namespace xio
