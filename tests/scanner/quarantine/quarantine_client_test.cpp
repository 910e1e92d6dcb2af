/*
 * Exercises the client that loads hld.dll from the base folder for its first user and unloads it
 * after the last, as well as the library's own store. The fixture copies the library into a test
 * folder and makes that the base folder. Store and Fetch acquire the library for one call each, so
 * with no other user a round trip also crosses an unload and a reload. Spy patches exports and
 * Sleep to record the order of calls, the identity they run under and the pauses between attempts.
 */
#include "scanner/quarantine/quarantine_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host/settings/environment.h"
#include "support/export_patch.h"
#include "support/import_patch.h"
#include "support/test_folder.h"
#include "support/thread_token.h"

namespace vqsm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// GetModuleHandleW adds no reference, so asking does not keep the library loaded.
bool IsLoaded() { return GetModuleHandleW(L"hld.dll") != nullptr; }

using test::IsImpersonating;

/// Notes the calls of some exports, and the pauses, which it does not make.
struct Spy {
  // Static because the patched functions are plain pointers that carry no object; what is noted
  // therefore outlasts a Spy.
  static inline std::vector<std::string> calls;
  static inline std::vector<DWORD> pauses;
  static inline HandleHolder blocker;  ///< Closed at the pause that has the number below.
  // Pauses are counted from 1, so 0 releases nothing.
  static inline size_t releasingPause = 0;

  template <typename... Args>
  static int Forward(std::string name, Args... args) {
    // Looked up on each call, since the library may have been unloaded and loaded elsewhere in
    // between. The lookup avoids the patched route, which would lead back to the wrapper and
    // recurse.
    auto* const real = reinterpret_cast<void*>(
        realResolve(GetModuleHandleW(L"hld.dll"), std::string("HLDAPI_").append(name).c_str()));
    // The suffix marks a call made under the user's token, so a list of bare names proves that
    // none was.
    calls.push_back(IsImpersonating() ? name.append(" as the user") : name);
    // The function type is built from the deduced arguments, so the wrappers below must pass
    // exactly the types that the export takes.
    return reinterpret_cast<int (*)(Args...)>(real)(args...);
  }
  static int Initialize(uint32_t version, uint32_t* out) {
    return Forward("Initialize", version, out);
  }
  static int Uninitialize() { return Forward("Uninitialize"); }
  static int Open(uint32_t id, HldObject* object) { return Forward("OpenObject", id, object); }
  static int Close(HldObject object) { return Forward("CloseObject", object); }

  static void WINAPI Pause(DWORD milliseconds) {
    pauses.push_back(milliseconds);
    // Closing the file here imitates another program letting go of it while the client waits.
    if (pauses.size() == releasingPause) blocker.Reset();
  }

  static inline auto* const realResolve =
      test::RealFunction<decltype(GetProcAddress)>(L"kernel32", "GetProcAddress");
  test::ExportPatch exports{{{"HLDAPI_Initialize", test::AsExport(&Initialize)},
                             {"HLDAPI_Uninitialize", test::AsExport(&Uninitialize)},
                             {"HLDAPI_OpenObject", test::AsExport(&Open)},
                             {"HLDAPI_CloseObject", test::AsExport(&Close)}}};
  test::ImportPatch<decltype(Sleep)> sleepPatch{"Sleep", &Pause};
};

class QuarantineClient : public ::testing::Test {
 protected:
  QuarantineClient() {
    test::CopyIntoFolder(test::DistPath(L"hld.dll"), folder_);
    SetBaseFolder(folder_);  // Without a backslash at its end.
  }

  /// The new object's id; 0 on failure.
  static uint32_t Store(std::string_view data) {
    // Declared before the object and so destroyed after it: the handle has to be closed while the
    // library is still loaded.
    const QuarantineApiUse api = AcquireQuarantineApi();
    const QuarantineObject object = HldCreateObject(*api);
    uint32_t id = 0;
    // The chain stops at the first failure, so an object with a missing part is not saved and the
    // caller sees 0.
    const bool stored = HldGetObjectId(*api, object.Get(), id) &&
                        HldSetObjectAttributeU32(*api, object.Get(), "number", 50002) &&
                        HldSetObjectAttributeText(*api, object.Get(), "text", "abc") &&
                        HldSetObjectData(*api, object.Get(), std::as_bytes(std::span(data))) &&
                        HldSaveObject(*api, object.Get());
    return stored ? id : 0;
  }

  // Failures come back as text, which lets a test expect a particular one. An object stored with
  // empty data opens but reports "no data".
  static std::string Fetch(uint32_t id) {
    const QuarantineApiUse api = AcquireQuarantineApi();
    const QuarantineObject object = HldOpenObject(*api, id);
    uint32_t size = 1;
    if (!object) return "not opened";
    if (!HldGetObjectDataSize(*api, object.Get(), size)) return "no data";
    std::string data(size, '\0');
    EXPECT_TRUE(HldGetObjectData(*api, object.Get(), std::as_writable_bytes(std::span(data))));
    return data;
  }

