// The files of a folder share their reputation queries. A hang here ends in the test's time limit.
#include <iterator>
#include <sstream>

#include "support/archives.h"
#include "support/export_patch.h"
#include "support/owned_handle.h"
#include "support/sliding_engine.h"
#include "system/reputation/reputation_host.h"
#include "vqsm/reputation_client.h"

namespace vqsm::test {
namespace {

using testing::ElementsAre;
using testing::SizeIs;
using testing::UnorderedElementsAre;

class Batches : public ReputationTest {
 protected:
  Batches() { host.Set("ScanBatchDispatchPoolSize", 1); }

  /// The digests of each batch query.
  std::vector<Texts> Sent() const {
    std::vector<Texts> batches;
    for (const std::string& line : service_.Queries()) {
      if (!line.starts_with("batch 500 ")) continue;
      std::istringstream digests(line.substr(std::strlen("batch 500 ")));
      batches.emplace_back(std::istream_iterator<std::string>(digests),
                           std::istream_iterator<std::string>());
    }
    return batches;
  }

  static Texts PutPrograms(int count) {
    Texts contents;
    for (int i = 0; i < count; ++i) {
      contents.push_back("program " + std::to_string(100 + i));
      Put(std::to_wstring(i) + L".exe", contents.back());
    }
    return contents;
  }
};

TEST_F(Batches, EachBatchIsOneQueryAndEachFileGetsItsOwnReply) {
  const Texts contents = PutPrograms(30);
  Texts doubtful;
  Texts detections;
  for (size_t i = 0; i < contents.size(); i += 3) {
    service_.SetReply(Sha1Of(contents[i]), kClean);
    service_.SetReply(Sha1Of(contents[i + 1]), kDoubtful);
    service_.SetReply(Sha1Of(contents[i + 2]), R"({"gen_r":95,"infname":"not passed on"})");
    doubtful.push_back(contents[i + 1]);
    detections.push_back(OnlineName(contents[i + 2]));
  }
  Start();
  for (int scan = 0; scan < 2; ++scan) {
    const Outcome outcome = Scan();
    EXPECT_EQ(outcome.scanned, doubtful);
    EXPECT_THAT(outcome.detections, testing::UnorderedElementsAreArray(detections));
    EXPECT_EQ(outcome.log.Totals().reportedObjects, 30U);
    EXPECT_THAT(Sent(), UnorderedElementsAre(SizeIs(12), SizeIs(12), SizeIs(6)));
    EXPECT_THAT(service_.Queries(), SizeIs(3));
  }
}

TEST_F(Batches, FilesThatCannotJoinDoNotHoldTheOthersUp) {
  const std::string container = Pack(ArchiveKind::Zip, {{"member.exe", "member"}});
  service_.SetReply("*", kClean);
  service_.SetReply(Sha1Of(container), kDoubtful);
  host.Set("MaxULFileSize", 1000);
  const std::string large(1001, 'x');
  Start();
  for (const bool archives : {false, true}) {
    const std::wstring folder = archives ? L"on\\" : L"off\\";
    Put(folder + L"good.exe", "good");
    Put(folder + L"twin.exe", "good");
    Put(folder + L"container.exe", container);
    Put(folder + L"large.exe", large);
    Put(folder + L"notes.txt", "notes");
    const OwnedHandle lock(CreateFileW(Put(folder + L"locked.exe", "locked").c_str(), GENERIC_WRITE,
                                       0, nullptr, OPEN_EXISTING, 0, nullptr));
    const Outcome outcome = Scan({.target = TestHost::Files(folder), .archives = archives});
    Texts expected = {container, "notes", large};
    if (archives) expected.insert(expected.begin() + 1, "member");
    EXPECT_TRUE(outcome.scanned == expected) << outcome.scanned.size() << " were scanned";
    EXPECT_EQ(outcome.log.Totals().failures, 1U);
    ASSERT_THAT(Sent(), SizeIs(archives ? 2 : 1));
    EXPECT_THAT(Sent().back(),
                UnorderedElementsAre(Sha1Of("good"), Sha1Of("good"), Sha1Of(container)));
  }
  EXPECT_THAT(service_.Queries(), SizeIs(2));
}

/// Every file, and no folder, has the streams "one.exe" and "two.exe".
LONG NTAPI ListTwoStreams(HANDLE file, void*, void* buffer, ULONG, ULONG) {
  BY_HANDLE_FILE_INFORMATION information{};
  GetFileInformationByHandle(file, &information);
  if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return static_cast<LONG>(0xC0000002);
  struct Record {
    uint32_t next;
    uint32_t nameBytes = 28;
    int64_t sizes[2] = {};
    wchar_t name[16];
  };
  const Record records[] = {{.next = sizeof(Record), .name = L":one.exe:$DATA"},
                            {.next = 0, .name = L":two.exe:$DATA"}};
  std::memcpy(buffer, records, sizeof(records));
  return 0;
}

TEST_F(Batches, AFileAndItsNamedStreamsEachGetTheirOwnAnswer) {
  const ExportPatch streams({{"NtQueryInformationFile", AsExport(&ListTwoStreams)}}, host.Module());
  service_.SetReply("*", kClean);
  service_.SetReply(Sha1Of("file"), kDoubtful);
  service_.SetReply(Sha1Of("evil"), kMalicious);
  Start();
  for (const bool archives : {false, true}) {
    const std::wstring folder = archives ? L"on\\" : L"off\\";
    for (const std::wstring name : {L"a.dll", L"b.dll", L"c.dll"}) {
      Put(folder + name, "file");
      Put(folder + name + L":one.exe", "good");
      Put(folder + name + L":two.exe", "evil");
    }
    // The filter keeps out the streams where the file system lists them as files.
    const Outcome outcome =
        Scan({.target = TestHost::Files(folder), .archives = archives, .extensions = "DLL"});
    EXPECT_EQ(outcome.scanned, Texts(3, "file"));
    EXPECT_EQ(outcome.detections, Texts(3, OnlineName("evil")));
  }
  EXPECT_THAT(Sent(), ElementsAre(SizeIs(3), SizeIs(3)));
}

TEST_F(Batches, AfterAFailedQueryTheEnginesScanEveryFile) {
  const Texts contents = PutPrograms(14);
  service_.SetReply("*", kClean);
  service_.FailQueries();
  Start();
  EXPECT_EQ(Scan().scanned, contents);
  EXPECT_THAT(service_.Queries(), SizeIs(2));
}

/// Answers the first key under a length of 20, the second with nothing, and the rest as clean.
int VQSM_CDECL AnswerOddly(const TivaKeyRecord* keys, uint32_t, uint32_t count, uint32_t,
                           TivaBatchCallback* callback, void* context) {
  const TivaKeyRecord stranger{};
  std::vector<TivaBatchItem> items;
  for (uint32_t i = 0; i <= count; ++i) {
    items.push_back({.keyLength = i == 0 ? 20U : 21U,
                     .key = reinterpret_cast<const uint8_t*>(i < count ? &keys[i] : &stranger),
                     .replyLength = i == 1 ? 0 : std::strlen(kClean),
                     .reply = kClean});
  }
  callback(items.data(), items.size(), context);
  return 0;
}

TEST_F(Batches, AReplyUnderAWrongKeyReachesNoFile) {
  const ExportPatch client({{"#40", AsExport(&AnswerOddly)}}, host.Module());
  PutPrograms(5);
  Start();
  EXPECT_THAT(Scan().scanned, SizeIs(2));
}

TEST_F(Batches, ACancelWhileFilesWaitForTheirBatchEndsTheTask) {
  PutPrograms(60);
  service_.SetReply("*", kDoubtful);
  // The engine is called before a file joins its batch, so the others of the batch are waiting.
  std::atomic<uint32_t> taskId = 0;
  std::atomic<int> files = 0;
  host.AddEngine({.id = 2, .exports = SlidingScript::Exports()})
      .On<VQE_SlidingBufferHandler_t>(
          "VQE_SlidingBufferHandler",
          [&](const SlidingBufferRequest* request, SlidingBufferReply*) {
            if (request->phase == VQSM_SLIDING_PHASE_FIRST && ++files == 12) host.Cancel(taskId);
          });
  Start();
  const Outcome cancelled = Scan({}, [&](const TaskLog& log) { taskId = log.taskId; });
  EXPECT_EQ(cancelled.scanned, Texts{});
  EXPECT_THAT(Sent(), ElementsAre(SizeIs(12)));
  EXPECT_THAT(Scan().scanned, SizeIs(60));
}

}  // namespace
}  // namespace vqsm::test
