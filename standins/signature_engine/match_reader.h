/// Reads a file of any size as a row of pieces, each some harmless bytes and the signature that
/// follows them, if one does. For the thread that opened the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "signature_engine/host_file.h"
#include "signature_engine/signatures.h"

namespace signature_engine {

struct Piece {
  uint64_t offset;
  std::string_view harmless;  ///< Valid until the next piece is read.
  const Signature* signature;
};

class MatchReader {
 public:
  MatchReader(const HostFile& file, const SignatureSet& signatures);

  /// The first block of the file. Only before the first piece is read.
  std::string_view Head() const { return buffer_; }
  /// Nothing at the end of the file. Bytes that were handed out are never read again.
  std::optional<Piece> Next();

 private:
  void ReadBlock();
  std::string_view Unread() const { return std::string_view(buffer_).substr(consumed_); }

  const HostFile& file_;
  const SignatureSet& signatures_;
  std::string buffer_;
  uint64_t bufferOffset_ = 0;
  size_t consumed_ = 0;
  bool atEnd_ = false;
};

}  // namespace signature_engine
