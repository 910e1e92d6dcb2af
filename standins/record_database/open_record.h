/// A record between opening and completing: a copy in memory, which has one user at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "record_database/file_state.h"
#include "vqsm/record_database.h"

namespace hive {

template <typename Element, size_t kExtent>
std::string BytesOf(std::span<Element, kExtent> elements) {
  return {reinterpret_cast<const char*>(elements.data()), elements.size_bytes()};
}

struct Property {
  uint32_t type = VQSM_HIVE_VALUE_BYTES;
  uint64_t expiry = 0;
  std::string data;

  bool IsDigest() const { return type == VQSM_HIVE_VALUE_SHA1 || type == VQSM_HIVE_VALUE_SHA256; }
};

using Properties = std::map<uint32_t, Property>;

/// What a record is found by: a path, or the value of an identifying property.
struct Identity {
  uint32_t propertyId = 0;
  std::string value;
};

struct StoredRecord {
  Properties properties;
  std::string fileState;
};

class OpenRecord {
 public:
  static OpenRecord ForFile(const std::wstring& path);
  static OpenRecord ForContent(uint32_t propertyId, const Property& value);

  /// Takes over what the database holds, and finds out whether it still describes the file.
  void Adopt(StoredRecord stored);
  /// Catches a change of the file since the record was opened. Called before a commit.
  void RecheckFile();

  std::optional<Property> Get(uint32_t id) const;
  void Set(uint32_t id, Property value);
  void Drop();

  bool IsFile() const { return identity_.propertyId == VQSM_HIVE_PROPERTY_PATH; }
  const Identity& GetIdentity() const { return identity_; }
  const Properties& GetProperties() const { return properties_; }
  const std::set<uint32_t>& ChangedIds() const { return changed_; }
  /// The file as it was when the record was opened; empty when it could not be looked at.
  std::string FileStateBytes() const;
  /// False when a commit would leave the database as it is.
  bool NeedsWriting() const { return !changed_.empty() || fileChanged_; }

 private:
  void MarkStale();

  Identity identity_;
  Properties properties_;
  std::set<uint32_t> changed_;
  std::wstring path_;
  std::optional<FileState> fileState_;
  bool fileChanged_ = false;
};

}  // namespace hive
