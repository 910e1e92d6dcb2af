// The named streams of a file are scanned before the file itself, each as an object of its own
// that shares the file's request.

#include "engines/engine_handle_list.h"
#include "engines/file_name_handle.h"
#include "host/util/long_paths.h"
#include "host/util/volumes.h"
#include "objectio/named_streams.h"
#include "objectio/xio_lib.h"
#include "records/hive/hive_db_manager.h"
#include "records/upstream/upstream.h"
#include "scanner/scanner_manager.h"

namespace vqsm {
namespace {

// How long ListStreamNames waits for the stream mutex, three seconds, before it gives up with no
// list at all.
constexpr uint32_t kStreamMutexTimeoutMs = 3000;

// Sends a stream's result and then clears what belongs to it, because the request and the task go
// on to the next stream and at last to the file itself.
void ReportStream(IPWH_TaskWrap& task, ObjectScanRequest& request) {
  request.currentItem = task.GetCurrentItem();
  CountAbort(task, request);
  if (task.GetTaskType() == TaskType::OnDemand) {
    task.ReportObjectResult(*g_hostConnector, request);
  } else {
    task.OnObjectScanned(*g_hostConnector, request);
  }
  // The file's own report must not repeat the stream's.
  request.currentItem = nullptr;
  request.reportPending = false;
  request.topLevelFormat = ObjectFormat::Unknown;
  task.ResetItemState();
}

}  // namespace

// No value means that the mutex was not obtained in time, while an empty list means that no named
// stream was found. Both callers give up on the first and carry on with the second.
std::optional<std::vector<std::wstring>> CScannerManager::ListStreamNames(HANDLE file) {
  const TimedMutex::Hold hold(*streamMutex_, kStreamMutexTimeoutMs);
  if (!hold) return std::nullopt;
  std::vector<std::wstring> names;
  FileStreamList list;
  std::wstring name;
  // Whatever answer other than Found comes first ends the loop, so the names gathered up to then
  // are still returned.
  for (StreamListing found = QueryFirstNamedFileStream(file, list, name);
       found == StreamListing::Found; found = NextNamedFileStream(list, name)) {
    names.push_back(name);
  }
  return names;
}

// Stream names are appended to the path without its trailing backslash, except for a drive:
// "C:\dir\" becomes "C:\dir", while "C:\" is cut to "C:" and then gets its backslash back.
bool CScannerManager::ListAlternateStreams(std::wstring_view path,
                                           std::vector<DirWalkEntry>& entries) {
  if (path.ends_with(L'\\')) path.remove_suffix(1);
  // A bare drive would name the volume, or the drive's current folder, and not its root.
  const std::wstring owner = std::wstring(path) + (path.ends_with(L':') ? L"\\" : L"");
  if (owner.empty()) return false;
  // Backup semantics let CreateFileW open a folder as well as a file, and an access mask of 0 asks
  // for neither reading nor writing.
  const CheckedHandle file(CreateFileW(ToFileSystemPath(owner).c_str(), 0,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  const auto names = file ? ListStreamNames(file.Get()) : std::nullopt;
  if (!names) return false;
  for (const std::wstring& name : *names) entries.push_back({.path = owner + name});
  return true;
}

void CScannerManager::ScanAlternateStreams(const ScannedObject& file, EngineId selector) {
  const IPWH_TaskWrap& task = file.Task();
  if (task.SkipsContainers() || !task.WantsScanEventRecord() ||
      file.Request().locationClass != LocationClass::LocalFixed ||
      HasAlternateStreamName(file.header.wideName)) {
    return;
  }
  CheckBool(GetXioLib().GetOSFileHandle(file.File()).value_or(0) != 0);
  // The disk file is borrowed inside the lambda only, so it is given up before the first stream is
  // scanned.
  const auto names = [&]() -> std::optional<std::vector<std::wstring>> {
    const BorrowedDiskFile diskFile(file.File());
    return diskFile ? ListStreamNames(diskFile.Get()) : std::nullopt;
  }();
  if (!names) return;
  for (const std::wstring& name : *names) ScanStream(file, file.header.wideName + name, selector);
}

// The stream borrows the file's request. The guards put back its name, size, record and stream
// mark on every way out, so the file's own scan finds them as they were.
void CScannerManager::ScanStream(const ScannedObject& file, const std::wstring& path,
                                 EngineId selector) {
  IPWH_TaskWrap& task = file.Task();
  ObjectScanRequest& request = file.Request();
  const KeepObjectName keepName(request);
  const ScopedValue<uint64_t> ownSize(request.objectSize, 0);
  request.SetObjectName(path);

  const ObjectScanHeader header{.wideName = path.c_str(), .key = file.header.key};
  CPluginFileNameHandle handle;
  handle.SetObjectName(header.key, header.wideName, &task);
  if (!handle.Open(kNoParent, VQSM_XIO_MODE_READ, /*nested=*/false)) {
    return MarkAborted(task, request);
  }
  const CloseFileAccessOnExit close(handle);
  const ScopedValue ownRecord(request.fileRecord, OpenObjectFileRecord(nullptr, request, handle));
  // While this is set, DetectHiddenObject passes the object over.
  const ScopedValue inStream(request.inStream, true);
  handle.PushFileRecord(request.fileRecord);
  {
    const SwappedEngineHandle swapped(*file.handle, handle);
    const ScannedObject stream{file.context, header, &handle, kNoParent};
    if (!PreCheckReputation(stream, /*topLevel=*/false)) RunEnginePasses(stream, selector);
    ReportStream(task, request);
  }
  // The stream's record is still in the request here; the guard puts the file's record back only
  // on return.
  QueueUpstreamFile(request.fileRecord, task, &handle);
  GetHiveDbManager().FinishFileRecord(request.fileRecord);
}

}  // namespace vqsm
