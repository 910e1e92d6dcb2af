// Takes an on-demand task from its first target to its end report.

#include <bitset>
#include <cctype>
#include <limits>

#include "host/settings/settings.h"
#include "host/util/file_system.h"
#include "host/util/impersonation.h"
#include "host/util/long_paths.h"
#include "host/util/text.h"
#include "host/util/volumes.h"
#include "scanner/folder_walk.h"
#include "scanner/pipeline/scanned_object.h"
#include "scanner/scanner_manager.h"
#include "scanner/size_estimator.h"

namespace vqsm {
namespace {

struct ScanTarget {
  UINT DriveType() const { return GetDriveTypeA((driveLetter + std::string(":\\")).c_str()); }

  std::wstring path;
  bool isFolder = false;
  char driveLetter = 0;  ///< The first character in upper case; a backslash for a share.
};

char DriveLetter(std::wstring_view path) {
  return static_cast<char>(std::toupper(static_cast<uint8_t>(WideToAnsi(path.substr(0, 1))[0])));
}

/// A target that is missing is taken for a file, whose scan then fails.
ScanTarget ParseTarget(const TargetText& text, const CPWH_OD_TaskWrap& task) {
  ScanTarget target{.path = task.WidePath(text)};
  target.isFolder = !task.SkipsTargetTypeCheck() &&
                    GetWidePathKind(ToFileSystemPath(target.path)) == PathKind::Folder;
  target.driveLetter = DriveLetter(target.path);
  return target;
}

bool NamesPaths(TargetKind kind) { return kind == TargetKind::File || kind == TargetKind::Folder; }

/// Makes "C:" a boot sector and "MBR (0x8n)" a master boot record; gives the latter's BIOS drive.
uint32_t ParseBootTarget(const TargetText& text, CPWH_OD_TaskWrap& task) {
  constexpr std::string_view kMbrForm = "MBR (0x8n)";
  constexpr size_t kDiskDigit = kMbrForm.find('n');
  const auto* name = std::get_if<std::string>(&text);
  if (!name) return 0;
  if (name->size() == 2 && name->back() == ':') task.SetTargetKind(TargetKind::BootSector);
  if (name->size() != kMbrForm.size() || !name->starts_with(kMbrForm.substr(0, kDiskDigit))) {
    return 0;
  }
  task.SetTargetKind(TargetKind::MasterBootRecord);
  return VQSM_FIRST_BIOS_DRIVE + static_cast<uint8_t>((*name)[kDiskDigit]) - '0';
}

/// The boot records that are scanned along with the targets, each at most once.
class BootRecordExtras {
 public:
  BootRecordExtras(CScannerManager& manager, CPWH_OD_TaskWrap& task)
      : manager_(manager), task_(task), requested_(task.GetScanFlags() & VQSM_SCAN_BOOT_RECORDS) {
    manager.WithPolicy([&](const ManagerPolicy& policy) {
      removableByPolicy_ = policy.scan.policy.scansRemovableBootSectors &&
                           task.AllowsBootRecordPolicy() && !task.HasScanFlag4000();
    });
  }

  void ScanFor(const ScanTarget& target) {
    if (!requested_ && !removableByPolicy_) return;
    const ActAsProcess asProcess;  // Raw sectors are closed to ordinary users.
    if (requested_ && HasDriveGeometry(target.driveLetter)) {
      requested_ = false;
      ScanBootSector(target.driveLetter);
      if (target.DriveType() == DRIVE_FIXED) ScanMasterBootRecords();
    }
    if (removableByPolicy_ && target.driveLetter != '\\' &&
        !done_[static_cast<uint8_t>(target.driveLetter)] && HasDriveGeometry(target.driveLetter) &&
        target.DriveType() == DRIVE_REMOVABLE) {
      ScanBootSector(target.driveLetter);
    }
    if (target.isFolder) requested_ = false;
  }

 private:
  void ScanBootSector(uint8_t letter) {
    manager_.ScanBootRecord(letter, task_.GetObjectScanMode(), TargetKind::BootSector, &task_);
    done_.set(letter);
  }

  void ScanMasterBootRecords() {
    const uint32_t disks = CountPhysicalDrives();
    for (uint32_t disk = 0; disk < disks; ++disk) {
      manager_.ScanBootRecord(VQSM_FIRST_BIOS_DRIVE + disk, task_.GetObjectScanMode(),
                              TargetKind::MasterBootRecord, &task_);
    }
  }

