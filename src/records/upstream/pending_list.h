/// The upload candidates that have been scanned and wait for a detection. The list bounds how many
/// records carry upstream data at once; a file that is never detected keeps its place until the
/// library is unloaded. Any scanning thread may call it, with a record and a task of its own.
#pragma once

#include <string>
#include <vector>

#include "host/util/critical_section.h"
#include "host/util/digest.h"
#include "scanner/model/object_scan_request.h"

namespace vqsm {

class IPluginFileNameHandle;
class IPWH_TaskWrap;

class CUpstreamPendingList {
 public:
  /// False for a file that is no candidate or finds the list full; what other components left in
  /// its record for the document is then removed.
  bool AddFile(const FileRecordRef& record, const IPWH_TaskWrap& task,
               IPluginFileNameHandle* handle);
  /// Sends a candidate's document with the task's first detection.
  void SubmitDetection(const FileRecordRef& record, const IPWH_TaskWrap& task, ActionCode action,
                       bool systemWide, const ObjectScanRequest& request);
  void RemovePath(const std::wstring& path);

 private:
  /// Keyed by the path or, for an object whose name is no path, by the SHA-1.
  struct UpstreamPendingEntry {
    std::wstring path;
    HiveFileHashes hashes;
    std::string requestedFields;
  };

  bool Append(const FileRecordRef& record, const IPWH_TaskWrap& task);

  CriticalSection lock_;
  std::vector<UpstreamPendingEntry> entries_;
};

CUpstreamPendingList& GetUpstreamPendingList();

}  // namespace vqsm
