/*
 * Slides a buffer over the file and splits it into pieces at the signatures. Each call drops what
 * was consumed when it reads on, and keeps back a tail that might hold the start of a signature.
 */
#include "signature_engine/match_reader.h"

namespace signature_engine {

MatchReader::MatchReader(const HostFile& file, const SignatureSet& signatures)
    : file_(file), signatures_(signatures) {
  ReadBlock();
}

std::optional<Piece> MatchReader::Next() {
  // A signature that begins in these last bytes may go on in the next block.
  const size_t undecided = signatures_.LongestSize() - 1;
  while (!atEnd_ && Unread().size() <= undecided) ReadBlock();
  const std::string_view unread = Unread();
  if (unread.empty()) return std::nullopt;

  Piece piece{.offset = bufferOffset_ + consumed_,
              .harmless = atEnd_ ? unread : unread.substr(0, unread.size() - undecided)};
  const std::optional<Match> match = signatures_.Find(unread);
  // With a longest signature of 8 and 100 unread bytes before the end, 93 are decided; a match at
  // 93 or later waits for the next call.
  if (match && match->offset < piece.harmless.size()) {
    piece.harmless = unread.substr(0, match->offset);
    piece.signature = match->signature;
    consumed_ += piece.signature->bytes.size();
  }
  consumed_ += piece.harmless.size();
  return piece;
}

void MatchReader::ReadBlock() {
  buffer_.erase(0, consumed_);
  bufferOffset_ += consumed_;
  consumed_ = 0;
  const size_t before = buffer_.size();
  file_.ReadInto(buffer_, bufferOffset_ + before, kBlockSize);
  // A file that ends exactly on a block needs one more, empty read to show its end.
  atEnd_ = buffer_.size() - before < kBlockSize;
}

}  // namespace signature_engine