  CScannerManager& manager_;
  CPWH_OD_TaskWrap& task_;
  bool requested_;
  bool removableByPolicy_ = false;
  std::bitset<std::numeric_limits<uint8_t>::max() + 1> done_;  ///< By drive letter.
};

}  // namespace

void CScannerManager::RunOnDemandScan(CPWH_OD_TaskWrap& task) {
  const uint32_t flags = task.GetScanFlags();
  if (GetSettings().DisableDeepProcessScanningTask != 0 && task.IsOwnFrontEndProcess()) {
    return task.ReportFinished(*g_hostConnector, /*failed=*/true);
  }
  ApplyPolicyOnce(task);
  if ((flags & VQSM_SCAN_RUNNING_PROGRAMS) && !(flags & VQSM_SCAN_REMOVE_FIRST)) {
    ScanFolderList(task);
  }

  const std::optional<std::vector<TargetText>> targets = task.GetTargets();
  if (!targets || (flags & VQSM_SCAN_NO_FILES)) {
    return task.ReportFinished(*g_hostConnector, /*failed=*/!targets);
  }
  const bool asUser = flags & VQSM_SCAN_IMPERSONATE;
  if (!task.Impersonate(asUser)) return task.ReportFinished(*g_hostConnector, /*failed=*/true);
  const ScopeExit revert([&] {
    if (asUser) task.RevertImpersonation();
  });
  const bool failed = !ScanTargets(task, *targets);
  task.ReportFinished(*g_hostConnector, failed);
}

void CScannerManager::ApplyPolicyOnce(CPWH_OD_TaskWrap& task) {
  if (!task.ClaimPolicy()) return;
  WithPolicy([&](const ManagerPolicy& policy) {
    const PolicySet& scan = policy.scan;
    task.ApplyPolicy(scan.policy, &scan.delegated, &scan.systemEngine, &scan.heuristic);
    task.CopyExclusions(policy.taskExclusions);
  });
}

bool CScannerManager::ScanTargets(CPWH_OD_TaskWrap& task, const std::vector<TargetText>& targets) {
  const TargetText first = targets.empty() ? TargetText() : targets.front();
  uint32_t biosDrive = 0;
  if (NamesPaths(task.GetTargetKind()) && (task.GetScanFlags() & VQSM_SCAN_BOOT_RECORDS)) {
    biosDrive = ParseBootTarget(first, task);
  }
  const TargetKind kind = task.GetTargetKind();
  if (NamesPaths(kind)) return ScanPathTargets(task, targets);
  if (kind == TargetKind::BootSector) {
    const auto letter = static_cast<uint8_t>(DriveLetter(task.WidePath(first)));
    ScanBootRecord(letter, task.GetObjectScanMode(), kind, &task);
  } else if (kind == TargetKind::MasterBootRecord) {
    ScanBootRecord(biosDrive, task.GetObjectScanMode(), kind, &task);
  }
  return true;
}

bool CScannerManager::ScanPathTargets(CPWH_OD_TaskWrap& task,
                                      const std::vector<TargetText>& texts) {
  std::vector<ScanTarget> targets;
  std::vector<std::wstring> folders;
  for (const TargetText& text : texts) {
    targets.push_back(ParseTarget(text, task));
    if (targets.back().isFolder) folders.push_back(targets.back().path);
  }
  std::optional<SizeEstimator> estimator;
  if ((task.GetScanFlags() & VQSM_SCAN_PROGRESS_BY_SIZE) && !targets.empty()) {
    estimator.emplace(task, std::move(folders));
  }

  BootRecordExtras bootRecords(*this, task);
  CDirectoryWalker::EnteredFolders entered;
  bool succeeded = true;
  for (const ScanTarget& target : targets) {
    bootRecords.ScanFor(target);
    if (target.isFolder) {
      WalkScanTargets(*this, task, target.path, target.DriveType() == DRIVE_CDROM, entered);
    } else if (task.IsScanSuppressed() && !reputationChecker_.CanServeLookups()) {
      succeeded = false;
    } else {
      ScanOnePath(target.path, {}, task, /*size=*/0);
    }
  }
  return succeeded;
}

void CScannerManager::ScanOnePath(const std::wstring& path, std::span<const uint32_t> processIds,
                                  IPWH_TaskWrap& task, uint64_t size) {
  ObjectScanRequest request(path.c_str());
  request.processIds = processIds;
  request.objectSize = size;
  task.ResetItemState();  // An object that meets no engine must not show the item of the last one.
  const uint32_t startTick = GetTickCount();
  EngineCallbackContext context{.task = &task, .request = &request};
  if (!ScanObject(task.GetObjectScanMode(), context).NeedsReport()) return;

  request.elapsedMs = TicksSince(startTick);
  request.elapsedValid = true;
  request.currentItem = task.GetCurrentItem();
  // Only an item's report tells whether the file is still there, and the look costs as much as a
  // small file's scan.
  if (request.currentItem) {
    const bool exists = FileExistsW(ToFileSystemPath(path).c_str());
    request.existenceFlags = kExistenceKnown | (exists ? kObjectExists : 0);
  }
  task.ReportObjectResult(*g_hostConnector, request);
}

void CScannerManager::ReportUnscannedPath(const std::wstring& path, IPWH_TaskWrap& task) {
  ObjectScanRequest request(path.c_str());
  UpperCaseName(request);
  MarkAborted(task, request);
  CountAbort(task, request);
  task.ReportObjectResult(*g_hostConnector, request);
}

}  // namespace vqsm
