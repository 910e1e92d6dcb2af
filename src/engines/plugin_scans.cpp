// What `CPluginDllWrap` asks an engine about objects: scans and white-list checks.
#include <algorithm>
#include <iterator>

#include "engines/engine_handle_list.h"
#include "engines/engine_host.h"
#include "engines/plugin_dll_wrap.h"
#include "engines/sector_access.h"
#include "host/settings/settings.h"
#include "host/util/bounded_text.h"
#include "host/util/text.h"
#include "memscan/mem_scan_client.h"
#include "scanner/model/task.h"

namespace vqsm {
namespace {

/// The bit of the setting `AdvFeatureControl` that finds processes by trying their ids.
constexpr uint32_t kFeatureProcessIdSweep = 0x40;

constexpr size_t kOptionStringSize = 255;

// Runs anew for each engine call. Clearing ignoresAbort matters because ScanObject turns a failure
// into Scanned when it is set, and a time-out of an earlier engine must not hide a failure of this
// one.
void StartTimeLimit(EngineCallbackContext& context) {
  context.deadline = Deadline::After(context.task->GetObjectTimeLimit());
  context.ignoresAbort = false;
}

// Archives need the consent of both the task and the request. With everything on, the result is
// "Archives=1;Mailbox=1;Packed=1;HeurLevel=h;", 42 characters and well within the buffer; with
// everything off it is "Packed=1;".
std::string OptionString(const EngineCallbackContext& context) {
  char options[kOptionStringSize] = {};
  if (context.task->ScansArchivesAndMailboxes() && context.request->engineUnpacking) {
    AppendAnsiBounded255(options, "Archives=1;Mailbox=1;");
  }
  AppendAnsiBounded255(options, "Packed=1;");
  if (context.task->IsAdvancedHeuristicEnabled()) AppendAnsiBounded255(options, "HeurLevel=h;");
  return options;
}

uint32_t ArchivesFlag(bool archives) { return archives ? VQSM_WHITE_LIST_ARCHIVES : 0; }

}  // namespace

// Fills the request, starts the time limit and makes the call, in that order, since the engine may
// call back for the context while it runs.
ScanResult CPluginDllWrap::ScanObject(EngineCallbackContext& context,
                                      const ObjectScanHeader& object, uint32_t flags,
                                      uint32_t parent, CPluginFileNameHandle* handle) {
  ObjectScanRequest& request = *context.request;
  context.scanFlags = static_cast<uint16_t>(flags);
  request.engineValue = parent;
  // A size of 0 is taken as not known yet. It stays 0 when there is no handle or the size can't be
  // read.
  if (handle && request.objectSize == 0) request.objectSize = handle->GetFileSize64().value_or(0);
  StartTimeLimit(context);

  const ScanResult result = CallEngine(context, flags, parent, handle);
  // The handle is looked up by the object's key, not taken from the parameter, and its engine call
  // is ended whether the scan succeeded or failed.
  if (CPluginFileNameHandle* listed = FindEngineObjectHandle(object.key)) listed->EndEngineCall();
  // An engine that stopped when it was told to has not failed; the time-out is on record already.
  return result == ScanResult::Failed && context.ignoresAbort ? ScanResult::Scanned : result;
}

// Prefers ScanFileEx to ScanFile, since only the former takes extra settings. An engine that
// offers neither gives Failed.
ScanResult CPluginDllWrap::CallEngine(EngineCallbackContext& context, uint32_t flags,
                                      uint32_t parent, CPluginFileNameHandle* handle) {
  const EngineUseGuard use = UseEngine();
  // An engine that isn't loaded has not failed, so the object counts as scanned.
  if (!use) return ScanResult::Scanned;
  // The engine names the context in its callbacks by this id, which is valid only until the
  // function returns.
  const RegisteredContext registered(*manager_, context);
  const char* name = context.request->narrowName;
  if (HasOwnScan()) return ScanObjectOwn(flags, name, handle, parent, context);

  bool scanned = false;
  if (use.Offers(EngineFunction::ScanFileEx)) {
    // Built before the start tick, so its cost isn't counted as engine time. It must outlive the
    // call, because the request points into it.
    const std::string extraSettings = ExtraSettings(context);
    context.task->SetEngineScanStartTick(GetTickCount());
    scanned = CallScanFileEx(name, flags, parent, extraSettings, registered.Id());
    context.task->SetEngineScanEndTick(GetTickCount());
  } else if (use.Offers(EngineFunction::ScanFile)) {
    scanned = proxy_->ScanFile(name, parent, flags, registered.Id()) != 0;
  }
  return scanned ? ScanResult::Scanned : ScanResult::Failed;
}

// The task's text comes first and a blank separates the parts: "X=1" becomes "X=1 Packed=1;",
// while an empty text gives "Packed=1;" with no leading blank.
std::string CPluginDllWrap::ExtraSettings(const EngineCallbackContext& context) {
  std::string text(TextOrEmpty(context.task->GetEngineExtraSettings(*this)));
  if (!usesOptionString_) return text;
  if (!text.empty()) text += ' ';
  return text + OptionString(context);
}

bool CPluginDllWrap::CallScanFileEx(const char* name, uint32_t flags, uint32_t parent,
                                    const std::string& extraSettings, uint32_t contextId) {
  // The request borrows both strings, so they must live until the call returns. Only the low 16
  // bits of the flags reach the engine.
  const ZnaScanFileExRequest request{
      .size = sizeof(request),
      .flags = static_cast<uint16_t>(flags),
      .parent = parent,
      .name = name,
      .extraSettings = extraSettings.empty() ? nullptr : extraSettings.c_str(),
      .contextId = contextId};
  return proxy_->ScanFileEx(request) != 0;
}

// CallEngine comes here only when HasOwnScan is true, so a subclass overrides both together; with
// HasOwnScan alone, each of its scans fails.
ScanResult CPluginDllWrap::ScanObjectOwn(uint32_t /*flags*/, const char* /*name*/,
                                         CPluginFileNameHandle* /*handle*/, uint32_t /*parent*/,
                                         EngineCallbackContext& /*context*/) {
  return ScanResult::Failed;
}

void CPluginDllWrap::ScanFileByName(const char* name) {
  if (GetKind() == PluginKind::AlternateFile || GetEngineId() == VQSM_ENGINE_ID_TOLVEX) return;
  const EngineUseGuard use = UseEngine();
  // Context id 0 belongs to no registered context, and the engine's answer is dropped. An engine
  // that offers only ScanFileEx is not called.
  if (use.Offers(EngineFunction::ScanFile)) proxy_->ScanFile(name, kNoParent, 0, 0);
}

// Gives 1 when the engine can't scan boot blocks, where ScanMemory gives 0 in the like case.
uint32_t CPluginDllWrap::ScanBootSector(EngineCallbackContext& context, uint32_t drive,
                                        TargetKind targetKind) {
  const EngineUseGuard use = UseEngine();
  if (!use.Offers(EngineFunction::ScanBootBlock)) return 1;
  const bool disinfect = context.task->GetRequestedAction() == ActionCode::Clean;
  // Turns the target's drive into the numbering that the sector functions use, so the geometry
  // query and the engine both get address.drive and not the parameter.
  const auto address = BootRecordAddress::OfTarget(drive, targetKind);
  ZnaDriveGeometry geometry{};
  // The geometry query may fail, for instance on a drive that can't be opened; the engine then
  // works with the standard sector size.
  if (!HostGetDriveGeometry(address.drive, &geometry)) geometry.bytesPerSector = VQSM_SECTOR_SIZE;

  // Started only now, because the geometry query can wait for a drive that doesn't open, and that
  // wait should not use up the engine's time.
  StartTimeLimit(context);
  const RegisteredContext registered(*manager_, context);
  return proxy_->ScanBootBlock(address.drive, address.target, geometry.bytesPerSector, disinfect,
                               registered.Id());
}

// Takes an id and not a context, so registering the context is left to the caller.
uint32_t CPluginDllWrap::ScanMemory(uint32_t value, uint32_t contextId) {
  const EngineUseGuard use = UseEngine();
  if (!use.Offers(EngineFunction::ScanMemory)) return 0;
  const bool sweep = (GetSettings().AdvFeatureControl & kFeatureProcessIdSweep) != 0;
  // The client has to exist during the engine's call; it is closed on return.
  const MemScanScope client({.flags = sweep ? kMemScanSweepProcessIds : 0});
  return client ? proxy_->ScanMemory(value, contextId) : 0;
}

// The engine is held only for this question. A caller that goes on to use the function has to hold
// the engine itself, as the checks below do.
bool CPluginDllWrap::HasWhiteListCheck() const {
  return UseEngine().Offers(EngineFunction::CheckFileInWhiteList);
}

bool CPluginDllWrap::HasSignatureVerification() const {
  return HasWhiteListCheck() &&
         UseEngine().Offers(EngineFunction::IsSignatureVerificationSupported);
}

bool CPluginDllWrap::HasSlidingBufferHandler() const {
  return UseEngine().Offers(EngineFunction::SlidingBufferHandler);
}

bool CPluginDllWrap::IsSignatureVerificationSupported() {
  const EngineUseGuard use = UseEngine();
  // HasSignatureVerification takes further uses of its own while this one is held, so uses must
  // nest on one thread. The outer one keeps the engine loaded between the question and the call.
  return use && HasSignatureVerification() && proxy_->IsSignatureVerificationSupported() != 0;
}

bool CPluginDllWrap::CheckScanObjectInWhiteList(EngineCallbackContext& context, uint32_t parent,
                                                bool archives, uint32_t checkFlags,
                                                std::vector<uint8_t>& digest) {
  const EngineUseGuard use = UseEngine();
  if (!use.Offers(EngineFunction::CheckFileInWhiteList)) return false;
  // The flags start at zero, so an engine that writes nothing is not taken to have given a digest.
  ZnaWhiteListResult result{.size = sizeof(result)};
  context.task->SetWhiteListCheckStartTick(GetTickCount());
  const uint32_t answer = proxy_->CheckFileInWhiteList(context.request->narrowName, parent,
                                                       ArchivesFlag(archives) | checkFlags, result);
  context.task->SetWhiteListCheckEndTick(GetTickCount());

  digest.assign(std::size(result.digest), 0);
  // A digest counts only when it is flagged and has exactly the full length: one of 20 bytes
  // leaves 32 zeros. It is copied even when the object turns out not to be listed.
  if ((result.flags & VQSM_WHITE_LIST_HAS_DIGEST) && result.digestLength == digest.size()) {
    std::ranges::copy(result.digest, digest.begin());
  }
  // Any other answer, errors included, means that the engine doesn't vouch for the object.
  return answer == VQSM_WHITE_LIST_LISTED;
}

// For a name without a context: no ticks are recorded, and a digest that the engine returns is
// dropped.
bool CPluginDllWrap::CheckFileInWhiteList(const char* name, uint32_t parent, bool archives) {
  const EngineUseGuard use = UseEngine();
  if (!use.Offers(EngineFunction::CheckFileInWhiteList)) return false;
  ZnaWhiteListResult result{.size = sizeof(result)};
  const uint32_t flags =
      ArchivesFlag(archives) | VQSM_WHITE_LIST_SIGNATURE_A | VQSM_WHITE_LIST_SIGNATURE_B;
  return proxy_->CheckFileInWhiteList(name, parent, flags, result) == VQSM_WHITE_LIST_LISTED;
}

// When the engine doesn't offer the function, the reply is left untouched.
bool CPluginDllWrap::SlidingBufferHandler(const SlidingBufferRequest& request,
                                          SlidingBufferReply& reply) {
  const EngineUseGuard use = UseEngine();
  return use.Offers(EngineFunction::SlidingBufferHandler) &&
         proxy_->SlidingBufferHandler(request, reply) != 0;
}

}  // namespace vqsm
