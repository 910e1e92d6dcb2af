/*
 * Follows removed items into the quarantine store and back out again. A system scan makes the
 * engine clean an item, the data it hands over is saved as a quarantine object, and a restore
 * request reads that object by its id and gives the data back to the engine. The Quarantine tests
 * run twice, with buffers allocated by the engine and with buffers lent to it. The rest cover
 * sizes that cannot be right, objects that cannot go back, and the separate restore path for file
 * engine items. Settings are read per scan, so tests change them between runs.
 */
#include "scanner/quarantine/quarantine_client.h"
#include "scanner/tasks/system_task_fixture.h"
#include "support/export_patch.h"
#include "support/quarantine_blob.h"

namespace vqsm::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint32_t kRemoved = 0x1;
// The two bits are independent facts: 0x1 says the item is gone, and 0x2 adds that a copy was
// stored.
constexpr uint32_t kRemovedAndQuarantined = 0x3;

const std::vector<BlobEntry> kEntries = {
    {u"file", std::string(3000, 'f')}, {u"key", "plain", true}, {u"", ""}};

class Restore : public SystemTaskTest {
 protected:
  // Restores one object and returns its status, where 0 is success. Checking both ids first makes
  // sure the newest answer belongs to this request and is not left from an earlier one.
  uint32_t RestoreStatus(uint32_t id) {
    manager_.ScanTask(TaskKind::ZuveQuarantineRestore,
                      ZuveRestoreRequest{.taskId = kTaskId, .quarantineId = id});
    EXPECT_EQ(heard_.restores.back().taskId, kTaskId);
    EXPECT_EQ(heard_.restores.back().quarantineId, id);
    return static_cast<uint32_t>(heard_.restores.back().status);
  }

  // Reads the format straight from the store, past the task under test. The object is declared
  // after the library so that it is released first, while the library is still in use.
  static uint32_t StoredFormat(uint32_t id) {
    const QuarantineApiUse library = AcquireQuarantineApi();
    const QuarantineObject object = HldOpenObject(*library, id);
    uint32_t format = 0;
    EXPECT_TRUE(HldGetObjectAttributeU32(*library, object.Get(), VQSM_HLD_OBJECT_FORMAT, format));
    return format;
  }
};

/// The parameter says whether the engine allocates the buffers itself.
class Quarantine : public Restore, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    const EngineExports exports = EngineExports::SystemScan();
    // The presence of ZNASE_FreeBuffer decides who allocates: without that export, the engine is
    // lent a buffer to fill.
    Start(GetParam() ? exports : exports.Without("ZNASE_FreeBuffer"));
  }
  // Whatever happened in a test, each buffer the engine allocated has to have gone back to it.
  void TearDown() override { EXPECT_THAT(system_->unfreedBuffers, IsEmpty()); }
};
INSTANTIATE_TEST_SUITE_P(EngineAllocates, Quarantine, ::testing::Bool());

TEST_P(Quarantine, HandsBackWhatASystemScanStored) {
  const struct {
    uint32_t tar, obfuscation, format;
    BlobKey restoredKey;
  } cases[] = {{0, 1, 0, BlobKey::Patterned},
               {0, 2, 0, BlobKey::Patterned},
               {1, 1, 1, BlobKey::Patterned},
               {1, 2, 1, BlobKey::Zero},
               {5, 1, 1, BlobKey::Patterned}};
  system_->items = {{.data = MakeQuarantineBlob(kEntries)}};
  for (const auto& each : cases) {
    SCOPED_TRACE(std::to_string(each.tar) + " " + std::to_string(each.obfuscation));
    GetSettings().QuarantineTarEnabled = each.tar;
    GetSettings().QuarantineTarObfuscationFlag = each.obfuscation;
    Run(Quarantining());
    ASSERT_EQ(heard_.items.back().flags, kRemovedAndQuarantined);
    // The cleaning parameters have two sizes: 64 bytes for an engine that frees its own buffers,
    // 28 for one that is lent them.
    EXPECT_EQ(system_->cleanings.back().size, GetParam() ? 64U : 28U);
    const uint32_t id = heard_.items.back().quarantineId;
    EXPECT_EQ(StoredFormat(id), each.format);

    GetSettings().QuarantineTarEnabled = !each.tar;  // The object itself tells its format.
    ASSERT_EQ(RestoreStatus(id), 0U);
    EXPECT_TRUE(system_->restored.back() == MakeQuarantineBlob(kEntries, each.restoredKey));
  }
}

