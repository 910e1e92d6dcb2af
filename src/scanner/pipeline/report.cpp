/*
 * Turns the result of an action on a detected object into the report and notice stored in its
 * request. `BuildDetectionReport` runs a `ReportWriter` over both, marks the report pending and
 * then tells the system engine, if there is one, using the finished details. The writer starts
 * from empty structures and adds names, object description, follow-up flags and outcome in a fixed
 * order, since later steps read or extend what earlier ones set. Some results also go back into
 * the request, such as the reboot need, the follow-up code and the object status.
 */
#include "scanner/pipeline/report.h"

#include <algorithm>

#include "engines/kmt_plugin.h"
#include "host/settings/settings.h"
#include "host/util/volumes.h"
#include "scanner/model/detection_names.h"
#include "scanner/scanner_manager.h"

namespace vqsm {
namespace {

// In the setting `AlertScanWizard`.
constexpr uint32_t kDoNotAnnounceFiles = 0x1;
constexpr uint32_t kDoNotAnnounceItems = 0x2;

/// The bytes at the end of the short name's field that a system-wide name leaves alone.
constexpr size_t kShortNameReserve = 2;

uint32_t FlagIf(bool condition, uint32_t flag) { return condition ? flag : 0; }

// A kind that is none of these three gives 0.
uint32_t KindBits(ObjectKind kind) {
  return FlagIf(kind == ObjectKind::File, VQSM_OBJECT_WORD_FILE) |
         FlagIf(kind == ObjectKind::BootSector, VQSM_OBJECT_WORD_BOOT_SECTOR) |
         FlagIf(kind == ObjectKind::MasterBootRecord, VQSM_OBJECT_WORD_MBR);
}

uint32_t FormatBits(ObjectFormat format) {
  if (format == ObjectFormat::CompoundFile) return VQSM_OBJECT_WORD_FORMAT_COMPOUND_FILE;
  if (format == ObjectFormat::MailStore) return VQSM_OBJECT_WORD_FORMAT_MAIL_STORE;
  return VQSM_OBJECT_WORD_FORMAT_OTHER;
}

// Shifts a result code into the range for boot sectors or master boot records; other kinds keep
// the plain code.
uint32_t ResultCodeOffset(ObjectKind kind) {
  if (kind == ObjectKind::BootSector) return VQSM_RESULT_OFFSET_BOOT_SECTOR;
  return kind == ObjectKind::MasterBootRecord ? VQSM_RESULT_OFFSET_MBR : 0;
}

/// Writes the report and the notice of one request.
class ReportWriter {
 public:
  // The references point into the request itself, so writing through them changes the request's
  // report directly. The request must outlive the writer.
  ReportWriter(IPWH_TaskWrap& task, ObjectScanRequest& request, bool isMember)
      : task_(task),
        request_(request),
        report_(request.report),
        details_(request.report.details),
        notice_(request.notice),
        isMember_(isMember) {}

  // `Begin` has to come first because `IsItem` reads the notice it fills. The offset comes last
  // because `SetOutcome` assigns the result code and would overwrite an offset added earlier.
  void Write(const ActionOutcome& outcome) {
    Begin(outcome.itemResult);
    NameObjectAndEngine();
    DescribeObject();
    AddFollowUp();
    task_.CountObject(request_, IsItem());
    RecordActionOutcome(outcome);
    details_.resultCode += ResultCodeOffset(request_.objectKind);
  }

 private:
  // Meaningful only once `Begin` has let the task fill in the notice.
  bool IsItem() const { return notice_.carriesItem != 0; }

  void Begin(uint32_t itemResult) {
    // Later steps add flags with OR, so what an earlier report on the same request left behind
    // must be gone.
    report_ = {};
    notice_ = {};
    bool isCookie = false;
    task_.ReportCurrentItem(notice_, isCookie);
    task_.SetItemResult(itemResult);
    // Set after the task has filled the notice, so silence is the starting point and only the
    // outcome steps can raise it.
    notice_.announcement = Announcement::Silent;

    report_.size = sizeof(report_);
    details_.size = sizeof(details_);
    report_.version = details_.version = VQSM_DETECTION_REPORT_VERSION;
    report_.taskId = details_.taskId = task_.GetTaskId();
    report_.extraEngineFlags = task_.GetExtraEngineFlags();
    details_.kind = IsItem() && isCookie ? VQSM_REPORT_KIND_COOKIE : VQSM_REPORT_KIND_FILE;
    details_.itemResult = itemResult;
  }