  std::wstring FileOf(uint32_t id) const {
    return folder_ + L"\\quarantine\\" + std::to_wstring(id) + L".hld";
  }

  const std::wstring folder_ = test::TestFolder();
};

TEST_F(QuarantineClient, AnObjectOutlivesTheLibrary) {
  // The length is given because the literal holds a zero, at which the plain constructor would
  // stop after four characters.
  const std::string data("with\0zero", 9);
  const uint32_t id = Store(data);
  // Store has released its use by now, so the fetch below reads from the disk through a newly
  // loaded library.
  ASSERT_FALSE(IsLoaded());
  EXPECT_EQ(Fetch(id), data);
  EXPECT_EQ(Fetch(Store("")), "no data");

  const QuarantineApiUse api = AcquireQuarantineApi();
  const QuarantineObject object = HldOpenObject(*api, id);
  uint32_t number = 0;
  EXPECT_TRUE(HldGetObjectAttributeU32(*api, object.Get(), "number", number));
  EXPECT_EQ(number, 50002U);
  EXPECT_FALSE(HldGetObjectAttributeU32(*api, object.Get(), "text", number));
  EXPECT_EQ(HldGetLastError(*api), DWORD{ERROR_DATATYPE_MISMATCH});

  // Prefilled without a zero in the first seven places, so the terminator found at index 3 must
  // come from the library. The size of 4 counts it.
  char text[8] = "xxxxxxx";
  uint32_t type = 1;
  uint32_t size = sizeof text;
  EXPECT_TRUE(api->api->HLDAPI_GetObjectAttribute(object.Get(), "text", &type, text, &size));
  EXPECT_EQ(std::string(text, size), std::string("abc\0", 4));
}

TEST_F(QuarantineClient, TheLastUserUnloadsAndEveryCallRunsAsTheProcess) {
  const uint32_t id = Store("data");
  // Created while the library is unloaded, so the next load picks up the patched exports and the
  // calls made by Store are not in the list.
  const Spy spy;
  ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
  QuarantineApiUse first = AcquireQuarantineApi();
  QuarantineApiUse second = AcquireQuarantineApi();
  first.reset();
  EXPECT_TRUE(IsLoaded());
  // The temporary object closes at the end of this statement, which puts CloseObject before
  // Uninitialize.
  EXPECT_TRUE(HldOpenObject(*second, id));
  second.reset();

  EXPECT_FALSE(IsLoaded());
  EXPECT_THAT(Spy::calls, ElementsAre("Initialize", "OpenObject", "CloseObject", "Uninitialize"));
  // The client must put the caller's token back after each switch to the process identity.
  EXPECT_TRUE(IsImpersonating());
}

TEST_F(QuarantineClient, AFailedLoadLeavesNothingAndIsTriedAgain) {
  {
    // A null replacement makes the export look absent, and a table with one gap must be refused as
    // a whole.
    const test::ExportPatch incomplete({{"HLDAPI_FindClose", nullptr}});
    EXPECT_FALSE(AcquireQuarantineApi());
    EXPECT_FALSE(IsLoaded());
  }

  const Spy spy;
  // A file where the store's folder belongs makes Initialize fail. The list then shows that
  // Uninitialize is not called for a library that never got started.
  test::WriteTestFile(folder_ + L"\\quarantine", "a file in the store's way");
  EXPECT_FALSE(AcquireQuarantineApi());
  EXPECT_FALSE(IsLoaded());
  EXPECT_THAT(Spy::calls, ElementsAre("Initialize"));

  DeleteFileW((folder_ + L"\\quarantine").c_str());
  EXPECT_TRUE(AcquireQuarantineApi());
}

TEST_F(QuarantineClient, LoadsOnlyFromABaseFolderWithRoomForTheName) {
  // The folder's path comes to 255 characters, and "\hld.dll" adds 8, which exceeds MAX_PATH
  // (260).
  const std::wstring longFolder = folder_ + L'\\' + std::wstring(254 - folder_.size(), L'x');
  test::WriteTestFile(longFolder + L"\\hld.dll", test::ReadTestFile(folder_ + L"\\hld.dll"));
  // Puts a loadable copy on the system's search path, so a load by bare name would succeed and
  // show up in the calls.
  SetDllDirectoryW(folder_.c_str());
  const Spy spy;
  for (const std::wstring& base : {std::wstring(), folder_ + L"\\missing", longFolder}) {
    ASSERT_TRUE(SetBaseFolder(base));
    EXPECT_FALSE(AcquireQuarantineApi()) << base;
  }
  EXPECT_THAT(Spy::calls, IsEmpty());
}