TEST_P(Quarantine, OnlyAnItemThatWasStoredIsReportedAsQuarantined) {
  // The items stand for three outcomes: removed with data, removed without data, and not
  // removable.
  system_->items = {{.data = "stored"}, {}, {.data = "stays", .removable = false}};
  Run(Quarantining());
  SystemScanRequest withoutQuarantine = Quarantining();
  withoutQuarantine.params.taskFlags = 0;
  Run(withoutQuarantine);

  std::vector<uint32_t> flags;
  for (const auto& item : heard_.items) flags.push_back(item.flags);
  // Both runs are in one list. Turning quarantine off changes only the first item, from 0x3 to
  // 0x1.
  EXPECT_THAT(flags, ElementsAre(0x3, 0x1, 0x4, 0x1, 0x1, 0x4));
  EXPECT_EQ(heard_.items.at(1).quarantineId, 0U);
  // Having no data to store is not a failure, so no action is reported for it.
  EXPECT_THAT(heard_.actions, IsEmpty());
}

int VQSM_CDECL RefuseToSave(HldObject) { return 0; }
uint32_t VQSM_CDECL DiskIsFull() { return ERROR_DISK_FULL; }

TEST_P(Quarantine, AFailureIsToldAndTheItemStillReported) {
  system_->items = {{.data = "no blob"}};
  {
    // The patch is confined to this block so that the two later scans meet the library's real
    // exports.
    const ExportPatch patch({{"HLDAPI_SaveObject", AsExport(&RefuseToSave)},
                             {"HLDAPI_GetLastError", AsExport(&DiskIsFull)}});
    Run(Quarantining());
  }
  // With tar on, the data has to be a blob that can be split into entries, which "no blob" is not.
  GetSettings().QuarantineTarEnabled = 1;
  Run(Quarantining());
  // Windows does not delete a loaded DLL, so success here also shows that the library is not kept
  // loaded between scans.
  ASSERT_TRUE(DeleteFileW((folder_ + L"\\hld.dll").c_str()));
  Run(Quarantining());

  ASSERT_EQ(heard_.actions.size(), 3U);
  EXPECT_EQ(heard_.actions[0].code, 0x10000U);
  EXPECT_EQ(heard_.actions[0].detail, uint32_t{ERROR_DISK_FULL});
  EXPECT_EQ(heard_.actions[2].code, 0x10001U);
  ASSERT_EQ(heard_.items.size(), 3U);
  // Failing to store does not undo the removal: each item is still reported as removed, just
  // without the quarantined bit.
  for (const auto& item : heard_.items) EXPECT_EQ(item.flags, kRemoved);
}

TEST_F(Restore, SizesThatNoLentBufferCanHoldStoreNothing) {
  Start(EngineExports::SystemScan().Without("ZNASE_FreeBuffer"));
  // In the first three rows the announced sizes are too large, so no buffer is lent. For example,
  // 8 plus 0xFFFFFFFF wraps round to 7 in 32 bits. The other rows get a buffer for 8 bytes, but
  // the engine then claims 9, the largest number, or none.
  const struct {
    uint32_t data, description, claimed;
  } cases[] = {{0xFFFFFFFF, 0, 1}, {0xFFFFFFFE, 0, 1}, {8, 0xFFFFFFFF, 1},
               {8, 0, 9},          {8, 0, 0xFFFFFFFF}, {8, 0, 0}};
  for (const auto& each : cases) {
    OnScanSystem([&](const ZnaseContext* context) {
      ZnaseItem item{.header = {sizeof(item), 1},
                     .flags = 0x2000,
                     .quarantineDataSize = each.data,
                     .descriptionSize = each.description};
      system_->Send(item.header, context);
    });
    engine_->On<ZNASE_CleanSystem_t>("ZNASE_CleanSystem", [&](ZnaseCleanParams* params) {
      // A claim of 1 doubles as the mark of the rows that must not get a buffer.
      EXPECT_EQ(params->quarantineData != nullptr, each.claimed != 1);
      params->quarantineDataSize = each.claimed;
    });
    Run(Quarantining());
    EXPECT_EQ(heard_.items.back().flags, kRemoved);
  }
  EXPECT_EQ(heard_.actions.size(), std::size(cases));
}

