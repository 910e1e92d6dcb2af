/// One object while it is scanned: its names, its file-access handle and its file records. It
/// belongs to the thread of its scan. The host services reach it through the engine-handle list,
/// possibly from a thread of the engine's, so what they touch is guarded.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/util/critical_section.h"
#include "host/util/file_objects.h"
#include "host/util/file_system.h"
#include "host/util/safe_list.h"
#include "host/util/scope_exit.h"

namespace vqsm {

class HiveDbRecord;
class IPWH_TaskWrap;

/// As the parent given to `Open`: the one that the handle has already.
inline constexpr uint32_t kKeepParent = 0xFFFFFFFF;

/// What hashing and the reputation checks need of an object.
class IPluginFileNameHandle {
 public:
  virtual ~IPluginFileNameHandle() = default;

  virtual std::optional<uint64_t> GetFileSize64() = 0;
  /// Null when there is none.
  virtual std::shared_ptr<HiveDbRecord> GetTopFileRecord() const = 0;
  virtual bool IsOpen() const = 0;
  /// Opens by the narrow name inside a parent, else by the wide name. `access` is a mode of the
  /// file-access library, 0 for reading. Unless `nested`, a hidden object is opened by its
  /// raw-access path.
  virtual bool Open(uint32_t parent, uint32_t access, bool nested) = 0;
  virtual bool ReadAt(uint64_t offset, void* buffer, uint32_t size, uint32_t& bytesRead) = 0;
  /// Null for an object that is known only by its narrow name.
  virtual const wchar_t* GetWideName() const = 0;
};

/// The object of a scan as its handle knows it: what makes it itself, read from the scan's own
/// handle only when it is needed, and, from its detection until its action is done, the object
/// itself held open. ext4 gives a freed inode number to the next new file at once, and the number
/// is most of an identity under Wine, so a new file at the name could pass for an object that was
/// deleted meanwhile; a held object keeps its number. Used under the handle's lock.
class ScannedIdentity {
 public:
  /// Whether the handle has met the object yet, its identity lost or not.
  bool IsKnown() const { return identity_ || source_ != 0 || lost_; }
  void Forget();
  /// Read from the scan's handle by `Read`, when it is needed or before that handle closes.
  void ReadLater(uint32_t source) { source_ = source; }
  void Set(std::optional<FileIdentity> identity) { identity_ = std::move(identity); }
  /// Nothing is to ask for it any more.
  void DropSource() { source_ = 0; }
  /// The scan's handle that it is still to be read from, or 0.
  uint32_t Source() const { return source_; }
  /// From the source's disk handle, null once that handle is gone: then it is lost, and no later
  /// open may stand in for the object.
  const std::optional<FileIdentity>& Read(HANDLE source);
  const std::optional<FileIdentity>& Get() const { return identity_; }

  /// Keeps the object open through a handle of its own that reads only attributes and keeps no
  /// one from reading, writing, deleting or moving it. `object` has it open.
  void Hold(HANDLE object);
  bool IsHeld() const { return static_cast<bool>(held_); }
  /// Whoever takes it lets go of the object; none when it is not held.
  CheckedHandle TakeHold() { return std::move(held_); }

 private:
  std::optional<FileIdentity> identity_;
  /// Under Wine the read asks another process for the volume's serial and costs more than
  /// scanning a small file, yet only an object that is acted on or opened again needs it.
  uint32_t source_ = 0;
  bool lost_ = false;  ///< It could not be read before the handle was gone.
  CheckedHandle held_;
};

/// Its destructor closes no file-access handle: see `CloseFileAccessOnExit`.
class CPluginFileNameHandle final : public CSafeListItem, public IPluginFileNameHandle {
 public:
  /// `key` is the address of the narrow name that the engines are given. `name` must outlive
  /// the handle's use. False for a null name.
  bool SetObjectName(const void* key, const wchar_t* name, IPWH_TaskWrap* task);
  void SetObjectName(const void* key, std::string_view narrowName, IPWH_TaskWrap* task);
  void SetNarrowName(std::string_view name);
  void SetWideName(std::wstring_view name);
  /// Forgets the names, the handle numbers (closing nothing) and the saved attributes.
  void Reset();

  const wchar_t* GetWideName() const override { return wideName_; }
  const std::string& GetNarrowName() const { return narrowName_; }
  /// The object's own name while a disinfection copy stands in for it; else empty.
  const std::wstring& GetSavedName() const { return savedName_; }
  /// 0 when the object is not open.
  uint32_t GetFileAccessHandle() const { return file_; }
  /// Of the file that the handle first opened by its wide name since it was named: the object of
  /// the scan, which is the only one that an action may touch. Every later open by that name must
  /// find it again.
  std::optional<FileIdentity> GetScannedIdentity();
  /// Once the object is detected: holds it open until the action takes it, as `ScannedIdentity`
  /// says. Nothing while the handle has not the object itself open.
  void HoldScannedObject();
  /// The held object, for the action that lets go of it; none when it is not held.
  CheckedHandle TakeScannedObject();

  void PushFileRecord(std::shared_ptr<HiveDbRecord> record);
  void PopFileRecord();
  std::shared_ptr<HiveDbRecord> GetTopFileRecord() const override;

