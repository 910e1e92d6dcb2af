// A boot sector or a master boot record is one sector, which the file engines read and disinfect
// themselves through the host services.

#include "engines/sector_access.h"
#include "host/util/text.h"
#include "scanner/scanner_manager.h"

namespace vqsm {
namespace {

// For a boot sector the drive is the character code of its letter, so 0x43 gives "C:". Otherwise
// it is a number that is printed in hex, so 0x80 gives "MBR (0x80)".
void NameBootRecord(ObjectScanRequest& request, uint32_t drive, TargetKind kind) {
  const bool isVolume = kind == TargetKind::BootSector;
  request.objectKind = isVolume ? ObjectKind::BootSector : ObjectKind::MasterBootRecord;
  CopyTruncated(request.narrowName, isVolume ? FormatString("%c:", static_cast<char>(drive))
                                             : FormatString("MBR (0x%x)", drive));
}

bool ScansBootRecords(const CPluginDllWrap& engine, EngineId selector) {
  return engine.IsListed() && engine.IsInitialized() && engine.GetKind() == PluginKind::File &&
         (selector == kEveryEngine || engine.GetEngineId() == selector);
}

}  // namespace

void CScannerManager::ScanBootRecord(uint32_t drive, EngineId selector, TargetKind kind,
                                     IPWH_TaskWrap* task) {
  CheckNotNull(task);
  ObjectScanRequest request;
  // An unreadable sector is met by no engine, but its aborted result is still counted and reported
  // below.
  request.aborted = !CheckBootSectorReadable(drive, kind);
  NameBootRecord(request, drive, kind);
  WithPolicy([&](const ManagerPolicy& policy) {
    task->ApplyPolicy(policy.scan.policy, nullptr, nullptr, nullptr);
  });
  task->ResetItemState();

  EngineCallbackContext context{.task = task, .request = &request};
  // Taken once before the loop, so an abort that is noted while one engine runs does not keep the
  // sector from the next.
  const bool readable = !request.aborted;
  for (CPluginDllWrap* engine = NextEngine(nullptr); readable && engine && !task->IsCancelled();
       engine = NextEngine(engine)) {
    if (!ScansBootRecords(*engine, selector)) continue;
    context.plugin = engine;
    engine->ScanBootSector(context, drive, kind);
  }

  // The engines have disinfected by now, if they were going to. An item that is still actionable
  // therefore means that the action failed.
  if (task->HasReportsOrItem()) {
    const ActionOutcome outcome{.action = WithoutReportOnly(task->GetDefaultAction()),
                                .succeeded = !task->IsItemActionable()};
    BuildDetectionReport(outcome, *task, request, kNoParent);
  }
  CountAbort(*task, request);
  task->ReportObjectResult(*g_hostConnector, request);
}

}  // namespace vqsm
