/// The state of the recursion into containers. Only the pipeline uses it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/util/file_objects.h"
#include "host/util/file_system.h"
#include "host/util/scope_exit.h"
#include "scanner/model/engine_ids.h"
#include "scanner/model/scan_result.h"
#include "vqsm/file_access.h"

namespace vqsm {

/// Handed down from a container to its members.
struct ContainerScan {
  EngineId selector = kEveryEngine;
  uint32_t depth = 0;         ///< The containers around the object.
  uint32_t mailDepth = 0;     ///< Those of them that are mail messages inside nothing but such.
  bool onlyMailAbove = true;  ///< Every container around the object is a mail message.
};

/// An object that the file-access library has opened, and what it takes to open it again.
struct OpenedObject : Pinned {
  ~OpenedObject() { Close(); }

  /// False when the library refuses.
  bool Open();
  void Close();

  FileHandleId parent = kNoParent;
  const wchar_t* path = nullptr;  ///< Of the outermost object: the caller's, or `prefixedPath`.
  std::wstring prefixedPath;
  const char* memberName = nullptr;
  uint32_t mode = VQSM_XIO_MODE_READ;
  int32_t containerLimit = 0;

  FileHandleId file = 0;  ///< 0 when it is closed, or a handle has taken it over.
  XioObjectInformation information{};
};

}  // namespace vqsm
