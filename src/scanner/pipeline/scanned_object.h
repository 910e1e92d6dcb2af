/// An object on its way through the engines, the cleaning and the actions, and the small steps that
/// several of these stages take. It belongs to the scanning thread.
#pragma once

#include "scanner/model/callback_context.h"
#include "scanner/model/object_scan_request.h"
#include "scanner/model/task.h"

namespace vqsm {

class CPluginFileNameHandle;

struct ScannedObject {
  IPWH_TaskWrap& Task() const { return *context.task; }
  ObjectScanRequest& Request() const { return *context.request; }
  bool IsMember() const { return parent != kNoParent; }
  /// 0 while the object is not open.
  FileHandleId File() const;

  /// Fills the request's format, unless it is known already.
  ObjectFormat SniffFormat() const;
  /// Names the request as the file-access library names the open object: in its own letter case,
  /// and with the names of its containers.
  void NoteFullName() const;

  EngineCallbackContext& context;
  const ObjectScanHeader& header;  ///< The request's own, or that of a stream or a member.
  CPluginFileNameHandle* handle;   ///< Null for a hidden drive, which has no content.
  FileHandleId parent;
};

/// Gives the request the name of an open object with those of its containers, if it has one.
bool NoteFullName(const IPWH_TaskWrap& task, ObjectScanRequest& request, FileHandleId file);

/// Hosts get the names of the objects that were scanned in capitals.
void UpperCaseName(ObjectScanRequest& request);
/// The request's object could not be scanned, or not completely.
void MarkAborted(IPWH_TaskWrap& task, ObjectScanRequest& request);
/// Raises the task's failure counter for an aborted request, once. It comes before any report, so
/// that a host can tell an unscanned object from a clean one.
void CountAbort(IPWH_TaskWrap& task, ObjectScanRequest& request);

/// Opens the file record of the object that `handle` names: by `key`, or else by its path.
FileRecordRef OpenObjectFileRecord(const HiveFileKey* key, const ObjectScanRequest& request,
                                   const CPluginFileNameHandle& handle);

/// Gives the request its narrow name back when the scope ends.
class KeepObjectName : Pinned {
 public:
  explicit KeepObjectName(ObjectScanRequest& request)
      : request_(request), name_(FieldText(request.narrowName)), utf8_(request.utf8Name) {}
  ~KeepObjectName() {
    CopyTruncated(request_.narrowName, name_);
    request_.utf8Name = utf8_;
  }

 private:
  ObjectScanRequest& request_;
  std::string name_;
  bool utf8_;
};

}  // namespace vqsm
