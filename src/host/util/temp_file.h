/// Temporary files and the folder that they go to. A `CTempFile` belongs to one thread at a time;
/// any thread may use the list, which the scanner manager creates and deletes while no task runs.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "host/util/critical_section.h"
#include "host/util/handles.h"
#include "host/util/safe_list.h"

namespace vqsm {

/// A file that is open for reading and writing, without sharing.
class CTempFile : public CSafeListItem, Pinned {
 public:
  explicit CTempFile(bool deleteOnClose = true) : deleteOnClose_(deleteOnClose) {}
  ~CTempFile() override { CloseAndDelete(); }

  /// Creates a uniquely named file, always deleted on close; as the process when the thread's
  /// user is refused.
  bool Create(const std::wstring& folder, DWORD* error = nullptr);
  /// Creates or overwrites the file of a given name.
  bool OpenNamed(const std::wstring& name, DWORD* error = nullptr);
  bool OpenNamed(const std::string& name, DWORD* error = nullptr);

  bool Resize(uint32_t size);
  bool Truncate() { return Resize(0); }
  /// False when a file that should be gone is left behind.
  bool CloseAndDelete();

  HANDLE Handle() const { return file_.Get(); }
  const std::wstring& Name() const { return name_; }

 private:
  bool OpenFile(const std::wstring& name);
  bool DeleteByName() const;

  std::wstring name_;
  CheckedHandle file_;
  bool deleteOnClose_;
};

class TempFileList : Pinned {
 public:
  explicit TempFileList(HANDLE stopEvent) : stopEvent_(stopEvent) {}

  /// The temporary folder of the token's user, else that of the process; empty when there is none.
  /// `expanded` tells which of the two it is.
  std::wstring GetUserTempFolder(HANDLE userToken, bool* expanded = nullptr);

  HANDLE StopEvent() const { return stopEvent_; }

 private:
  using ExpandFunction = BOOL(WINAPI*)(HANDLE token, LPCWSTR text, LPWSTR out, DWORD outLength);

  ExpandFunction BindExpansion();
  std::wstring ExpandUserTempFolder(HANDLE userToken);

  HANDLE stopEvent_;
  CriticalSection lock_;
  ModuleHolder userEnvironment_;
  ExpandFunction expandForUser_ = nullptr;
};

/// Null unless the scanner manager is initialised.
extern std::unique_ptr<TempFileList> g_tempFileList;

bool CreateTempFileList(HANDLE stopEvent);
void DeleteTempFileList();

}  // namespace vqsm
