/// A checker with the record database and the reputation client, and one open object to check.
#pragma once

#include <deque>
#include <string>

#include "engines/engine_fixture.h"
#include "host/settings/settings.h"
#include "records/client/tiva_client.h"
#include "records/hive/hive_db_manager.h"
#include "records/reputation/reputation_checker.h"
#include "scanner/model/scan_totals.h"
#include "support/reference_sha1.h"
#include "support/reputation_folder.h"

namespace vqsm::test {

using Texts = std::vector<std::string>;

class CheckerTest : public EngineTest {
 protected:
  CheckerTest() {
    CopyIntoFolder(DistPath(L"xio4av.dll"), service_.Path());
    SetBaseFolder(service_.Path());
    for (const auto& [name, value] : kReputationSettings) settings_.SetNumericSetting(name, value);
    g_scanTotals.engineLoadTick = (GetTickCount() - 20'000) | 1;
  }
  void SetUp() override {
    ASSERT_TRUE(hive_.Initialize() && GetTivaClient().Load() && checker_.Reset());
  }
  ~CheckerTest() override {
    Finish();
    hive_.Shutdown();
  }

  /// Loads an engine, which the checker has not heard of yet.
  ScriptableEngine& NewEngine(EngineId id, const EngineExports& exports) {
    ScriptableEngine& engine =
        engines_.emplace_back(service_.Path(), std::to_wstring(id) + L".dll", exports);
    EXPECT_TRUE(Start(plugins_.emplace_back(), engine, id));
    return engine;
  }
  bool RegisterLast() { return checker_.RegisterEngine(&plugins_.back()); }

  /// Ends the scan of the last object, and begins that of a file with its record.
  void Begin(const std::wstring& name, std::string_view content) {
    Finish();
    path_ = MakeFile(name, content);
    request_ = ObjectScanRequest(path_.c_str());
    request_.key = request_.narrowName;
    record_ = hive_.OpenFileRecord({.flags = kKeySkipStaleCheck, .writeFlag = true, .path = path_});
    object_.SetObjectName(request_.key, path_.c_str(), &task_);
    object_.PushFileRecord(record_);
    ASSERT_TRUE(object_.Open(kNoParent, 0, false));
    listed_.emplace(object_);
    findings_ = {};
  }
  void Begin(std::string_view content) { Begin(std::to_wstring(++files_) + L".exe", content); }

  void Finish() {
    listed_.reset();
    object_.Close(/*pop=*/true);
    hive_.FinishFileRecord(record_);
  }

  /// Empty when the record holds none.
  std::string StoredSha1() const {
    HiveFileHashes hashes;
    hive_.ReadFileHashes(record_, hashes);
    return hashes.sha1.valid ? FormatHex(hashes.sha1.bytes) : "";
  }

  ReputationFolder service_;
  EngineHostSettings& settings_ = GetSettings();
  HiveDbManager& hive_ = GetHiveDbManager();
  std::deque<ScriptableEngine> engines_;
  std::deque<Plugin> plugins_;
  CFileReputationChecker checker_;
  const ReputationSubject subject_{context_, object_, kNoParent};
  ReputationFindings findings_;
  FileRecordRef record_;
  int files_ = 0;
};

}  // namespace vqsm::test
