/*
 * Passes reports and flushes on to one logger, held by a shared pointer. Callers copy the pointer
 * under the lock and work on the copy, so a parallel Shutdown cannot destroy the logger in the
 * middle of a call. Without a logger the operations do nothing.
 */
#include "activitylog/file_activity_log.h"

#include "activitylog/file_activity_logger.h"
#include "host/util/boundary.h"

namespace vqsm {

// The log is an aid to support: no failure of it may disturb a scan.

FalImpl::FalImpl() { CreateLogger(); }

void FalImpl::CreateLogger() {
  // If the construction fails, logger_ stays null and a later Initialize tries again.
  if (HasFalLogPath()) AtBoundary([this] { logger_ = std::make_shared<FileActivityLogger>(); });
}

std::shared_ptr<FileActivityLogger> FalImpl::Logger() const {
  const std::lock_guard lock(lock_);
  return logger_;
}

bool FalImpl::IsRecording() const { return HasFalLogPath() && Logger(); }

void FalImpl::Initialize() {
  const std::lock_guard lock(lock_);
  if (!logger_) CreateLogger();
}

void FalImpl::Log(const wchar_t* path, uint32_t value, const std::wstring& text, uint32_t extra) {
  if (!path || !*path) return;
  if (const auto logger = Logger()) AtBoundary([&] { logger->Log(path, value, text, extra); });
}

void FalImpl::Flush() {
  if (const auto logger = Logger()) AtBoundary([&] { logger->Flush(); });
}

void FalImpl::Shutdown() {
  const std::lock_guard lock(lock_);
  // Flush takes lock_ again through Logger(), so the lock has to be re-entrant. Holding it up to
  // the reset keeps Initialize out until the old logger is let go.
  Flush();
  logger_.reset();
}

uint32_t FalImpl::GetItemCount() {
  const auto logger = Logger();
  return logger ? logger->GetItemCount() : 0;
}

void FalImpl::ReadStoredLog(std::vector<FalRecordView>& records) {
  if (const auto logger = Logger()) AtBoundary([&] { logger->ReadStoredRecords(records); });
}

FalImpl& GetFalImpl() {
  static FalImpl instance;
  return instance;
}

}  // namespace vqsm
