/*
 * Reports a detection for a file whose record holds a malicious reputation, with no scanning of
 * its own. LoadDll and InitializeEngine supply the description, versions and database date that a
 * DLL would otherwise give. ScanObject then reads the rating from the file record, builds a name
 * and sends it through the host callback. It does not ask the service, so a rating must have
 * reached the record before the scan.
 */
#include "records/reputation/online_engine.h"

#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "engines/engine_callback.h"
#include "engines/engine_host.h"
#include "engines/object_hashes.h"
#include "host/settings/environment.h"
#include "host/util/text.h"
#include "host/util/version_resource.h"
#include "records/hive/hive_db_manager.h"
#include "scanner/model/detection_names.h"
#include "scanner/model/task.h"

namespace vqsm {
namespace {

constexpr ZnaVersion kEngineVersion = {13, 60, 56};
constexpr ZnaVersion kSecondVersion = {60, 0, 56};
// Five bytes give ten hexadecimal digits in the name.
constexpr size_t kSha1BytesInName = 5;

std::wstring ReadReleaseDate() {
  // The first of the two files that yields a date wins; with neither, the result is empty and the
  // database date stays unset.
  for (const wchar_t* name : {L"scanweave_900.ini", L"scanweave.ini"}) {
    const std::wstring path = BaseFolderPath(name);
    std::wstring date = path.empty() ? std::wstring() : ReadFileSetReleaseDate(path);
    if (!date.empty()) return date;
  }
  return {};
}

void SetDatabaseDate(ZnaModuleInformation& information, const std::wstring& date) {
  constexpr size_t kYearMonthDay = 3;
  std::vector<std::wstring> parts;
  SplitWideString(date, L"-", parts, /*keepEmpty=*/true);
  // Empty parts are kept, so a text with exactly two hyphens passes and _wtoi turns an empty part
  // into 0. Any other count, as for an empty text, leaves the fields untouched.
  if (parts.size() != kYearMonthDay) return;
  information.databaseYear = static_cast<uint16_t>(_wtoi(parts[0].c_str()));
  information.databaseMonth = static_cast<uint8_t>(_wtoi(parts[1].c_str()));
  information.databaseDay = static_cast<uint8_t>(_wtoi(parts[2].c_str()));
}

std::string DetectionName(const IHiveDbManager& database, const FileRecordRef& record) {
  std::string name;
  database.GetStringPropertyV(record, HiveRecordPropertyId::InfectionName, name);
  // A name that already contains this word is reported as it stands, without a second suffix.
  if (name.find("Online") != std::string::npos) return name;
  if (name.empty()) name = "Suspicious:W32/Malware";
  HiveFileHashes hashes;
  database.ReadFileHashes(record, hashes);
  // With no stored name and a SHA-1 that begins with the bytes 01 02 03 04 05, the result is
  // Suspicious:W32/Malware.0102030405!Online.
  return name + '.' + FormatHex(std::span(hashes.sha1.bytes).first(kSha1BytesInName)) + "!Online";
}

}  // namespace

bool OnlineEngine::LoadDll(const PluginDescription& description) {
  // Only the first call stores its description; the atomic exchange lets one thread through, and
  // later calls succeed without changing anything.
  if (!loaded_.exchange(true)) description_ = description;
  return true;
}

bool OnlineEngine::InitializeEngine() {
  // Assigning the whole structure resets the fields not named here, so no date lingers from an
  // earlier initialisation.
  moduleInformation_ = {.size = sizeof(moduleInformation_),
                        .version = kEngineVersion,
                        .secondVersion = kSecondVersion};
  SetDatabaseDate(moduleInformation_, ReadReleaseDate());
  initialized_ = true;
  return true;
}

bool OnlineEngine::UninitializeEngine(bool reload) {
  if (!reload) initialized_ = false;
  return true;
}

ScanResult OnlineEngine::ScanObject(EngineCallbackContext& context,
                                    const ObjectScanHeader& /*object*/, uint32_t /*flags*/,
                                    uint32_t parent, CPluginFileNameHandle* handle) {
  // Stays silent when the task already has a report or a queued engine message, so this detection
  // is not added to another.
  if (!handle || context.task->HasReports() || !context.task->IsEngineMessageQueueEmpty()) {
    return ScanResult::Scanned;
  }
  const FileRecordRef record = handle->GetTopFileRecord();
  if (!IsRecordOpen(record)) return ScanResult::Scanned;

  const HiveDbManager& database = GetHiveDbManager();
  TivaReputationInfo info;
  if (!database.GetReputationInfo(record, info)) return ScanResult::Skipped;
  // Only a malicious rating is worth the refresh below; other files leave after one read of the
  // record.
  if (!IsReputationMalicious(info)) return ScanResult::Scanned;
  // The rating may be that of an earlier content, in which case it is gone afterwards.
  RefreshFileRecord(database, record, *handle, parent);
  if (!database.GetReputationInfo(record, info)) return ScanResult::Skipped;

  context.request->engineValue = parent;
  const std::string text = MarkInfectionName(DetectionName(database, record));
  // Must live until the callback returns, because the callback is given only this registration's
  // number to identify the context.
  const RegisteredContext registered(*manager_, context);
  EngineHostCallback(VQSM_CALLBACK_MESSAGE, 0, VQSM_MESSAGE_ONLINE, text.c_str(), registered.Id());
  return ScanResult::Scanned;
}

}  // namespace vqsm