  void NameObjectAndEngine() {
    const HostObjectName name = request_.NameForHost(task_.GetScanFlags());
    CopyTruncated(report_.objectName, name.text);
    CopyTruncated(details_.objectName, name.text);
    // Tells the reader of the report which encoding the names just copied are in.
    details_.flags |= FlagIf(name.utf8, VQSM_DETECTION_UTF8_NAMES);
    // Without reports in the task, the detection names and the engine stay empty. With a report
    // that has no plugin, just the engine does.
    if (!task_.HasReports()) return;

    const TaskReportEntry& first = task_.FrontReport();
    FillDetectionNames(details_, first.text, FieldText(request_.systemWideName));
    if (!first.plugin) return;
    report_.engineId = first.plugin->GetEngineId();
    CopyTruncated(report_.engineName, first.plugin->GetName());
  }

  void DescribeObject() {
    details_.objectWord =
        KindBits(request_.objectKind) | FormatBits(request_.objectFormat) |
        FlagIf(request_.originKey == kOriginRunningProgram, VQSM_OBJECT_WORD_RUNNING_PROGRAM) |
        FlagIf(request_.originKey == kOriginSecond, VQSM_OBJECT_WORD_ORIGIN_2) |
        FlagIf(isMember_, VQSM_OBJECT_WORD_MEMBER) |
        FlagIf(task_.FrontReportFlag(), VQSM_OBJECT_WORD_SIDE_ITEM);

    notice_.processesTerminated = request_.processesTerminated;
    // Needed when the task kills infected processes and that did not succeed. The OR keeps a need
    // recorded earlier, so success now does not withdraw it.
    request_.rebootNeeded |= task_.KillsInfectedProcesses() && !request_.processesTerminated;
    details_.flags |= FlagIf(request_.rebootNeeded, VQSM_DETECTION_REBOOT_NEEDED) |
                      FlagIf(request_.systemWide, VQSM_DETECTION_SYSTEM_WIDE) |
                      FlagIf(task_.IsHiddenObject(), VQSM_DETECTION_HIDDEN_OBJECT);
  }

  void AddFollowUp() {
    // References into the request: the adjusted code and permissions outlast this report.
    uint32_t& code = request_.followUpCode;
    uint32_t& permissions = request_.permissionFlags;
    const bool local = request_.locationClass == LocationClass::LocalFixed;
    // When the task overrides the action, its code and permissions are taken as they are, without
    // the volume, hidden-object and escalation steps.
    if (!task_.OverrideAction(local, isMember_, code, permissions)) {
      // The name of a master boot record does not begin with a drive letter.
      const bool readOnly = !isMember_ && request_.objectKind != ObjectKind::MasterBootRecord &&
                            IsReadOnlyOrCdromVolumeA(FieldText(request_.narrowName));
      if (readOnly) {
        code &= ~VQSM_FOLLOW_UP_MASK;
        permissions &= ~VQSM_PERMIT_MASK;
        details_.flags |= VQSM_DETECTION_READ_ONLY_VOLUME;
      }
      // Comes after the read-only step, so a hidden object on a read-only volume gets the
      // follow-up bits back, while its permissions stay cleared.
      if (task_.IsHiddenObject()) {
        code |= VQSM_FOLLOW_UP_MASK;
        permissions &= ~VQSM_PERMIT_CLEAN;
      }
      // A member keeps its code as it is; only a top-level object's code is matched against the
      // permissions.
      if (!isMember_) code = EscalateFollowUpCode(code, permissions, readOnly);
    }
    details_.flags |= code | permissions;
  }

  void SetOutcome(uint32_t outcome, ObjectStatus status, uint32_t resultCode) {
    details_.outcome = outcome;
    request_.objectStatus = notice_.objectStatus = status;
    details_.resultCode = resultCode;
  }

  void RecordActionOutcome(const ActionOutcome& outcome) {
    const ActionCode action = outcome.action;
    // With no action taken, the result depends on what the task was configured to do and on
    // whether the system engine has already removed the object.
    if (action == ActionCode::None) return RecordNoAction(outcome.removedBySystemEngine);
    // Other actions leave the outcome, status and result code as `Begin` set them.
    if (action != ActionCode::Clean && action != ActionCode::Delete &&
        action != ActionCode::Rename) {
      return;
    }
    if (outcome.succeeded) {
      RecordSuccess(action);
    } else {
      RecordFailure(action);
    }
    // After an action, whether to announce is decided just for tasks with id 0; for others the
    // notice stays silent.
    if (task_.GetTaskId() == 0) DecideAnnouncement(details_, notice_);
  }

