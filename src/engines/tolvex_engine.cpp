#include "engines/tolvex_engine.h"

#include <sstream>
#include <string>

// Without it, the parser's own use of Boost.Bind prints a notice at every compilation.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "engines/engine_host.h"
#include "engines/object_hashes.h"
#include "host/settings/settings.h"
#include "records/hive/hive_db_manager.h"
#include "scanner/model/task.h"

namespace vqsm {
namespace {

/// Not valid for an object that is unreadable, or too large and without a stored digest.
Sha1Digest FindSha1(const IHiveDbManager& records, CPluginFileNameHandle& handle, uint32_t parent) {
  HiveFileHashes hashes;
  if (const FileRecordRef record = handle.GetTopFileRecord(); record && records.IsReady()) {
    RefreshFileRecord(records, record, handle, parent);
    records.ReadFileHashes(record, hashes);
  }
  ComputeFileHashes(&handle, parent, hashes, GetSettings().MaxULFileSize, WantedHashes::Sha1);
  return hashes.sha1;
}

std::string DescribeScan(const EngineCallbackContext& context, const Sha1Digest& sha1) {
  const IPWH_TaskWrap& task = *context.task;
  const bool unpack = task.ScansArchivesAndMailboxes() && context.request->engineUnpacking;
  boost::property_tree::ptree document;
  const auto add = [&](const char* key, const std::string& value) { document.put(key, value); };
  add("scan_archives", unpack ? "1" : "0");
  add("scan_mailbox", unpack ? "1" : "0");
  add("scan_packed", "1");
  add("heuristics_level", task.IsAdvancedHeuristicEnabled() ? "h" : "m");
  add("scan_oas", "0");
  add("scan_riskware", "1");
  if (sha1.valid) add("hash", FormatHex(sha1.bytes));

  std::ostringstream text;
  boost::property_tree::write_json(text, document, /*pretty=*/false);
  return text.str();
}

}  // namespace

bool TolvexEngine::UninitializeEngine(bool reload) {
  return reload || CPluginDllWrap::UninitializeEngine(/*reload=*/false);
}

void TolvexEngine::OnEngineStatus(uint32_t code) {
  if (code == VQSM_ENGINE_CODE_BLOCKED) blocked_ = true;
}

void TolvexEngine::OnPeerEngineMessage(uint32_t /*value*/, const char* /*text*/,
                                       uint32_t /*contextId*/) {
  Unblock();
}

ScanResult TolvexEngine::ScanObjectOwn(uint32_t flags, const char* name,
                                       CPluginFileNameHandle* handle, uint32_t parent,
                                       EngineCallbackContext& context) {
  const EngineUseGuard use = UseEngine();
  if (!use || (handle && handle->GetFileSize64() == 0U)) return ScanResult::Scanned;
  if (!use.Offers(EngineFunction::ScanFileEx)) return ScanResult::Failed;

  const Sha1Digest sha1 = handle ? FindSha1(records_, *handle, parent) : Sha1Digest{};
  const RegisteredContext registered(*manager_, context);
  if (!CallScanFileEx(name, flags, parent, DescribeScan(context, sha1), registered.Id())) {
    return ScanResult::Failed;
  }
  Unblock();
  return ScanResult::Scanned;
}

}  // namespace vqsm
