/// Takes signatures out of what holds them. Any thread may call these.
#pragma once

#include <string>

#include "signature_engine/host_file.h"
#include "signature_engine/signatures.h"

namespace signature_engine {

/// Cuts every signature out, in place. A file with a part that cannot be read or written is left as
/// it was; should a write fail all the same, no harmless byte is lost. Either way it throws.
void CutOutSignatures(const HostFile& file, const SignatureSet& signatures);

/// Overwrites every signature with zeros: in a sector, nothing may move.
void BlankSignatures(std::string& sector, const SignatureSet& signatures);

}  // namespace signature_engine
