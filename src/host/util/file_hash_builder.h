/// Computes a file's missing SHA-1 for a caller that reads the file anyway. An object belongs to
/// one thread at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "host/util/digest.h"

namespace vqsm {

class CFileHashBuilder {
 public:
  explicit CFileHashBuilder(HiveFileHashes& target) : target_(target) {
    if (!target.sha1.valid) sha1_.emplace(HashId::Sha1);
  }

  /// False when the target had its digest already; nothing needs to be fed then.
  bool IsNeeded() const { return sha1_.has_value(); }

  /// Takes the file's next bytes.
  void Update(std::span<const std::byte> data) {
    if (sha1_) sha1_->Update(data);
  }

  /// Stores the digest in the target, whose status stays as it is.
  void Finish() {
    if (sha1_) sha1_->Finish(target_.sha1);
  }

 private:
  HiveFileHashes& target_;
  std::optional<CHashContext> sha1_;
};

}  // namespace vqsm
