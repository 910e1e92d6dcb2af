/// Fixtures for tests that link the library's code and use file records or reputation. They set up
/// the process-wide objects, so a process can run only one such test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "host/settings/environment.h"
#include "host/settings/settings.h"
#include "host/util/digest.h"
#include "records/client/tiva_client.h"
#include "records/hive/hive_db_manager.h"
#include "support/reputation_folder.h"

namespace vqsm::test {

/// Computed digests whose bytes are all the given one; 0 leaves that digest invalid.
inline HiveFileHashes HashesOf(uint8_t sha1, uint8_t sha256) {
  HiveFileHashes hashes = {.status = HashStatus::Computed};
  hashes.sha1.bytes.fill(sha1);
  hashes.sha1.valid = sha1 != 0;
  hashes.sha256.bytes.fill(sha256);
  hashes.sha256.valid = sha256 != 0;
  return hashes;
}

/// The base folder and the settings are in place, but nothing is loaded yet.
class RecordsSetUp : public ::testing::Test {
 protected:
  RecordsSetUp() {
    SetHostMode(HostMode::Standalone);
    SetBaseFolder(service_.Path());
    for (const auto& [name, value] : kReputationSettings) {
      GetSettings().SetNumericSetting(name, value);
    }
  }
  ~RecordsSetUp() override { hive_.Shutdown(); }

  /// As the scan pipeline opens the record of a local file.
  FileRecordRef OpenRecord(const std::wstring& path) const {
    return hive_.OpenFileRecord({.flags = kKeySkipStaleCheck, .writeFlag = true, .path = path});
  }

  /// Opens the first database version in place of the second, which must not have been opened.
  bool OpenFirstVersion() {
    GetSettings().HiveVersionId = 16;
    if (!hive_.Initialize()) return false;
    hive_.SetSharedLogArea(nullptr, 0, nullptr);
    return !hive_.IsSecondVersion();
  }

  ReputationFolder service_;
  HiveDbManager& hive_ = GetHiveDbManager();
  CTivaClient& client_ = GetTivaClient();
};

/// The second database version is ready and the reputation client is loaded.
class RecordsTest : public RecordsSetUp {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hive_.Initialize());
    ASSERT_TRUE(client_.Load());
  }
};

}  // namespace vqsm::test
