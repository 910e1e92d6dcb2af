/// One open record of the file-record database. It belongs to the thread that scans its object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/util/scope_exit.h"
#include "vqsm/record_database.h"

namespace vqsm {

class HiveDbManager;

enum class HiveAttributeId : uint32_t { UploadState = 0x10001, RequestedFields = 0x10002 };
enum class UploadState : uint32_t { None = 0, Candidate = 1, Submitted = 2 };

/// A value that lives only as long as its record and never reaches the database.
using HiveVolotileAttribute = std::vector<std::byte>;

class HiveDbRecord : Pinned {
 public:
  /// Without a handle it is a record that is not open, on which every operation does nothing.
  explicit HiveDbRecord(const HiveDbManager& manager, HiveRecordHandle handle = 0)
      : manager_(manager), handle_(handle) {}
  ~HiveDbRecord() { Close(); }

  bool IsOpen() const { return handle_ != 0; }
  HiveRecordHandle Handle() const { return handle_; }

  /// The write flag asks the scan pipeline to commit the record.
  bool HasWriteFlag() const { return writeFlag_; }
  void SetWriteFlag() { writeFlag_ = true; }

  // These two end the record, with and without its changes; later calls do nothing.
  void Commit() { Complete(VQSM_HIVE_COMMIT); }
  void Close() { Complete(VQSM_HIVE_DISCARD); }

  bool SetAttribute(HiveAttributeId id, std::span<const std::byte> data);
  /// Valid until the attribute is set again.
  std::optional<std::span<const std::byte>> GetAttribute(HiveAttributeId id) const;

  UploadState GetUploadState() const;
  void SetUploadState(UploadState state);
  /// The "upstr" text of the file's reputation reply; empty without one.
  std::string GetRequestedFields() const;
  void SetRequestedFields(std::string_view text);

 private:
  void Complete(uint32_t mode);

  const HiveDbManager& manager_;
  HiveRecordHandle handle_;
  bool writeFlag_ = false;
  std::map<HiveAttributeId, HiveVolotileAttribute> attributes_;
};

using FileRecordRef = std::shared_ptr<HiveDbRecord>;

inline bool IsRecordOpen(const FileRecordRef& record) { return record && record->IsOpen(); }

}  // namespace vqsm