TEST_F(QuarantineClient, OnlyABusyObjectIsTriedAgainAndOnlyTwice) {
  const uint32_t id = Store("data");
  const Spy spy;
  EXPECT_EQ(Fetch(id + 1), "not opened");
  EXPECT_THAT(Spy::pauses, IsEmpty());

  // Share mode 0 makes other attempts to open the file fail with a sharing violation for as long
  // as this handle lives.
  Spy::blocker.Reset(
      CreateFileW(FileOf(id).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, {}));
  EXPECT_EQ(Fetch(id), "not opened");
  // Two pauses mean three attempts in all.
  EXPECT_THAT(Spy::pauses, ElementsAre(1000, 1000));

  // Two pauses are already noted, so the fourth is the second one of the next fetch, and its last
  // attempt finds the file free.
  Spy::releasingPause = 4;
  EXPECT_EQ(Fetch(id), "data");
}

TEST_F(QuarantineClient, WrappersFailWithoutATable) {
  const HldQuarantineApiHolder empty;
  uint32_t size = 7;
  EXPECT_FALSE(HldCreateObject(empty));
  EXPECT_FALSE(HldOpenObject(empty, 1));
  EXPECT_FALSE(HldGetObjectDataSize(empty, nullptr, size));
  EXPECT_EQ(HldGetLastError(empty), 0U);
}

TEST_F(QuarantineClient, ConcurrentUsersGetObjectsOfTheirOwn) {
  // Sized in advance, so the threads write to separate elements and nothing is reallocated under
  // them.
  std::vector<uint32_t> ids(40);
  std::vector<std::jthread> threads;
  for (size_t first = 0; first < ids.size(); first += 10) {
    threads.emplace_back([&ids, first] {
      for (size_t i = first; i < first + 10; ++i) ids[i] = Store(std::to_string(i));
    });
  }
  // Destroying a jthread joins it, so all ids are written before the loop below reads them.
  threads.clear();
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(Fetch(ids[i]), std::to_string(i));
}

TEST_F(QuarantineClient, TheStandInKeepsAnObjectWholeOrNotAtAll) {
  const uint32_t id = Store("old");
  const QuarantineApiUse api = AcquireQuarantineApi();
  uint32_t unsavedId = 0;
  // The object gets an id but is closed without a save, so nothing may be found under that id.
  EXPECT_TRUE(HldGetObjectId(*api, HldCreateObject(*api).Get(), unsavedId));
  EXPECT_EQ(Fetch(unsavedId), "not opened");
  {
    decltype(FlushFileBuffers)* const failing = [](HANDLE) WINAPI -> BOOL { return FALSE; };
    // Patches the import of the library itself, so its save fails at the flush and the earlier
    // content has to survive.
    const test::ImportPatch patch(api->module.Get(), "FlushFileBuffers", failing);
    const QuarantineObject object = HldOpenObject(*api, id);
    EXPECT_TRUE(HldSetObjectData(*api, object.Get(), {}));
    EXPECT_FALSE(HldSaveObject(*api, object.Get()));
  }
  EXPECT_EQ(Fetch(id), "old");

  const std::string file = test::ReadTestFile(FileOf(id));
  // A file one byte short is refused outright instead of yielding shortened data.
  test::WriteTestFile(FileOf(id), file.substr(0, file.size() - 1));
  EXPECT_EQ(Fetch(id), "not opened");
}

TEST_F(QuarantineClient, TheStandInListsAndDeletesObjects) {
  const uint32_t ids[] = {Store("a"), Store("b"), Store("c")};
  const QuarantineApiUse use = AcquireQuarantineApi();
  const HldQuarantineApi& api = *use->api;
  ASSERT_TRUE(api.HLDAPI_DeleteObject(ids[1]));

  HldSearch search = nullptr;
  uint32_t found[2] = {};
  ASSERT_TRUE(api.HLDAPI_FindFirstObject(&search, &found[0]));
  EXPECT_TRUE(api.HLDAPI_FindNextObject(search, &found[1]));
  // The failed step must leave its output alone: found[1] still has to hold the third id below.
  EXPECT_FALSE(api.HLDAPI_FindNextObject(search, &found[1]));
  EXPECT_TRUE(api.HLDAPI_FindClose(search));
  EXPECT_THAT(found, ElementsAre(ids[0], ids[2]));

  uint32_t index = 0;
  EXPECT_TRUE(api.HLDAPI_GetObjectIndex(HldOpenObject(*use, ids[2]).Get(), &index));
  // Indexes start at 0 and close up after a deletion: "c" moves from 2 to 1.
  EXPECT_EQ(index, 1U);
}

}  // namespace
}  // namespace vqsm
