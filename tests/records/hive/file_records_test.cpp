#include <windows.h>

#include <functional>
#include <thread>
#include <vector>

#include "host/util/handles.h"
#include "support/death.h"
#include "support/records_fixture.h"
#include "support/stopped_clocks.h"

namespace vqsm::test {
namespace {

using Id = HiveRecordPropertyId;

class FileRecords : public RecordsTest {
 protected:
  FileRecords() { WriteTestFile(path_, "first"); }

  /// What a scan that got a rating leaves in the record.
  FileRecordRef OpenAndRate(int32_t rating) {
    FileRecordRef record = OpenRecord(path_);
    hive_.VerifyFileHashes(record, HashesOf(1, 2));
    hive_.SetReputationInfo(record, {.genR = rating}, 0);
    return record;
  }

  bool HasRating(const FileRecordRef& record) const {
    TivaReputationInfo info;
    return hive_.GetReputationInfo(record, info);
  }

  std::wstring path_ = TestFolder() + L"\\Sample.exe";
};

TEST_F(FileRecords, OnlyARecordWithTheWriteFlagAndNoStampIsKept) {
  OpenAndRate(1)->Close();
  OpenAndRate(1).reset();

  FileRecordRef record = hive_.OpenFileRecord({.path = path_});
  hive_.SetReputationInfo(record, {.genR = 1}, 0);
  hive_.FinishFileRecord(record);
  EXPECT_FALSE(record->IsOpen());

  record = OpenAndRate(1);
  hive_.SetValue<uint64_t>(record, Id::RecordStamp, uint64_t{1} << 40);
  hive_.FinishFileRecord(record);
  EXPECT_FALSE(HasRating(OpenRecord(path_)));

  hive_.FinishFileRecord(OpenAndRate(1));
  hive_.Shutdown();
  ASSERT_TRUE(hive_.Initialize());
  record = OpenRecord(path_);
  EXPECT_TRUE(HasRating(record));
  EXPECT_TRUE(hive_.IsRecordCurrent(record));
}

TEST_F(FileRecords, PrefixAndCaseNameTheSameRecord) {
  OpenAndRate(1)->Commit();
  const std::wstring other = TestFolder() + L"\\SAMPLE.EXE";
  const FileRecordRef record = OpenRecord(LR"(\\?\)" + other);
  EXPECT_TRUE(HasRating(record));
  EXPECT_TRUE(hive_.IsRecordCurrent(record));
  std::wstring path;
  EXPECT_TRUE(hive_.GetWideStringProperty(record, Id::Path, path));
  EXPECT_EQ(path, other);
  hive_.GetWideStringProperty(OpenRecord(LR"(\\?\UNC\.\none\a)"), Id::Path, path);
  EXPECT_EQ(path, LR"(\\.\none\a)");
  EXPECT_FALSE(OpenRecord(L"")->IsOpen());
}

void SetWriteTime(const std::wstring& path, DWORD highWord) {
  const HandleHolder file(
      CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  const FILETIME time = {0, highWord};
  ASSERT_TRUE(SetFileTime(file.Get(), nullptr, nullptr, &time));
}

TEST_F(FileRecords, AnyChangeOfTheFileMakesItStaleUntilItsDigestsAreVerified) {
  constexpr DWORD kTime = 30'000'000;
  const auto write = [](const std::wstring& path, std::string_view bytes) {
    WriteTestFile(path, bytes);
    SetWriteTime(path, kTime);
  };
  const std::function<void()> changes[] = {
      [&] { write(path_, "longer than before"); },
      [&] { SetWriteTime(path_, kTime + 1); },
      [&] {
        write(path_ + L".new", "other");
        MoveFileExW((path_ + L".new").c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING);
      },
      [&] { DeleteFileW(path_.c_str()); },
  };
  for (const bool whileOpen : {false, true}) {
    for (const auto& change : changes) {
      SCOPED_TRACE(testing::Message() << whileOpen << " " << &change - changes);
      write(path_, "first");
      const FileRecordRef record = OpenAndRate(1);
      if (whileOpen) change();
      record->Commit();
      if (!whileOpen) {
        EXPECT_TRUE(hive_.IsRecordCurrent(OpenRecord(path_)));
        change();
      }
      OpenRecord(path_)->Commit();  // A scan that does not hash the file.
      EXPECT_FALSE(hive_.IsRecordCurrent(OpenRecord(path_)));
      EXPECT_TRUE(HasRating(OpenRecord(path_)));
      EXPECT_FALSE(HasRating(hive_.OpenFileRecord({.path = path_})));
    }
  }
}

TEST_F(FileRecords, ACleanedFileDoesNotKeepTheRatingOfTheInfectedOne) {
  FileRecordRef record = OpenAndRate(95);
  WriteTestFile(path_, "cleaned");
  hive_.StoreFileHashes(record, HashesOf(3, 4));
  record->Commit();

  record = OpenRecord(path_);
  EXPECT_TRUE(hive_.VerifyFileHashes(record, HashesOf(3, 4)));
  EXPECT_FALSE(HasRating(record));
}

TEST_F(FileRecords, VerifyingKeepsTheRecordOnlyForTheSameContent) {
  const struct {
    HiveFileHashes stored, fresh;
    bool same;
  } cases[] = {
      {HashesOf(1, 2), HashesOf(1, 2), true},
      {HashesOf(1, 0), HashesOf(1, 2), true},
      {HashesOf(0, 2), HashesOf(1, 2), true},
      {HashesOf(1, 2), HashesOf(1, 3), false},  // A SHA-1 collision.
      {HashesOf(1, 0), HashesOf(0, 2), false},
      {HashesOf(0, 0), HashesOf(0, 0), false},
      {HashesOf(1, 0), {.status = HashStatus::Unreadable, .sha1 = HashesOf(1, 0).sha1}, false},
      {HashesOf(1, 2), {.status = HashStatus::TooLarge}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(&c - cases);
    const FileRecordRef record = hive_.OpenFileRecord({.path = path_, .hashes = c.stored});
    hive_.SetReputationInfo(record, {.genR = 1}, 0);
    hive_.SetValue<uint32_t>(record, Id::Stale, 1);
    EXPECT_EQ(hive_.VerifyFileHashes(record, c.fresh), c.same);
    EXPECT_EQ(HasRating(record), c.same);
    EXPECT_TRUE(hive_.IsRecordCurrent(record));

    HiveFileHashes read;
    EXPECT_EQ(hive_.ReadFileHashes(record, read, true), c.fresh.sha1.valid && c.fresh.sha256.valid);
    EXPECT_EQ(read.sha1, c.fresh.sha1);
    EXPECT_EQ(read.sha256, c.fresh.sha256);
    EXPECT_EQ(read.status == HashStatus::TooLarge, c.fresh.status == HashStatus::TooLarge);
  }
}

TEST_F(FileRecords, ADigestOfZerosIsCriticalToStoreOrSeekAndOneOfAnotherTypeIsIgnored) {
  const FileRecordRef record = OpenRecord(path_);
  Sha1Digest digest;
  hive_.SetProperty(record, Id::Sha1, std::as_bytes(std::span(digest.bytes)));
  EXPECT_TRUE(hive_.ReadSha1Property(record, digest));
  EXPECT_FALSE(digest.valid);

  const HiveFileHashes zeros = {.sha1 = {.valid = true}};
  EXPECT_CRITICAL_ERROR(hive_.StoreFileHashes(record, zeros));
  EXPECT_CRITICAL_ERROR(hive_.FindContentByHashes(zeros));
}

TEST_F(FileRecords, ADamagedDigestIsNoneAndTheRecordIsReadAsANewOne) {
  const struct {
    Id id;
    const char* bytes;
  } damages[] = {{Id::Sha1, "zeroblob(20)"},
                 {Id::Sha1, "randomblob(19)"},
                 {Id::Sha256, "zeroblob(32)"},
                 {Id::Sha256, "randomblob(31)"}};
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage.bytes);
    OpenAndRate(1)->Commit();
    hive_.Shutdown();
    service_.DamageDigests(static_cast<uint32_t>(damage.id), damage.bytes);
    ASSERT_TRUE(hive_.Initialize());

    FileRecordRef record = OpenRecord(path_);
    HiveFileHashes hashes;
    const bool present = damage.id == Id::Sha1 ? hive_.ReadSha1Property(record, hashes.sha1)
                                               : hive_.ReadSha256Property(record, hashes.sha256);
    EXPECT_FALSE(present);
    EXPECT_FALSE(HasRating(record));
    record->Close();

    // The other digest is sound, but goes with the record.
    record = OpenRecord(path_);
    EXPECT_FALSE(hive_.ReadFileHashes(record, hashes, true));
    EXPECT_FALSE(hashes.sha1.valid || hashes.sha256.valid);
    EXPECT_FALSE(HasRating(record));
  }

  const HiveFileHashes zeros = {.sha1 = {.valid = true}};  // Found by its identity alone.
  hive_.OpenContentRecordByHashes(zeros)->Commit();
  Sha1Digest digest;
  EXPECT_FALSE(hive_.ReadSha1Property(hive_.OpenContentRecordByHashes(zeros), digest));
  EXPECT_FALSE(digest.valid);
}

TEST_F(FileRecords, PropertiesAreReadWholeOrNotAtAll) {
  const FileRecordRef record = OpenRecord(path_);
  hive_.SetInfectionName(record, "Worm!");
  std::array<std::byte, 4> small{};
  const PropertyRead read = hive_.GetProperty(record, Id::InfectionName, small);
  EXPECT_EQ(read.code, HiveResultCode{1002});
  EXPECT_EQ(read.size, 5U);
  EXPECT_EQ(small, decltype(small){});
  EXPECT_FALSE(hive_.GetValue<uint64_t>(record, Id::InfectionName));

  std::string text;
  EXPECT_TRUE(hive_.GetStringProperty(record, Id::InfectionName, text));
  EXPECT_EQ(text, "Worm!");
  hive_.SetInfectionName(record, "");
  EXPECT_EQ(hive_.GetProperty(record, Id::InfectionName, {}).code, HiveResultCode{1003});
  EXPECT_FALSE(hive_.GetStringProperty(record, Id::InfectionName, text));
  EXPECT_EQ(text, "Worm!");

  std::wstring wide;
  hive_.SetInfectionName(record, {"a\0b\0c", 5});
  EXPECT_TRUE(hive_.GetWideStringProperty(record, Id::InfectionName, wide));
  EXPECT_EQ(wide, L"abc");
  EXPECT_EQ(hive_.GetProperty(nullptr, Id::InfectionName, small).code, HiveResultCode{1009});
}

TEST_F(FileRecords, AttributesNeverReachTheDatabase) {
  FileRecordRef record = OpenAndRate(1);
  record->SetUploadState(UploadState::Candidate);
  record->SetUploadState(UploadState::Submitted);
  record->SetRequestedFields(R"({"det":1})");
  EXPECT_EQ(record->GetUploadState(), UploadState::Submitted);
  EXPECT_EQ(record->GetRequestedFields(), R"({"det":1})");
  record->Commit();
  record = OpenRecord(path_);
  EXPECT_EQ(record->GetUploadState(), UploadState::None);
  EXPECT_FALSE(hive_.GetProperty(record, Id{0x10002}, {}).Exists());
}

TEST_F(FileRecords, AnAnswerHoldsUpToAndIncludingItsExpiry) {
  const StoppedFileTime clock;
  const FileRecordRef record = OpenRecord(path_);
  const TivaReputationInfo stored = {.genR = 3, .pR = 7};
  constexpr uint64_t kStart = 130'000'000'000'000'000;
  const struct {
    uint32_t timeToLive;
    uint64_t elapsed;
    bool valid;
    uint32_t secondsLeft;
  } cases[] = {{3600, 1, true, 3599},
               {3600, 36'000'000'000, true, 0},
               {3600, 36'000'000'001, false, 0},
               {0, kStart, true, 0}};
  for (const auto& c : cases) {
    clock.now = kStart;
    hive_.SetReputationInfo(record, stored, c.timeToLive);
    clock.now += c.elapsed;
    TivaReputationInfo info;
    uint32_t secondsLeft = 99;
    EXPECT_EQ(hive_.GetReputationInfo(record, info, &secondsLeft), c.valid);
    EXPECT_EQ(secondsLeft, c.secondsLeft);
    EXPECT_EQ(info, stored);
  }
}

TEST_F(FileRecords, AnOlderVerdictStandsInForAnAnswer) {
  const FileRecordRef record = OpenRecord(path_);
  for (const uint32_t verdict : {1, 2}) {
    hive_.SetValue<uint32_t>(record, Id::OlderVerdict, verdict);
    TivaReputationInfo info;
    EXPECT_TRUE(hive_.GetReputationInfo(record, info));
    EXPECT_EQ(info, TivaReputationInfo{.nhR = verdict == 2 ? 0 : -1});
  }
}

TEST_F(FileRecords, ConcurrentCommitsLoseNothing) {
  constexpr uint32_t kThreads = 6;
  constexpr uint32_t kEach = 20;
  const auto pathOf = [&](uint32_t n) { return path_ + std::to_wstring(n); };
  std::vector<std::jthread> threads;
  for (uint32_t first = 0; first < kThreads * kEach; first += kEach) {
    threads.emplace_back([&, first] {
      for (uint32_t n = first; n < first + kEach; ++n) {
        for (const FileRecordRef& record :
             {OpenRecord(pathOf(n)), hive_.OpenContentRecordByHashes(HashesOf(1, 2))}) {
          hive_.SetValue<uint32_t>(record, Id{1000 + n}, n);
          record->Commit();
        }
      }
    });
  }
  threads.clear();
  const FoundContent shared = hive_.FindContentByHashes(HashesOf(1, 2));
  for (uint32_t n = 0; n < kThreads * kEach; ++n) {
    EXPECT_EQ(hive_.GetValue<uint32_t>(OpenRecord(pathOf(n)), Id{1000 + n}), n);
    EXPECT_EQ(hive_.GetValue<uint32_t>(shared.Record(), Id{1000 + n}), n);
  }
}

}  // namespace
}  // namespace vqsm::test
