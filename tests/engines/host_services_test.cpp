/*
 * Calls the entries of the table that the host hands to an engine, directly and in the way an
 * engine would, and checks the files behind them. Each test goes through services_, which the
 * fixture fetches once. The scanned object is reached by request_.key and an engine's own file by
 * a narrow path; either way openFile answers with a number that the other file entries take.
 * Numbers are handed out again after a close, so several tests look at what a number or a path
 * leads to afterwards and not just at the return value.
 */
#include "engines/host_services.h"

#include <array>
#include <bit>
#include <thread>

#include "engines/engine_fixture.h"
#include "support/export_patch.h"
#include "support/owned_handle.h"
#include "support/records_fixture.h"

namespace vqsm::test {
namespace {

class HostServices : public EngineTest {
 protected:
  // The key in place of a path makes openFile lend the object under scan.
  uint32_t OpenScanned(uint32_t mode) { return services_.openFile(0, request_.key, mode, false); }
  uint32_t OpenOwn(const std::wstring& path, uint32_t mode = VQSM_OPEN_READ, bool drop = false) {
    return services_.openFile(0, WideToAnsi(path).c_str(), mode, drop);
  }
  // Returns just the bytes that were delivered, so a short read shows: asking for 9 bytes of a
  // file that holds "own" gives "own". Successive calls continue where the last one ended.
  std::string Read(uint32_t file, uint32_t size) {
    std::string text(size, '\0');
    uint32_t count = 0;
    if (!services_.readFile(file, text.data(), size, &count)) return "refused";
    return text.substr(0, count);
  }

