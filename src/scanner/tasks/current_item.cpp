/*
 * Turns an engine's spyware message into a system-scan item and reports it. `ProcessFrontReport`
 * has the system-scan engine translate the front message and stores the outcome as the task's
 * current item; `ReportCurrentItem` then queues a report and fills the notice from it. The message
 * stays in its queue throughout. The two free functions send an item to the host connector in the
 * forms used for system scans and for single entries.
 */
#include "scanner/tasks/current_item.h"

#include <memory>
#include <optional>
#include <string>

#include "engines/kmt_plugin.h"
#include "host/settings/settings.h"
#include "scanner/model/detection_names.h"
#include "scanner/scanner_manager.h"
#include "scanner/tasks/base_task.h"
#include "scanner/tasks/system_scan_reports.h"

namespace vqsm {
namespace {

constexpr uint32_t kLooksForSystemMalware = 0x1;  // In the setting `SystemScanMalware`.

/// The item's name, marked as an engine marks that of a detection.
std::string MakeDetectionNameText(const SystemScanDetection& item) {
  std::string name(FieldText(item.name));
  // An item without a name goes by its family. Text that already has the separator is returned as
  // it is, so it is not marked twice.
  if (name.empty()) name = FieldText(item.family);
  if (name.find(kNameSeparator) != std::string::npos) return name;
  return MarkInfectionName(name);
}

void CopyDetectionToReport(const SystemScanDetection& item, DetectionNotice& notice) {
  notice.carriesItem = 1;
  CopyTruncated(notice.itemType, FieldText(item.type));
  CopyTruncated(notice.itemName, FieldText(item.name));
  CopyTruncated(notice.itemFamily, FieldText(item.family));
  CopyTruncated(notice.itemDescription, FieldText(item.objectName));
}

uint32_t TranslatedItemFlags(bool riskware, bool utf8Name) {
  uint32_t flags = VQSM_SE_FLAGS_EVERY_AREA;
  if (riskware) flags |= VQSM_SE_FLAG_RISKWARE;
  // The setting is a set of bits, and only this one matters here.
  if (GetSettings().SystemScanMalware & kLooksForSystemMalware)
    flags |= VQSM_SE_FLAG_SYSTEM_MALWARE;
  if (utf8Name) flags |= VQSM_SE_FLAG_UTF8_NAMES;
  return flags;
}

}  // namespace

void ReportItemAsSystemScanItem(CPWHConnector& connector, const SystemScanItemRecord& item,
                                const IPWH_TaskWrap& task) {
  // Gone only if existence is known and the object is not there. With neither bit set nothing is
  // known, and the item is not reported as removed.
  const bool gone = (task.GetAuxValue() & (kExistenceKnown | kObjectExists)) == kExistenceKnown;
  uint32_t flags = VQSM_ITEM_REPORT_FROM_FILE_SCAN;
  // The result doubles as the quarantine id, so 0 means not quarantined. Quarantine takes
  // precedence over removal.
  if (item.result != 0) {
    flags |= VQSM_ITEM_REPORT_QUARANTINED;
  } else if (gone) {
    flags |= VQSM_ITEM_REPORT_REMOVED;
  }
  const SystemScanItemBlock block{
      .taskId = task.GetTaskId(),
      .engineId = EngineIdOf(item.plugin),
      .item = {.taskId = task.GetTaskId(),
               .flags = flags,
               .quarantineId = item.result,
               .extraEngineFlags = task.GetExtraEngineFlags(),
               .detection = item.detection},
  };
  connector.ReportSystemScanItem(block, /*extraValue=*/0);
}

bool ReportSingleEntry(CPWHConnector& connector, bool cookie, uint32_t status, HANDLE userToken,
                       const SystemScanDetection& item) {
  return connector.ReportSingleEntryResult({
      .status = status,
      .item = item,
      .itemCount = 1,
      .cookie = cookie,
      .entryOption = userToken ? connector.QueryEntryOption(userToken) : 0,
  });
}

// On false, `plugin` and the current item are left as they were, so an item from an earlier call
// may still be set. That happens without a system-scan engine or a waiting message, when the
// translation yields nothing, or for unwanted riskware.
bool CPWH_TaskWrap::ProcessFrontReport(const ObjectScanRequest& request, CPluginDllWrap*& plugin) {
  KmtPlugin* engine = g_scannerManager ? g_scannerManager->SystemScanPlugin() : nullptr;
  if (!engine || IsEngineMessageQueueEmpty()) return false;
  const EngineMessageEntry& message = FrontEngineMessage();
  const std::optional<ZnaseItem> item = engine->TranslateInfection({
      .path = request.narrowName,
      .utf8Path = request.utf8Name,
      .text = message.text.c_str(),
      .inMember = message.inMember,
      .engineId = EngineIdOf(message.plugin),
      .baseFlags = GetResultStatusBase(),
  });
  if (!item) return false;

  const bool wantsRiskware = HasScanFlag80000000();
  const SystemScanItemRecord record{
      .detection = FillDetectionBlock(*item, TranslatedItemFlags(wantsRiskware, request.utf8Name),
                                      /*secondGeneration=*/true),
      .plugin = message.plugin,
  };
  // Riskware can be recognised only in the filled detection block, hence the test after
  // translation.
  if (IsRiskwareItem(record.detection) && !wantsRiskware) return false;
  SetCurrentItem(std::make_unique<SystemScanItemRecord>(record));
  plugin = record.plugin;
  return true;
}

void CPWH_TaskWrap::ReportCurrentItem(DetectionNotice& notice, bool& isCookie) {
  // Cleared first, so a notice that is used again does not claim an item it lacks. Without an
  // item, `isCookie` keeps the caller's value.
  notice.carriesItem = 0;
  if (!currentItem_) return;
  const SystemScanItemRecord& item = *currentItem_;
  itemScope_ = !item.removed;
  // The scope flag serves as the report's code: 1 for an item still present, 0 for one already
  // removed.
  QueueReport(
      {.code = itemScope_, .text = MakeDetectionNameText(item.detection), .plugin = item.plugin});
  CopyDetectionToReport(item.detection, notice);
  isCookie = IsCookieItem(item.detection);
}

}  // namespace vqsm