  bool IsOpen() const override { return file_ != 0 && !deleted_; }
  bool Open(uint32_t parent, uint32_t access, bool nested) override;
  /// Takes over what the container scan has opened with `access`.
  void Attach(uint32_t fileAccessHandle, uint32_t parent, uint32_t access);
  /// With `pop`: drops the top file record and closes. Without: as an engine's close, which leaves
  /// the scan's own file-access handle open.
  bool Close(bool pop);
  /// Closes the file-access handle if it is open, whoever opened it. The records stay, and so does
  /// the scanned identity unless nothing is to ask for it any more.
  bool CloseFileAccess(bool keepIdentity = true);

  std::optional<uint64_t> GetFileSize64() override;
  bool Read(void* buffer, uint32_t size, uint32_t& bytesRead);
  bool ReadAt(uint64_t offset, void* buffer, uint32_t size, uint32_t& bytesRead) override;
  bool Seek(uint64_t offset);
  /// Leaves the position as it was.
  bool IsExecutableImage();

  /// False, changing nothing, when the attributes cannot be read. They are those of the object
  /// that was scanned, which is kept open until they are put back, whatever its name leads to.
  bool SaveAndClearAttributes(bool mayRevert, IPWH_TaskWrap* task);
  /// On the object itself or, while a disinfection copy stands in for it, on the copy, which is to
  /// take its place. False also when none were saved.
  bool RestoreAttributes();
  /// Copies the file to its name plus ".$DIS", which becomes the wide name. Sets `busy` when that
  /// name is taken.
  bool MakeDisinfectionCopy(bool& busy);
  /// Deletes the copy and returns to the object's own name.
  bool DiscardDisinfectionCopy();
  /// Closes and deletes a file that is known only by its narrow name. The engine may still close it
  /// by its number.
  bool DeleteObjectFile();

  /// True when an engine's last attempt to open the object for writing failed.
  bool WasReopenRefused() const { return reopenRefused_; }
  void ForgetRefusedReopen() { reopenRefused_ = false; }
  /// For an engine that opens the object of its scan: the file-access handle that it gets.
  std::optional<uint32_t> ReuseForEngine(uint32_t parent, uint32_t access);
  /// An engine's close of the object's handle, or of the one that was put aside when it reopened
  /// the object.
  bool CloseForEngine(uint32_t fileAccessHandle);
  /// After each engine call: nothing stays put aside.
  void EndEngineCall();

 private:
  friend class EngineHandleList;
  friend class BorrowedEngineHandle;

  bool CloseCurrent();
  bool IsRawAccess(bool nested) const;
  /// False when the newly opened file is not the one that was scanned.
  bool CheckOpenedIdentity(uint32_t opened, const wchar_t* path);
  /// What the wide name must lead to once the scanned object has been opened.
  const std::optional<FileIdentity>& ExpectedIdentity();
  /// Unknown when the scan's handle was closed by another before it was needed.
  const std::optional<FileIdentity>& ReadScannedIdentity();
  /// Before the scan's handle is closed, while its number still stands for it.
  void KeepIdentityBeforeClosing(uint32_t file);
  void NoteHiddenObjectIdentity();
  bool ReleaseKeptHandle();
  bool ReuseForReading();
  bool Reopen(uint32_t parent, uint32_t access);

  const void* key_ = nullptr;
  IPWH_TaskWrap* task_ = nullptr;
  /// `ownName_`, or the caller's text: a memory object is found by the address of its name.
  const wchar_t* wideName_ = nullptr;
  std::wstring ownName_;
  std::string narrowName_;
  std::wstring savedName_;
  DWORD savedAttributes_ = INVALID_FILE_ATTRIBUTES;
  CheckedHandle clearedObject_;  ///< Whose attributes were saved, unless a task's hook gave a path.
  ScannedIdentity scanned_;
  std::optional<FileIdentity> copyIdentity_;  ///< Of the disinfection copy, while there is one.

  mutable CriticalSection lock_;
  uint32_t parent_ = 0;
  std::atomic<bool> rewindOnReuse_ = false;  ///< Someone may have moved the position.
  std::atomic<bool> reopenRefused_ = false;
  bool reopenedForEngine_ = false;
  /// The open handle is put aside, not closed, when an engine reopens the object.
  bool keepsHandle_ = false;
  bool engineOpened_ = false;
  std::vector<std::shared_ptr<HiveDbRecord>> records_;

  // Other threads read these while they search the engine-handle list.
  const DWORD threadId_ = GetCurrentThreadId();
  std::atomic<uint32_t> file_ = 0;
  std::atomic<uint32_t> keptFile_ = 0;
  std::atomic<bool> deleted_ = false;
  std::atomic<uint32_t> borrowers_ = 0;
};

/// Calls the handle's `CloseFileAccess` when the scope ends.
class CloseFileAccessOnExit : Pinned {
 public:
  explicit CloseFileAccessOnExit(CPluginFileNameHandle& handle) : handle_(handle) {}
  /// For the scope of an object's scan, after which only an object that was `detected` or
  /// `handled` may be acted on.
  CloseFileAccessOnExit(CPluginFileNameHandle& handle, const bool& detected, const bool& handled)
      : handle_(handle), detected_(&detected), handled_(&handled) {}
  ~CloseFileAccessOnExit() {
    handle_.CloseFileAccess(/*keepIdentity=*/!detected_ || *detected_ || *handled_);
  }

 private:
  CPluginFileNameHandle& handle_;
  const bool* detected_ = nullptr;
  const bool* handled_ = nullptr;
};

}  // namespace vqsm