  // For example, a file under task id 0 with a default of `ReportOnly` and no removal flag gets
  // `VQSM_RESULT_HANDLED` and is announced. The same file under a nonzero id outside the HIPS
  // family gets `VQSM_RESULT_REPORTED`, unless the system engine removed it.
  void RecordNoAction(bool removed) {
    const ActionCode configured =
        task_.HasCurrentItem() ? task_.GetForcedAction() : task_.GetDefaultAction();
    const bool reportOnly = configured == ActionCode::ReportOnly;
    const bool anonymous = task_.GetTaskId() == 0;
    const bool unasked = anonymous || task_.IsHipsFamily();

    uint32_t code = IsItem() ? VQSM_RESULT_ITEM_REPORTED : VQSM_RESULT_REPORTED;
    if (removed || (unasked && reportOnly)) {
      code = request_.removalFlag ? VQSM_RESULT_REMOVED_TO_QUARANTINE : VQSM_RESULT_HANDLED;
      // For an item this replaces the code chosen just above, so the removal flag makes no
      // difference to it.
      if (IsItem()) code = VQSM_RESULT_ITEM_HANDLED;
    }
    SetOutcome(VQSM_OUTCOME_REPORTED,
               task_.FrontReportFlag() ? ObjectStatus::SideItem : ObjectStatus::Reported, code);

    if (anonymous && reportOnly) notice_.announcement = Announcement::Announce;
    // Can overturn the line before: a marked, report-only task with id 0 is first set to announce,
    // but a file goes silent again if the setting forbids announcing files.
    if ((unasked && !reportOnly) || task_.IsMarked()) DecideAnnouncement(details_, notice_);
  }

  // The caller lets through just clean, delete and rename, so the last branch stands for rename.
  void RecordSuccess(ActionCode action) {
    if (action == ActionCode::Clean) {
      SetOutcome(VQSM_OUTCOME_DISINFECTED, ObjectStatus::Disinfected, VQSM_RESULT_DISINFECTED);
      task_.CountDisinfectSuccess(request_);
    } else if (action == ActionCode::Delete) {
      SetOutcome(VQSM_OUTCOME_DELETED, ObjectStatus::Deleted,
                 IsItem() ? VQSM_RESULT_ITEM_DELETED : VQSM_RESULT_DELETED);
      task_.CountAction4Success(request_);
    } else {
      SetOutcome(VQSM_OUTCOME_RENAMED, ObjectStatus::Renamed, VQSM_RESULT_RENAMED);
      task_.CountAction6Success(request_);
    }
  }

  // The object is still there, so the outcome is the same as for a mere report, and the result
  // code carries the failure.
  void RecordFailure(ActionCode action) {
    const bool itemStays = action == ActionCode::Delete && IsItem();
    SetOutcome(VQSM_OUTCOME_REPORTED, ObjectStatus::Reported,
               itemStays ? VQSM_RESULT_ITEM_DELETE_FAILED : VQSM_RESULT_ACTION_FAILED);
    // Relies on `DescribeObject` having run, since that assigns the whole word and would wipe this
    // bit.
    details_.objectWord |= FlagIf(action == ActionCode::Clean, VQSM_OBJECT_WORD_CLEANING_FAILED);
  }

