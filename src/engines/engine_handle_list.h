/// The process's one list of the objects being scanned and of the files that engines have opened
/// themselves. Any thread may use it.
#pragma once

#include <windows.h>

#include <cstdint>

#include "engines/file_name_handle.h"
#include "host/util/handles.h"
#include "host/util/scope_exit.h"

namespace vqsm {

/// The handle stands in the list until the scope ends, so that engines can open its object.
class ListedEngineHandle : Pinned {
 public:
  explicit ListedEngineHandle(CPluginFileNameHandle& handle);
  ~ListedEngineHandle();

 private:
  CPluginFileNameHandle& handle_;
};

/// `standIn` stands in the list in place of `listed` until the scope ends: a named stream has the
/// key of its file.
class SwappedEngineHandle : Pinned {
 public:
  SwappedEngineHandle(CPluginFileNameHandle& listed, CPluginFileNameHandle& standIn);
  ~SwappedEngineHandle();

 private:
  CPluginFileNameHandle& listed_;
  CPluginFileNameHandle& standIn_;
  bool wasListed_;
};

// For a scan that looks for its own handle; null when it is not listed. Files that engines opened
// themselves are never found.
CPluginFileNameHandle* FindEngineObjectHandle(const void* key);
CPluginFileNameHandle* FindEngineObjectHandleByHandleId(uint32_t fileAccessHandle);

/// A listed handle that an engine has named, perhaps from a thread of its own: it does not leave
/// the list while it is borrowed. One scan never gets the object of another.
class BorrowedEngineHandle : Pinned {
 public:
  /// The object being scanned under that key.
  static BorrowedEngineHandle ByKey(const void* key);
  /// The object, or the engine's own file, that is open under that number.
  static BorrowedEngineHandle ByHandleId(uint32_t fileAccessHandle);
  ~BorrowedEngineHandle();

  explicit operator bool() const { return handle_ != nullptr; }
  CPluginFileNameHandle* operator->() const { return handle_; }

 private:
  friend class EngineHandleList;

  /// Only under the list's lock.
  explicit BorrowedEngineHandle(CPluginFileNameHandle* handle);

  CPluginFileNameHandle* handle_;
};

/// Records a file that an engine has opened. Only with a `name` can it be deleted by its number.
void AddEngineOpenedFile(uint32_t fileAccessHandle, const char* name);
/// An engine's close. False for a number that no engine was given.
bool CloseFileForEngine(uint32_t fileAccessHandle);
/// Deletes a file that an engine has opened; false when there is none with that number.
bool DeleteEngineOpenedFile(uint32_t fileAccessHandle);

void AddEngineTempFile(HandleHolder file);
/// False for a system handle that no engine was given.
bool CloseEngineTempFile(HANDLE file);

/// Closes what the engines left open. For the shut-down, after they are unloaded.
void CloseEngineOpenedFiles();

}  // namespace vqsm
