#include "signature_engine/cleaning.h"

#include "signature_engine/match_reader.h"

namespace signature_engine {
namespace {

/// Writes back unchanged all that cleaning is going to touch, so that a locked range, a bad sector
/// or a full disk shows before the first byte has moved.
void Rehearse(const HostFile& file, const SignatureSet& signatures) {
  MatchReader reader(file, signatures);
  std::optional<Piece> piece = reader.Next();
  while (piece && !piece->signature) piece = reader.Next();
  if (!piece) return;

  uint64_t offset = piece->offset + piece->harmless.size();
  for (std::string block; !(block = file.Read(offset, kBlockSize)).empty();) {
    file.Write(offset, block);
    offset += block.size();
  }
  file.Truncate(offset);
}

}  // namespace

void CutOutSignatures(const HostFile& file, const SignatureSet& signatures) {
  Rehearse(file, signatures);
  MatchReader reader(file, signatures);
  uint64_t size = 0;
  while (const std::optional<Piece> piece = reader.Next()) {
    if (piece->offset != size) file.Write(size, piece->harmless);
    size += piece->harmless.size();
  }
  file.Truncate(size);
}

void BlankSignatures(std::string& sector, const SignatureSet& signatures) {
  size_t done = 0;
  while (const std::optional<Match> match = signatures.Find(sector.substr(done))) {
    const size_t size = match->signature->bytes.size();
    sector.replace(done + match->offset, size, size, '\0');
    done += match->offset + size;
  }
}

}  // namespace signature_engine