  IPWH_TaskWrap& task_;
  ObjectScanRequest& request_;
  DetectionReport& report_;
  DetectionDetails& details_;
  DetectionNotice& notice_;
  bool isMember_;
};

// Sends nothing until the task's items are final. After that it reports real actions, and also
// cases without one if the task asks for them and its default is not `ReportOnly`. A case without
// an action is sent as done, since failure needs an attempt.
void NotifySystemEngine(KmtPlugin& plugin, const ActionOutcome& outcome, const IPWH_TaskWrap& task,
                        const DetectionDetails& details) {
  const bool acted = WithoutReportOnly(outcome.action) != ActionCode::None;
  const bool wantsAll =
      task.OnBeforeObjectAction() && task.GetDefaultAction() != ActionCode::ReportOnly;
  if (!task.AreItemsFinalized() || (!acted && !wantsAll)) return;
  const uint32_t flags =
      (acted && !outcome.succeeded ? VQSM_KMT_OUTCOME_FAILED : VQSM_KMT_OUTCOME_DONE) |
      FlagIf(task.IsFolderListPass(), VQSM_KMT_OUTCOME_RUNNING_PROGRAM) |
      FlagIf(task.GetItemCopyFlag(), VQSM_KMT_OUTCOME_QUARANTINE) |
      FlagIf(details.flags & VQSM_DETECTION_REBOOT_NEEDED, VQSM_KMT_OUTCOME_REBOOT_NEEDED) |
      FlagIf(details.flags & VQSM_DETECTION_UTF8_NAMES, VQSM_KMT_OUTCOME_UTF8_NAMES);
  plugin.InvokeDynamicMethod8(details.objectName, details.shortName, outcome.action, flags);
}

/// The short name is what stands between two separators, or else the whole name.
void SplitReportDetectionName(DetectionDetails& details, std::string_view text) {
  // Cut to the field's size before the separators are removed, so both names come from the same
  // stretch of text.
  text = text.substr(0, sizeof(details.detectionName) - 1);
  std::string plain(text);
  // `std::erase` returns how many separators it removed, and fewer than two enclose nothing.
  // Writing | for the separator, "A|Bcd|E" gives the full name "ABcdE" and the short name "Bcd",
  // while "A|B" gives "AB" for both.
  const bool marked = std::erase(plain, kNameSeparator) >= 2;
  const std::string_view name = marked ? SplitInfectionName(text) : std::string_view();
  // Clearing both fields leaves no tail of a longer, earlier name behind the new terminators.
  std::ranges::fill(details.detectionName, '\0');
  std::ranges::fill(details.shortName, '\0');
  CopyTruncated(details.detectionName, plain);
  CopyTruncated(details.shortName, name.empty() ? plain : name);
}

}  // namespace

void FillDetectionNames(DetectionDetails& details, std::string_view text,
                        std::string_view systemWideName) {
  SplitReportDetectionName(details, text);

  const auto field =
      std::span(details.shortName).first(sizeof(details.shortName) - kShortNameReserve);
  // One past the terminator: after the short name "Abc" the second name starts at index 4.
  const size_t start = FieldText(details.shortName).size() + 1;
  // There must be room for at least one character and a terminator. Were `field` 62 bytes long, a
  // start of 60 would still do and 61 would not. The flag is set only if the name was written.
  if (systemWideName.empty() || start + 1 >= field.size()) return;
  CopyTruncated(field.subspan(start), systemWideName);
  details.flags |= VQSM_DETECTION_SYSTEM_WIDE_NAME;
}

// The tests run in sequence, so one call can take several steps: clean with only rename permitted
// becomes delete and then rename, and with nothing permitted it ends at 0. On a read-only volume,
// clean is left as it is. Codes other than these three pass unchanged.
uint32_t EscalateFollowUpCode(uint32_t code, uint32_t permissions, bool readOnlyVolume) {
  if (code == VQSM_FOLLOW_UP_CLEAN && !(permissions & VQSM_PERMIT_CLEAN) && !readOnlyVolume) {
    code = VQSM_FOLLOW_UP_DELETE;
  }
  if (code == VQSM_FOLLOW_UP_DELETE && !(permissions & VQSM_PERMIT_DELETE)) {
    code = VQSM_FOLLOW_UP_RENAME;
  }
  return code == VQSM_FOLLOW_UP_RENAME && !(permissions & VQSM_PERMIT_RENAME) ? 0 : code;
}

// Files and items have separate bits in the setting: with 0x2 alone, items are held back and files
// are announced. A held-back item gets the flag but keeps the announcement its caller had set,
// while a file is set to silent.
void DecideAnnouncement(DetectionDetails& details, DetectionNotice& notice) {
  const bool isItem = notice.carriesItem != 0;
  if (!(GetSettings().AlertScanWizard & (isItem ? kDoNotAnnounceItems : kDoNotAnnounceFiles))) {
    notice.announcement = Announcement::Announce;
    return;
  }
  details.flags |= VQSM_DETECTION_NOT_ANNOUNCED;
  if (!isItem) notice.announcement = Announcement::Silent;
}

void CScannerManager::BuildDetectionReport(const ActionOutcome& outcome, IPWH_TaskWrap& task,
                                           ObjectScanRequest& request, FileHandleId parent) {
  ReportWriter(task, request, /*isMember=*/parent != kNoParent).Write(outcome);
  request.reportPending = true;
  if (KmtPlugin* plugin = SystemScanPlugin()) {
    // Must follow `Write`, because the flags sent are derived from the finished details.
    NotifySystemEngine(*plugin, outcome, task, request.report.details);
  }
}

}  // namespace vqsm