  const ZnaHostServices& services_ = FillZnaHostServices();
};

TEST_F(HostServices, EveryEntryIsFilled) {
  // The cast compiles only while the table is exactly 30 words of 32 bits, so a member added or
  // removed breaks the build here. The first word counts the 29 that follow it, and none of those
  // may be null.
  const auto words = std::bit_cast<std::array<uint32_t, 30>>(services_);
  EXPECT_EQ(words[0], 29U);
  EXPECT_THAT(words, ::testing::Each(::testing::Ne(0U)));
  uint32_t value = 0;
  EXPECT_EQ(services_.setOne(&value), 0U);
  EXPECT_EQ(value, 1U);
  EXPECT_EQ(services_.notSupported(), 1001U);
  EXPECT_EQ(services_.getLastError(), 1000U);
}

TEST_F(HostServices, TheScannedObjectIsLentFromItsStartAndStaysOpen) {
  OpenObject("abcdef");
  // The scan has hashed it.
  char block[6];
  uint32_t count = 0;
  ASSERT_TRUE(object_.ReadAt(0, block, sizeof(block), count));
  // The second round is the telling one. The first left the position at 2, so reading "ab" again
  // needs openFile to go back to the start, although it lends the same number both times.
  for (int round = 0; round < 2; ++round) {
    const uint32_t file = OpenScanned(VQSM_OPEN_READ);
    EXPECT_EQ(file, object_.GetFileAccessHandle());
    EXPECT_EQ(Read(file, 2), "ab");
  }
  const uint32_t file = object_.GetFileAccessHandle();
  // Closing a lent number succeeds however often it is done, but touches nothing: the object stays
  // open at position 2 and the next read yields "cd".
  EXPECT_TRUE(services_.closeFile(file));
  EXPECT_TRUE(services_.closeFile(file));
  EXPECT_EQ(Read(file, 2), "cd");
}

TEST_F(HostServices, ReopeningForWritingReplacesTheHandle) {
  OpenObject("abcdef");
  // A refused reopening must leave the object as it was, which the read after it confirms.
  EXPECT_EQ(services_.openFile(999, request_.key, VQSM_OPEN_READ_WRITE, false), VQSM_NO_FILE);
  EXPECT_EQ(Read(OpenScanned(VQSM_OPEN_READ), 2), "ab");

  const uint32_t file = OpenScanned(VQSM_OPEN_READ_WRITE);
  // Once the object is open for writing it is not lent for reading.
  EXPECT_EQ(OpenScanned(VQSM_OPEN_READ), VQSM_NO_FILE);
  uint32_t count = 0;
  // Writing two bytes at offset 1 moves the position to 3, and truncation cuts there, so "abcdef"
  // becomes "aXY". Closing this number really closes the object, unlike closing one lent for
  // reading, and so works only once.
  EXPECT_EQ(services_.seekFile(file, 1, VQSM_SEEK_BEGIN), 1U);
  EXPECT_TRUE(services_.writeFile(file, "XY", 2, &count));
  EXPECT_TRUE(services_.truncateFile(file));
  EXPECT_TRUE(services_.closeFile(file));
  EXPECT_FALSE(object_.IsOpen());
  EXPECT_FALSE(services_.closeFile(file));
  EXPECT_EQ(ReadTestFile(path_), "aXY");
}

TEST_F(HostServices, AKeptHandleServesUntilItIsClosedOrTheCallEnds) {
  OpenObject("abcdef");
  // One round for each way in which a kept handle can end: the engine closes it, or the engine's
  // call is over.
  for (const bool engineCloses : {true, false}) {
    object_.CloseFileAccess();
    const uint32_t kept = GetXioLib().OpenFileW(0, path_.c_str()).value();
    object_.Attach(kept, 0, 0);
    // Opening for writing brings a new number, while the earlier one goes on working for an engine
    // that still holds it.
    EXPECT_NE(OpenScanned(VQSM_OPEN_READ_WRITE), kept);
    EXPECT_EQ(Read(kept, 2), "ab");
    if (engineCloses) {
      EXPECT_TRUE(services_.closeFile(kept));
    } else {
      object_.EndEngineCall();
    }
    // Only the kept handle has ended; the object is still open through the one for writing.
    EXPECT_EQ(Read(kept, 2), "refused");
    EXPECT_TRUE(object_.IsOpen());
  }
}

TEST_F(HostServices, AnEngineClosesOnlyWhatItWasGiven) {
  const std::wstring path = MakeFile(L"own.bin", "own");
  const uint32_t container = GetXioLib().OpenFileW(0, path.c_str()).value();
  // The last number is a file that is really open, but the host opened it and not the engine. The
  // engine may read through it, as the next check shows, yet not close it.
  for (const uint32_t file : {0U, VQSM_NO_FILE, 999U, container}) {
    EXPECT_FALSE(services_.closeFile(file)) << file;
  }
  EXPECT_EQ(Read(container, 9), "own");
  for (const bool drop : {false, true}) {
    const uint32_t file = OpenOwn(path, VQSM_OPEN_READ, drop);
    EXPECT_EQ(Read(file, 9), "own");
    EXPECT_TRUE(services_.closeFile(file));
    EXPECT_FALSE(services_.closeFile(file));
  }
  const uint32_t leaked = OpenOwn(path);
  // Closes what the engine left open, so the leaked number is refused from here on.
  CloseEngineOpenedFiles();
  EXPECT_EQ(Read(leaked, 1), "refused");
}

TEST_F(HostServices, TheCloseOfADeletedFileSparesTheFileThatGotItsNumber) {
  const std::wstring doomed = MakeFile(L"doomed.bin", "x");
  const uint32_t file = OpenOwn(doomed);
  EXPECT_TRUE(DeleteEngineOpenedFile(file));
  EXPECT_FALSE(PathExists(doomed));
  // The rest proves something only if the library gives the freed number to the next file, hence
  // the assertion.
  ASSERT_EQ(OpenOwn(MakeFile(L"next.bin", "next")), file);
  // This is the engine's late close of doomed.bin. It must report success without reaching
  // next.bin, which now has the number and stays readable.
  EXPECT_TRUE(services_.closeFile(file));
  EXPECT_EQ(Read(file, 9), "next");

  OpenObject("scanned");
  // The scanned object was lent and not opened by the engine as its own file, so it cannot be
  // deleted by number.
  EXPECT_FALSE(DeleteEngineOpenedFile(object_.GetFileAccessHandle()));
}

/// The file that takes the place of the one whose handle closes, if the name ends so.
std::wstring g_replacedName;
// A full path, whereas g_replacedName is only the tail of one with its leading backslash, so that
// it can be matched against a name and also appended to TestFolder().
std::wstring g_replacement;

// Takes the place of CloseHandle. The name is read before the real close, because a closed handle
// no longer leads to a path, and the other file is moved in after it.
BOOL WINAPI CloseThenReplace(HANDLE handle) {
  wchar_t name[MAX_PATH];
  const DWORD length = GetFinalPathNameByHandleW(handle, name, MAX_PATH, 0);
  // Every text ends with the empty text, so without the first check any handle would match once
  // the name is cleared. A length of MAX_PATH or more means that the buffer was too small and
  // holds no usable name.
  const bool replaced = !g_replacedName.empty() && length != 0 && length < MAX_PATH &&
                        std::wstring_view(name, length).ends_with(g_replacedName);
  const BOOL closed = RealFunction<decltype(CloseHandle)>(L"kernel32", "CloseHandle")(handle);
  if (replaced) {
    MoveFileExW(g_replacement.c_str(), (TestFolder() + g_replacedName).c_str(),
                MOVEFILE_REPLACE_EXISTING);
    g_replacedName.clear();
  }
  return closed;
}

TEST_F(HostServices, AnEngineDeletesOnlyTheFileThatItOpened) {
  const std::wstring doomed = MakeFile(L"doomed.bin", "x");
  const uint32_t file = OpenOwn(doomed);
  g_replacement = MakeFile(L"innocent.bin", "innocent");
  g_replacedName = L"\\doomed.bin";
  {
    const ImportPatch patch("CloseHandle", &CloseThenReplace);
    // As the engine's handle closes, innocent.bin is moved to the path of doomed.bin. The deletion
    // must notice that the path now leads to another file and refuse, which leaves "innocent" in
    // place.
    EXPECT_FALSE(DeleteEngineOpenedFile(file));
  }
  EXPECT_TRUE(g_replacedName.empty()) << "the engine's file was never closed";
  EXPECT_EQ(ReadTestFile(doomed), "innocent");
}

TEST_F(HostServices, SizesAndPositionsBeyond32Bits) {
  // That is 5368709120 bytes, more than 32 bits hold, so the 32-bit entries must answer 0xFFFFFFFF
  // instead of a cut number.
  constexpr uint64_t kSize = 5ULL << 30;
  const uint32_t file = OpenOwn(TestFolder() + L"\\large.bin", VQSM_OPEN_CREATE);
  ASSERT_TRUE(GetXioLib().SetFileSize(file, kSize));
  EXPECT_EQ(services_.getFileSize(file), 0xFFFFFFFF);
  EXPECT_EQ(services_.getFileSize64(file), kSize);
  EXPECT_EQ(services_.seekFile64(file, 1ULL << 32, VQSM_SEEK_BEGIN), 1ULL << 32);
  EXPECT_EQ(services_.tellFile(file), 0xFFFFFFFF);
  // Two back from 4294967296 is 0xFFFFFFFE, the highest position that differs from the failure
  // value. The relative move has to start from the full 64-bit position.
  EXPECT_EQ(services_.seekFile(file, -2, VQSM_SEEK_CURRENT), 0xFFFFFFFE);
  // 3 is no valid origin, and the refused call must not move the position.
  EXPECT_EQ(services_.seekFile64(file, 0, 3), ~0ULL);
  EXPECT_EQ(services_.tellFile64(file), 0xFFFFFFFE);
}

TEST_F(HostServices, BadArgumentsAreRefused) {
  OpenObject("abc");
  const uint32_t file = OpenScanned(VQSM_OPEN_READ);
  char buffer[4];
  // Starts at 7 so that the 0 checked below must have been written by the failing read.
  uint32_t count = 7;
  EXPECT_EQ(OpenScanned(4), VQSM_NO_FILE);
  EXPECT_EQ(services_.openFile(0, nullptr, 0, false), VQSM_NO_FILE);
  EXPECT_FALSE(services_.readFile(file, nullptr, 1, &count));
  EXPECT_EQ(count, 0U);
  EXPECT_FALSE(services_.readFile(file, buffer, 1, nullptr));
  EXPECT_FALSE(services_.writeFile(file, nullptr, 1, &count));
  EXPECT_EQ(services_.setOne(nullptr), 0U);
  for (const uint32_t stale : {0U, 999U, VQSM_NO_FILE}) {
    EXPECT_EQ(Read(stale, 1), "refused");
    EXPECT_EQ(services_.getFileSize64(stale), ~0ULL);
    EXPECT_EQ(services_.seekFile(stale, 0, 0), 0xFFFFFFFF);
    EXPECT_FALSE(services_.truncateFile(stale));
  }
  EXPECT_EQ(Read(file, 4), "abc");
}

TEST_F(HostServices, AnotherThreadGuessingNumbersHarmsNoScan) {
  const std::wstring path = MakeFile(L"object.bin", "abc");
  // Guesses the numbers 0 to 3 for closing and 1 to 4 for properties until the thread is asked to
  // stop. The destructor of jthread asks for that and joins, so the thread ends before the path
  // and the fixture do.
  const std::jthread guesser([&](const std::stop_token& stop) {
    for (uint32_t i = 0; !stop.stop_requested(); ++i) {
      services_.closeFile(i % 4);
      services_.fileRecordProperty(1 + i % 4, 1, 1, nullptr, nullptr, 0, nullptr);
    }
  });
  for (int round = 0; round < 200; ++round) {
    const auto handle = std::make_unique<CPluginFileNameHandle>();
    handle->SetObjectName(&path, path.c_str(), nullptr);
    ASSERT_TRUE(handle->Open(0, 0, false));
    // The locals go in reverse order: first the listing ends, then the file is closed, and the
    // object itself is freed last.
    const CloseFileAccessOnExit closer(*handle);
    const ListedEngineHandle listed(*handle);
    ASSERT_EQ(Read(handle->GetFileAccessHandle(), 3), "abc");
  }
}

TEST_F(HostServices, TemporaryFilesVanishAndOnlyTheyCanBeClosed) {
  const std::wstring path = TestFolder() + L"\\temp.tmp";
  const std::string narrow = WideToAnsi(path);
  // The flag tells the entry whether the untyped pointer leads to wide or narrow text; both rounds
  // use the same file.
  for (const auto& [name, wide] :
       {std::pair<const void*, bool>(path.c_str(), true), {narrow.c_str(), false}}) {
    HANDLE file = services_.createTempFile(name, wide);
    EXPECT_TRUE(PathExists(path));
    EXPECT_TRUE(services_.closeTempFile(file));
    EXPECT_FALSE(PathExists(path));
    EXPECT_FALSE(services_.closeTempFile(file));
    // Closing has already removed the file, so deletion by name needs a new one, and succeeds just
    // once.
    WriteTestFile(path, "x");
    EXPECT_TRUE(services_.deleteTempFile(name, wide));
    EXPECT_FALSE(services_.deleteTempFile(name, wide));
  }
  // A valid handle that createTempFile did not hand out. SetEvent succeeds below only if
  // closeTempFile left it open.
  const OwnedHandle foreign(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  for (HANDLE handle : {HANDLE{}, INVALID_HANDLE_VALUE, foreign.get()}) {
    EXPECT_FALSE(services_.closeTempFile(handle));
  }
  EXPECT_TRUE(SetEvent(foreign.get()));
  EXPECT_EQ(services_.createTempFile(nullptr, true), INVALID_HANDLE_VALUE);
}

TEST_F(HostServices, PropertiesGoToTheTopRecordOfTheNamedHandle) {
  OpenObject("abc");
  const uint32_t file = object_.GetFileAccessHandle();
  const ZnaPropertyOptions options{};
  uint32_t value = 42;
  uint32_t size = 0;
  const auto access = [&](uint32_t handle, uint32_t mode) {
    return services_.fileRecordProperty(handle, 77, mode, &options, &value, sizeof(value), &size);
  };
  // Without a record on the object the call gives 1008, the same as for an unknown number, while 0
  // gives 1004.
  EXPECT_EQ(access(file, VQSM_PROPERTY_SET), 1008U);
  EXPECT_EQ(access(999, VQSM_PROPERTY_SET), 1008U);
  EXPECT_EQ(access(0, VQSM_PROPERTY_SET), 1004U);

  const ReputationFolder service;
  SetBaseFolder(service.Path());
  for (const auto& [name, setting] : kReputationSettings) {
    GetSettings().SetNumericSetting(name, setting);
  }
  HiveDbManager& hive = GetHiveDbManager();
  ASSERT_TRUE(hive.Initialize());
  object_.PushFileRecord(
      hive.OpenFileRecord({.flags = kKeySkipStaleCheck, .writeFlag = true, .path = path_}));
  EXPECT_EQ(access(file, VQSM_PROPERTY_SET), 1000U);
  // Cleared between the two calls, so the 42 can only have come back from the record.
  value = 0;
  EXPECT_EQ(access(file, VQSM_PROPERTY_GET), 1000U);
  EXPECT_EQ(value, 42U);
  EXPECT_EQ(size, 4U);
  // The record comes from the hive, so it leaves the object before the hive shuts down.
  object_.PopFileRecord();
  hive.Shutdown();
}

TEST_F(HostServices, MemoryServicesFailOutsideAMemoryScan) {
  // Generic, so that it fits the callbacks for processes and for regions; a single call would end
  // the test program.
  const auto never = [](const auto*, void*) -> uint32_t { std::abort(); };
  const uint32_t self = GetCurrentProcessId();
  uint32_t word = 0;
  uint32_t count = 7;
  EXPECT_FALSE(services_.enumerateProcesses(never, nullptr));
  EXPECT_FALSE(services_.enumerateProcessRegions(self, never, nullptr));
  EXPECT_FALSE(
      services_.readProcessMemory(self, reinterpret_cast<uintptr_t>(&self), &word, 4, 0, &count));
  EXPECT_EQ(count, 0U);
  const RegisteredContext registered(host_, context_);
  EXPECT_FALSE(services_.enumerateProcessRegionsForTask(12, never, nullptr, registered.Id()));
  // The enumeration fails, but the task behind the registered context has been told of the
  // process.
  EXPECT_THAT(task_.heard, ::testing::ElementsAre("process 12"));
}

TEST_F(HostServices, TheFileAccessLibrarysErrorsBecomeTheHostsOwn) {
  static uint32_t libraryError;
  // The lambda can become a plain function pointer because libraryError is static and needs no
  // capture.
  XioGetLastErrorFn* lastError = [] { return libraryError; };
  const ExportPatch patch({{"xioGetLastError", AsExport(lastError)}});
  ASSERT_TRUE(GetXioLib().GetFunctions(/*doNotLoad=*/false));
  // Several library errors share an answer, such as 4 and 5, which both give 1003. Numbers that
  // are not listed, such as 7 or 25, must give 1001.
  const std::map<uint32_t, uint32_t> known = {
      {0, 1000},  {1, 1000},  {2, 1000},  {3, 1002},  {4, 1003},  {5, 1003},  {6, 1004}, {17, 1005},
      {18, 1006}, {19, 1006}, {20, 1007}, {21, 1008}, {22, 1009}, {23, 1010}, {24, 1009}};
  for (libraryError = 0; libraryError < 50; ++libraryError) {
    EXPECT_EQ(services_.getLastError(),
              known.contains(libraryError) ? known.at(libraryError) : 1001)
        << libraryError;
  }
}

}  // namespace
}  // namespace vqsm::test