TEST_F(Restore, AnImpossibleSizeOfTheEnginesOwnBufferStoresNothing) {
  Start();
  system_->items = {{}};
  char buffer[4] = {};
  engine_->On<ZNASE_CleanSystem_t>("ZNASE_CleanSystem", [&](ZnaseCleanParams* params) {
    // The engine's buffer has 4 bytes while the claimed size is close to 4 GB, so reading it as
    // claimed would run far past its end.
    params->quarantineData = buffer;
    params->quarantineDataSize = 0xFFFFFFF0;
  });
  // The buffer is an array on the stack, so freeing is replaced by a plain answer. The count below
  // shows that it is still handed back once although its size was refused.
  engine_->Answer("ZNASE_FreeBuffer", 0);
  Run(Quarantining());
  EXPECT_EQ(heard_.items.at(0).flags, kRemoved);
  EXPECT_EQ(engine_->CountOf("ZNASE_FreeBuffer"), 1U);
}

TEST_F(Restore, FailsForAnObjectThatCannotGoBack) {
  Start();
  // Writes an object directly into the store with the format and engine id of choice, and returns
  // its id. The data is no tar archive, which matters for format 1 alone.
  const auto store = [](uint32_t format, std::optional<uint32_t> engineId) {
    const QuarantineApiUse library = AcquireQuarantineApi();
    const QuarantineObject object = HldCreateObject(*library);
    uint32_t id = 0;
    HldGetObjectId(*library, object.Get(), id);
    HldSetObjectAttributeU32(*library, object.Get(), VQSM_HLD_OBJECT_FORMAT, format);
    if (engineId) HldSetObjectAttributeU32(*library, object.Get(), VQSM_HLD_SCANNER_ID, *engineId);
    HldSetObjectData(*library, object.Get(), std::as_bytes(std::span("no TAR")));
    EXPECT_TRUE(HldSaveObject(*library, object.Get()));
    return id;
  };
  // In turn: an id that was never stored, a tar object whose data is no archive, an object of
  // another engine, and one that names no engine.
  EXPECT_EQ(RestoreStatus(12345), 0x10001U);
  EXPECT_EQ(RestoreStatus(store(1, 50002)), 0x10001U);
  EXPECT_EQ(RestoreStatus(store(0, 7)), 0x10001U);
  EXPECT_EQ(RestoreStatus(store(0, std::nullopt)), 0x10001U);
  EXPECT_THAT(system_->restored, IsEmpty());

  // Differs from the refused objects in one attribute each, so its success shows that those
  // attributes are what made them fail.
  const uint32_t sound = store(0, 50002);
  EXPECT_EQ(RestoreStatus(sound), 0U);
  // This time the engine sends items and progress during the restore. Neither may rely on a scan
  // object, and the handler's answer makes the restore fail.
  engine_->On<ZNASE_RestoreObject_t>("ZNASE_RestoreObject", [&](const ZnaseRestoreParams* params) {
    system_->items = {{}};
    system_->SendItems(params->context);  // A restore has no object to hang them on.
    EXPECT_FALSE(system_->SendProgress(params->context, "restoring"));
    return params->context->scanning;
  });
  EXPECT_EQ(RestoreStatus(sound), 0x10001U);
}

TEST_F(Restore, AFileEnginesItemIsNotAvailableAndTooShortOnesAreRefused) {
  const auto* data = reinterpret_cast<const std::byte*>("\x78\x56\x34\x12\x01");
  // The first two requests have no data or one byte too few, since four bytes form the word and a
  // fifth follows. They are accepted by ScanTask but get no answer.
  const AvRestoreRequest requests[] = {{1, nullptr, nullptr, 5},
                                       {2, nullptr, data, 4},
                                       {3, nullptr, data, 5},
                                       {4, GetCurrentThread(), data, 5}};
  for (const auto& request : requests) {
    EXPECT_TRUE(manager_.ScanTask(TaskKind::AvQuarantineRestore, request));
  }
  ASSERT_EQ(heard_.avRestores.size(), 2U);
  EXPECT_EQ(heard_.avRestores[0].taskId, 3U);
  // The bytes 78 56 34 12 are read in little-endian order.
  EXPECT_EQ(heard_.avRestores[0].firstWord, 0x12345678U);
  EXPECT_FALSE(heard_.avRestores[0].flag);
  EXPECT_EQ(static_cast<uint32_t>(heard_.avRestores[0].result), 0x10002U);
  EXPECT_EQ(static_cast<uint32_t>(heard_.avRestores[1].result), 0x10001U);
}

}  // namespace
}  // namespace vqsm::test
