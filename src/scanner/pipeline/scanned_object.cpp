#include "scanner/pipeline/scanned_object.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "engines/file_name_handle.h"
#include "host/util/clock.h"
#include "host/util/long_paths.h"
#include "host/util/text.h"
#include "objectio/object_format.h"
#include "records/hive/hive_db_manager.h"

namespace vqsm {
namespace {

/// What `XioLib` calls a file whose name the code page cannot express.
constexpr std::string_view kInexpressibleName = "?";

std::string WithoutLongPathPrefix(std::string_view name) {
  constexpr std::string_view kPrefix = R"(\\?\)";
  constexpr std::string_view kUncPrefix = R"(\\?\UNC\)";
  if (name.starts_with(kUncPrefix)) return R"(\\)" + std::string(name.substr(kUncPrefix.size()));
  return std::string(name.starts_with(kPrefix) ? name.substr(kPrefix.size()) : name);
}

/// A hidden file is reported under its own path, not under the one through which it was read.
std::string WithoutRawAccessPath(std::string_view name, const wchar_t* rawPath,
                                 const ObjectScanRequest& request) {
  const auto narrow = request.utf8Name ? WideStringToUtf8 : WideToAnsi;
  const std::string prefix = narrow(rawPath);
  if (!name.starts_with(prefix)) return std::string(name);
  return narrow(request.wideName).append(name.substr(prefix.size()));
}

}  // namespace

FileHandleId ScannedObject::File() const { return handle ? handle->GetFileAccessHandle() : 0; }

ObjectFormat ScannedObject::SniffFormat() const {
  ObjectScanRequest& request = Request();
  if (request.objectFormat == ObjectFormat::Unknown && (File() != 0 || header.wideName)) {
    request.objectFormat = SniffObjectFormat(File(), header.wideName);
  }
  if (!IsMember() && request.topLevelFormat == ObjectFormat::Unknown) {
    request.topLevelFormat = request.objectFormat;
  }
  return request.objectFormat;
}

void ScannedObject::NoteFullName() const { vqsm::NoteFullName(Task(), Request(), File()); }

bool NoteFullName(const IPWH_TaskWrap& task, ObjectScanRequest& request, FileHandleId file) {
  char buffer[sizeof(request.narrowName)] = {};
  if (!task.GetObjectFullName(file, buffer)) return false;
  const std::string_view name = FieldText(buffer);
  if (name.empty() || name == kInexpressibleName) return false;
  if (task.IsRawAccessHiddenObject()) {
    CopyTruncated(request.narrowName,
                  WithoutRawAccessPath(name, task.UsesRawObjectAccess(), request));
    return true;
  }
  // The host gets its own path back, not the one that the file system needed.
  const bool prefixIsOurs = !HasLongPathPrefix(TextOrEmpty(request.wideName));
  CopyTruncated(request.narrowName, prefixIsOurs ? WithoutLongPathPrefix(name) : std::string(name));
  return true;
}

void UpperCaseName(ObjectScanRequest& request) {
  if (!request.utf8Name) {
    CharUpperBuffA(request.narrowName, std::strlen(request.narrowName));
    return;
  }
  std::wstring name;
  std::wstring upperName;
  if (Utf8ToWide(request.narrowName, name) && UpperCaseWide(name, upperName)) {
    request.SetObjectName(upperName);
  }
}

void MarkAborted(IPWH_TaskWrap& task, ObjectScanRequest& request) {
  task.MarkScanIncomplete();
  request.aborted = true;
}

void CountAbort(IPWH_TaskWrap& task, ObjectScanRequest& request) {
  if (request.aborted && !std::exchange(request.failureCounted, true)) task.CountObjectFailure();
}

FileRecordRef OpenObjectFileRecord(const HiveFileKey* key, const ObjectScanRequest& request,
                                   const CPluginFileNameHandle& handle) {
  HiveFileKey ownKey = key ? *key
                           : HiveFileKey{
                                 .flags = kKeyNarrowSecondPath,
                                 .writeFlag = request.locationClass == LocationClass::LocalFixed,
                                 .path = std::wstring(TextOrEmpty(handle.GetWideName())),
                                 .recordTime = CurrentFileTime(),
                             };
  // The reputation checks verify a stale record by its digests, which may save what it holds.
  ownKey.flags |= kKeySkipStaleCheck;
  return GetHiveDbManager().OpenFileRecord(ownKey);
}

}  // namespace vqsm
