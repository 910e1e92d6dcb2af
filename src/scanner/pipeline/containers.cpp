// With archive scanning on, every object is opened through the file-access library. A container's
// members are scanned first, each inside its parent's handle, and then the container as a whole.

#include "scanner/pipeline/containers.h"

#include <utility>

#include "engines/file_name_handle.h"
#include "host/util/long_paths.h"
#include "host/util/perf_timer.h"
#include "host/util/text.h"
#include "objectio/xio_lib.h"
#include "records/upstream/upstream.h"
#include "scanner/scanner_manager.h"

namespace vqsm {
namespace {

/// Deeper containers are treated as beyond `MaxArchiveNesting`, whatever it allows, because each
/// level of the recursion takes the scanning thread's stack. Measured with the engine's stack
/// pointer at successive levels and with the lowest stack address that a whole scan wrote: 1.7 KiB
/// a level (1.8 in the checked build), and under 200 KiB in all for a scan 100 levels deep (under
/// 224 KiB in the checked build). That is less than a quarter of 1 MiB, what Windows gives a
/// program's threads unless it asks for more and the least that Wine gives any thread, and leaves
/// the rest to the engines.
constexpr uint32_t kDeepestNesting = 100;

void ChooseName(const ScannedObject& object, OpenedObject& opened) {
  const IPWH_TaskWrap& task = object.Task();
  opened.parent = object.parent;
  opened.memberName = object.header.memberName;
  if (object.IsMember()) return;
  opened.path = object.header.wideName;
  if (task.IsRawAccessHiddenObject() && task.UsesRawObjectAccess()) {
    opened.path = task.UsesRawObjectAccess();
  } else if (!task.KeepsObjectNameAsGiven() && NeedsLongPathPrefix(opened.path)) {
    opened.prefixedPath = AddLongPathPrefix(opened.path);
    opened.path = opened.prefixedPath.c_str();
  }
}

void NameUnopenedMember(const ScannedObject& member) {
  char container[sizeof(member.Request().narrowName)] = {};
  GetXioLib().GetFullFileName(member.parent, container);
  CopyTruncated(member.Request().narrowName,
                std::string(FieldText(container)) + '\\' + member.header.memberName);
}

bool OpenScanObject(const ScannedObject& object, OpenedObject& opened) {
  ChooseName(object, opened);
  opened.mode = object.Task().IsContainerMemberScan();
  opened.containerLimit = object.Task().GetContainerLimit();

  const PerfTimer timer;
  if (opened.Open()) return true;
  if (opened.mode == VQSM_XIO_MODE_READ_WRITE &&
      GetXioLib().GetLastLibraryError() == VQSM_XIO_ERROR_NOT_WRITABLE) {
    opened.mode = VQSM_XIO_MODE_READ;
    if (opened.Open()) return true;
  }
  if (object.IsMember()) NameUnopenedMember(object);
  MarkAborted(object.Task(), object.Request());
  return false;
}

/// False also when the name leads to another file by now than the one whose members were read:
/// what its own scan finds, and an action touches, must be that file. Their identities would cost
/// more than the scan of a small archive, so the two openings are compared while both are open.
/// Where they cannot be told apart, or the library reads the object by another road than a disk
/// file, the file is taken for that one.
bool ReopenScanObject(OpenedObject& opened) {
  const FileHandleId first = std::exchange(opened.file, 0);
  const ScopeExit closeFirst([&] { GetXioLib().CloseFile(first); });
  if (!opened.Open()) return false;
  const BorrowedDiskFile expected(first);
  const BorrowedDiskFile found(opened.file);
  return !expected || !found || CompareOpenObjects(found.Get(), expected.Get()) != Sameness::Other;
}

/// Lets the task look at the object through the scan's handle, which then forgets it again.
ContainerStep AskTaskOnEntry(const ScannedObject& object, const OpenedObject& opened,
                             const ContainerScan& scan) {
  const ScopeExit forget([&] { object.handle->Attach(0, object.parent, opened.mode); });
  object.handle->Attach(opened.file, object.parent, opened.mode);
  return object.Task().OnContainerEntry(opened.information, scan.mailDepth, opened.file,
                                        object.parent, object.context);
}

/// The engines and the cleaning may close and reopen the object, so the handle takes it over.
CloseFileAccessOnExit HandOver(const ScannedObject& object, OpenedObject& opened) {
  object.handle->Attach(std::exchange(opened.file, 0), object.parent, opened.mode);
  const ObjectScanRequest& request = object.Request();
  return {*object.handle, request.detected, request.handled};
}

void NameHandle(const ScannedObject& object) {
  if (object.IsMember()) {
    object.handle->SetNarrowName(object.header.memberName);
  } else {
    object.handle->SetObjectName(object.header.key, object.header.wideName, &object.Task());
  }
}

/// Engines look inside a container themselves only when its enumeration failed, or when it is a
/// program in which nothing was found.
void SelectEngineUnpacking(const ScannedObject& container) {
  ObjectScanRequest& request = container.Request();
  request.engineUnpacking = request.aborted || (!request.detected && !request.handled &&
                                                container.handle->IsExecutableImage());
}

void ReportToTask(const ScannedObject& object, uint32_t startTick) {
  IPWH_TaskWrap& task = object.Task();
  ObjectScanRequest& request = object.Request();
  request.elapsedMs = TicksSince(startTick);
  request.elapsedValid = true;
  request.currentItem = task.GetCurrentItem();
  CountAbort(task, request);
  task.OnObjectScanned(*g_hostConnector, request);
  // The request goes on to the next member, for which these must not be sent again.
  request.currentItem = nullptr;
  if (task.GetTaskType() != TaskType::OnDemand) return;
  request.reportPending = false;
  if (object.IsMember()) task.ResetItemState();
}

/// What stops an object's scan stops the listing of every container in it.
bool EndsTheScan(IPWH_TaskWrap& task) { return task.IsCancelled() || task.IsObjectTimeExceeded(); }

}  // namespace

bool OpenedObject::Open() {
  information = {};
  const XioOpenOptions options{
      .mode = mode, .containerLimit = containerLimit, .information = &information};
  XioLib& xio = GetXioLib();
  file = (path ? xio.OpenFileW(parent, path, options) : xio.OpenFile(parent, memberName, options))
             .value_or(0);
  return file != 0;
}

void OpenedObject::Close() {
  if (file != 0) GetXioLib().CloseFile(std::exchange(file, 0));
}

std::optional<ScanResult> CScannerManager::ScanContainerObject(const ScannedObject& object,
                                                               ContainerScan scan) {
  IPWH_TaskWrap& task = object.Task();
  object.Request().skipMembers = false;
  if (EndsTheScan(task)) return ScanResult::NotHandled;
  OpenedObject opened;
  if (!OpenScanObject(object, opened)) return std::nullopt;
  // The engines see the bytes that could be unpacked, but the rest of the member they do not.
  if (opened.information.damage != VQSM_XIO_ERROR_NONE) MarkAborted(task, object.Request());
  NameHandle(object);

  const ContainerStep step = AskTaskOnEntry(object, opened, scan);
  if (step == ContainerStep::TreatAsScanned) return ScanResult::Scanned;
  if (step != ContainerStep::Proceed) return ScanResult::NotHandled;

  const bool isContainer = opened.information.isContainer != 0;
  if (isContainer &&
      (scan.depth > kDeepestNesting ||
       task.CheckArchiveNesting(scan.depth, scan.mailDepth) == ContainerStep::Stop)) {
    return ScanResult::NotHandled;
  }
  if (isContainer && !object.Request().skipMembers) {
    ScanContainerMembers(object, opened, scan);
    return ScanContainerItself(object, opened, scan);
  }
  const CloseFileAccessOnExit close = HandOver(object, opened);
  if (!isContainer && !object.IsMember()) ScanAlternateStreams(object, scan.selector);
  return ScanAsOneFile(object, scan.selector);
}

ScanResult CScannerManager::ScanAsOneFile(const ScannedObject& object, EngineId selector) {
  const uint32_t startTick = GetTickCount();
  object.NoteFullName();
  if (object.IsMember() && !object.Task().ShouldScanPath(AnsiToWide(object.header.memberName))) {
    return ScanResult::None;
  }
  object.Request().engineUnpacking = true;
  const ScanResult result = RunEnginePasses(object, selector);
  ReportToTask(object, startTick);
  if (!object.IsMember()) {
    QueueUpstreamFile(object.Request().fileRecord, object.Task(), object.handle);
    object.Request().offeredUpstream = true;
  }
  return result;
}

void CScannerManager::ScanContainerMembers(const ScannedObject& container,
                                           const OpenedObject& opened, ContainerScan scan) {
  ++scan.depth;
  scan.onlyMailAbove = scan.onlyMailAbove && opened.information.kind == VQSM_XIO_KIND_MIME;
  if (scan.onlyMailAbove) ++scan.mailDepth;

  XioMemberRecord member;
  const std::unique_ptr<XioFind> members = GetXioLib().FindFirstFile(opened.file, member);
  if (!members) return MarkAborted(container.Task(), container.Request());

  // Members have no file record: their digests and answers must not end up in the container's.
  container.handle->PushFileRecord(nullptr);
  const ScopeExit popRecord([&] { container.handle->PopFileRecord(); });
  do {
    if (member.notScanned || !container.Task().OnContainerOpened(member.size)) continue;
    member.name[sizeof(member.name) - 1] = '\0';
    CopyTruncated(container.Request().narrowName, member.name);
    const ObjectScanHeader header{.memberName = member.name, .key = container.header.key};
    const ScannedObject object{container.context, header, container.handle, opened.file};
    // A member nested too deeply is passed over; the members beside it are still within reach.
    const std::optional<ScanResult> result = ScanContainerObject(object, scan);
    if (result == ScanResult::NotHandled && EndsTheScan(container.Task())) break;
  } while (members->Next(member));
}

ScanResult CScannerManager::ScanContainerItself(const ScannedObject& container,
                                                OpenedObject& opened, const ContainerScan& scan) {
  IPWH_TaskWrap& task = container.Task();
  const uint32_t startTick = GetTickCount();
  if (!ReopenScanObject(opened)) {
    MarkAborted(task, container.Request());
    return ScanResult::Failed;
  }
  NameHandle(container);
  const bool wanted = task.OnContainerMember();
  const bool declined = wanted && AskTaskOnEntry(container, opened, scan) != ContainerStep::Proceed;
  const CloseFileAccessOnExit close = HandOver(container, opened);
  container.NoteFullName();

  if (!declined && (!wanted || task.IsCancelled())) return ScanResult::Scanned;
  ScanResult result = ScanResult::Scanned;
  if (!declined) {
    SelectEngineUnpacking(container);
    result = RunEnginePasses(container, scan.selector);
  }
  ReportToTask(container, startTick);
  return result;
}

}  // namespace vqsm
