// A scanning engine that looks for the byte patterns of signatures.txt in files and boot sectors,
// and cleans by taking them out. It reaches the disk only through the host services.

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "common/archive_magic.h"
#include "signature_engine/cleaning.h"
#include "signature_engine/host_file.h"
#include "signature_engine/match_reader.h"
#include "signature_engine/self_extractor.h"
#include "signature_engine/signatures.h"
#include "vqsm/engine.h"

namespace signature_engine {
namespace {

/// While an engine is initialised, its folder is the current directory.
constexpr char kSignatureFile[] = "signatures.txt";

enum class Verdict : uint32_t { Infected = 0, Disinfected = 1 };

// Written only before the first scan and after the last.
const ZnaHostServices* g_services;
ZnaHostCallback g_callback;
std::optional<SignatureSet> g_signatures;

/// The export's answer: 0 when the work throws.
template <typename Work>
uint32_t Answer(Work work) {
  try {
    return work() ? 1 : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

void Report(const Signature& signature, Verdict verdict, uint32_t contextId) {
  const std::string text = '\x01' + signature.name + '\x01';
  g_callback(VQSM_CALLBACK_MESSAGE, static_cast<uint32_t>(verdict), 0, text.c_str(), contextId);
}

bool IsTimeUp(uint32_t contextId) {
  return contextId > VQSM_LAST_RESERVED_CONTEXT_ID &&
         g_callback(VQSM_CALLBACK_TIME_CHECK, 0, 0, nullptr, contextId) != 0;
}

/// An archive's members are the scanner manager's to hand over. A member that is stored without
/// compression would else be detected a second time as the archive, which cleaning would then ruin
/// and deleting would take with all its other members.
bool IsArchive(std::string_view head) {
  return magic::IsTar(head) || magic::IsGzip(head) || magic::IsBzip2XzOrLzma(head) ||
         magic::IsZip(head);
}

bool ScanFile(const char* name, uint32_t parent, bool clean, uint32_t contextId) {
  const HostFile file(*g_services, parent, name, clean ? VQSM_OPEN_READ_WRITE : VQSM_OPEN_READ);
  MatchReader reader(file, *g_signatures);
  if (IsArchive(reader.Head())) return true;

  const std::optional<ByteRange> members = FindCarriedMembers(file);
  const auto isFinding = [&](const Piece& piece) {
    return piece.signature && !(members && members->Contains(piece.offset + piece.harmless.size()));
  };
  std::optional<Piece> piece = reader.Next();
  for (; piece && !isFinding(*piece); piece = reader.Next()) {
    if (IsTimeUp(contextId)) return false;
  }
  if (!piece) return true;
  // Cutting bytes out would ruin the archive that a program carries.
  const bool cleans = clean && !members;
  if (cleans) CutOutSignatures(file, *g_signatures);
  Report(*piece->signature, cleans ? Verdict::Disinfected : Verdict::Infected, contextId);
  return true;
}

bool ScanBootSector(uint32_t drive, uint32_t target, uint32_t sectorSize, bool disinfect,
                    uint32_t contextId) {
  std::string sector(std::max<uint32_t>(sectorSize, VQSM_SECTOR_SIZE), '\0');
  if (!g_services->readWriteBootSector(drive, target, /*write=*/0, sector.data())) {
    // The answer of a boot scan is not looked at; only a status marks it as incomplete.
    g_callback(VQSM_CALLBACK_STATUS, VQSM_STATUS_ABORTED, 0, nullptr, contextId);
    return false;
  }
  const std::optional<Match> match = g_signatures->Find(sector);
  if (!match) return true;
  Report(*match->signature, Verdict::Infected, contextId);
  if (!disinfect) return true;

  BlankSignatures(sector, *g_signatures);
  if (g_services->readWriteBootSector(drive, target, /*write=*/1, sector.data())) {
    Report(*match->signature, Verdict::Disinfected, contextId);
  }
  return true;
}

}  // namespace

extern "C" {

uint32_t VQSM_CDECL ZNA_GetModuleInformation(uint32_t version, ZnaModuleInformation* information,
                                             const ZnaHostServices* services,
                                             ZnaHostCallback callback) {
  if (version != VQSM_ENGINE_INTERFACE_VERSION) return 0;
  information->flags = VQSM_MODULE_OWN_DATABASES;
  information->version = {.major = 1};
  g_services = services;
  g_callback = callback;
  return 1;
}

uint32_t VQSM_CDECL ZNA_Initialize() {
  return Answer([] {
    const HostFile file(*g_services, /*parent=*/0, kSignatureFile, VQSM_OPEN_READ);
    g_signatures = SignatureSet::Parse(file.ReadAll());
    return g_signatures.has_value();
  });
}

uint32_t VQSM_CDECL ZNA_Uninitialize() {
  g_signatures.reset();
  return 1;
}

uint32_t VQSM_CDECL ZNA_ScanFile(const char* name, uint32_t parent, uint32_t flags,
                                 uint32_t contextId) {
  return Answer([&] { return ScanFile(name, parent, flags & VQSM_ENGINE_SCAN_CLEAN, contextId); });
}

uint32_t VQSM_CDECL ZNA_ScanBootBlock(uint32_t drive, uint32_t target, uint32_t sectorSize,
                                      uint32_t disinfect, uint32_t contextId) {
  return Answer([&] { return ScanBootSector(drive, target, sectorSize, disinfect, contextId); });
}

/// This engine does not scan memory.
uint32_t VQSM_CDECL ZNA_ScanMemory(uint32_t /*reserved*/, uint32_t /*contextId*/) { return 0; }

/// Stands for every other export that an engine must have; their callers pop the arguments.
uint32_t VQSM_CDECL NothingToDo() { return 1; }

}  // extern "C"

}  // namespace signature_engine
