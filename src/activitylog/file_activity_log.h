/// The file activity log, which notes files that were slow to scan or were scanned again and again.
/// It records only while the settings hold a log path. Any thread may call it, and no operation
/// throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/util/critical_section.h"
#include "host/util/scope_exit.h"

namespace vqsm {

class FileActivityLogger;

/// One record of the log file.
struct FalRecordView {
  std::wstring timeStamp;
  std::wstring path;
  std::wstring text;
  uint32_t maximum = 0;
  uint32_t maximumAgain = 0;
  uint32_t hitCount = 0;
  uint32_t extra = 0;
};

class IFalPub {
 public:
  /// Starts recording, if there is a log path by now.
  virtual void Initialize() = 0;
  /// Reports one scan of `path` that took `value` milliseconds. `text` and `extra` are stored with
  /// the first report of a path. A null or empty path is ignored.
  virtual void Log(const wchar_t* path, uint32_t value, const std::wstring& text,
                   uint32_t extra) = 0;
  /// Moves the flagged paths from memory into the file.
  virtual void Flush() = 0;
  /// Flushes and stops recording.
  virtual void Shutdown() = 0;
  /// The number of paths in memory.
  virtual uint32_t GetItemCount() = 0;
  /// Flushes, then gives the file's records in the order of their paths.
  virtual void ReadStoredLog(std::vector<FalRecordView>& records) = 0;

 protected:
  ~IFalPub() = default;
};

class FalImpl final : public IFalPub, Pinned {
 public:
  FalImpl();

  /// False when `Log` would do nothing, so that a caller can spare itself the arguments.
  bool IsRecording() const;

  void Initialize() override;
  void Log(const wchar_t* path, uint32_t value, const std::wstring& text, uint32_t extra) override;
  void Flush() override;
  void Shutdown() override;
  uint32_t GetItemCount() override;
  void ReadStoredLog(std::vector<FalRecordView>& records) override;

 private:
  void CreateLogger();
  std::shared_ptr<FileActivityLogger> Logger() const;

  mutable CriticalSection lock_;  ///< Guards the pointer only.
  std::shared_ptr<FileActivityLogger> logger_;
};

FalImpl& GetFalImpl();

}  // namespace vqsm
